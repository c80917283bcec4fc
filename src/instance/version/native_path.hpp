#pragma once

// Where a native-library archive of a library lies below the data directory: beside the library's
// own file, in a folder named after the classifier, under the file name of its download.

#include <expected>
#include <string_view>

#include "instance/version/library.hpp"
#include "instance/version/library_path.hpp"
#include "utils/files/paths.hpp"

namespace tarvin::instance {

// "libraries/<folders of the maven path>/<classifier>/<last segment of the download URL's path>",
// for example "libraries/org/lwjgl/lwjgl/3.3.1/natives-windows/lwjgl-3.3.1-natives-windows.jar".
// The segment is the text after the last "/" of the path (query and fragment left out), still
// percent-encoded; an empty one (a path ending in "/", or none) leaves the path ending in "/".
//
// Fails with the error of maven_path_from_name, or with InvalidLibraryPath when the classifier or
// the segment is not a single plain path component (empty classifier, ".", "..", a separator, a
// drive, NUL).
std::expected<utils::RelativePath, LibraryError> relative_path_from_url(std::string_view name,
                                                                        std::string_view classifier,
                                                                        const Download& download);

}  // namespace tarvin::instance
