#pragma once

// Where this system keeps Java runtimes that are not found through the registry or the PATH.

#include <filesystem>
#include <vector>

namespace tarvin::utils::platform {

struct SystemJavaPlaces {
  // Java home folders named by the user's environment, in order of preference.
  std::vector<std::filesystem::path> homes;
  // Folders whose every subfolder is a Java home.
  std::vector<std::filesystem::path> install_roots;
};

// Elsewhere than on Windows: JAVA_HOME when it is set and not empty, and /usr/lib/jvm. On Windows
// nothing: the vendors' registry keys name the installed runtimes.
SystemJavaPlaces system_java_places();

}  // namespace tarvin::utils::platform
