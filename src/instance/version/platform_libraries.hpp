#pragma once

// Selection of the libraries a target platform needs: a library is kept when its rules allow the
// platform, and of several versions of one library only the first one met is kept.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "instance/version/library.hpp"

namespace tarvin::instance {

// The name with its version part taken out, and that version part.
struct LibraryKey {
  std::string key;      // "group:artifact:" or "group:artifact:classifier"
  std::string version;  // empty when the name has no third part

  friend bool operator==(const LibraryKey&, const LibraryKey&) = default;
};

LibraryKey library_key(std::string_view name);

// Library key to the version selected for it; one per collection over a whole version chain.
using SeenLibraries = std::unordered_map<std::string, std::string>;

// Whether `library` is selected. A library dropped by its rules leaves `seen` untouched.
bool library_selected_for_platform(const Library& library, const TargetPlatform& platform,
                                   SeenLibraries& seen);

// The selected libraries of `libraries`, in order.
std::vector<Library> select_libraries_for_platform(std::vector<Library> libraries,
                                                   const TargetPlatform& platform,
                                                   SeenLibraries& seen);

}  // namespace tarvin::instance
