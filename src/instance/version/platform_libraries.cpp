/*
 * Reduces library names to a key and a version, and uses the key to let one version of each
 * library through. The caller's seen map carries the choices from one call to the next, so the
 * order of calls decides which version wins.
 */
#include "instance/version/platform_libraries.hpp"

#include <utility>

#include "utils/text/text.hpp"

namespace tarvin::instance {

LibraryKey library_key(std::string_view name) {
  std::vector<std::string_view> parts = utils::split(name, ':');
  // A missing classifier counts as an empty one, so "g:a:v" and "g:a:v:" share a key.
  if (parts.size() != 4) parts.emplace_back();
  // Only a name without ":" is still short here: "g:a" has grown to three parts and gives the key
  // "g:a" with an empty version.
  if (parts.size() < 3) return LibraryKey{std::string(name), ""};

  LibraryKey result{.key = {}, .version = std::string(parts[2])};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i == 2) continue;
    if (i > 0) result.key.push_back(':');
    result.key.append(parts[i]);
  }
  return result;
}

bool library_selected_for_platform(const Library& library, const TargetPlatform& platform,
                                   SeenLibraries& seen) {
  if (library.rules && !rules_allow(*library.rules, platform)) return false;
  LibraryKey key = library_key(library.name);
  // try_emplace leaves an existing entry alone, so the first version stays: after "g:a:2.0",
  // "g:a:1.0" is refused and a second "g:a:2.0" passes.
  const auto [entry, inserted] = seen.try_emplace(std::move(key.key), key.version);
  return inserted || entry->second == key.version;
}

std::vector<Library> select_libraries_for_platform(std::vector<Library> libraries,
                                                   const TargetPlatform& platform,
                                                   SeenLibraries& seen) {
  std::vector<Library> selected;
  for (Library& library : libraries) {
    if (library_selected_for_platform(library, platform, seen)) {
      selected.push_back(std::move(library));
    }
  }
  return selected;
}

}  // namespace tarvin::instance
