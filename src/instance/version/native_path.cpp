/*
 * Builds the relative path of a native archive from the folders of the library's maven path, the
 * classifier and the last segment of the download URL's path.
 */
#include "instance/version/native_path.hpp"

#include <string>

#include "utils/files/checked_path.hpp"

namespace tarvin::instance {
namespace {

constexpr std::string_view kLibrariesDirName = "libraries";

}  // namespace

std::expected<utils::RelativePath, LibraryError> relative_path_from_url(std::string_view name,
                                                                        std::string_view classifier,
                                                                        const Download& download) {
  auto maven = maven_path_from_name(name);
  if (!maven) return std::unexpected(std::move(maven.error()));
  std::string_view folders = *maven;
  folders = folders.substr(0, folders.rfind('/'));

  const std::string_view url_path = download.url.path();
  const std::size_t slash = url_path.rfind('/');
  const std::string_view segment =
      slash == std::string_view::npos ? url_path : url_path.substr(slash + 1);

  utils::RelativePath rel = utils::RelativePath(std::string(kLibrariesDirName)).join(folders);
  rel = rel.join(classifier);
  // The raw pieces are judged before they are joined, but the refusal is returned only after the
  // join, so that the error can carry the whole path. An empty segment passes the test, and line
  // by line only the trailing "/" then stands in its place.
  const bool unsafe = !utils::check_path_component(classifier) ||
                      (!segment.empty() && !utils::check_path_component(segment));
  rel = segment.empty() ? utils::RelativePath(rel.text() + "/") : rel.join(segment);
  if (unsafe) {
    return std::unexpected(library_error::InvalidLibraryPath{std::string(name), rel.text()});
  }
  return rel;
}

}  // namespace tarvin::instance
