/*
 * Builds the list of places from the environment and one fixed folder, without checking that
 * either exists on disk.
 */
#include "utils/platform/java_places.hpp"

#include <cstdlib>

namespace tarvin::utils::platform {

SystemJavaPlaces system_java_places() {
  SystemJavaPlaces places;
  if (const char* home = std::getenv("JAVA_HOME"); home != nullptr && *home != '\0') {
    places.homes.emplace_back(home);
  }
  places.install_roots.emplace_back("/usr/lib/jvm");
  return places;
}

}  // namespace tarvin::utils::platform
