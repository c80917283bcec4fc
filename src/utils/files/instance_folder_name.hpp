#pragma once

// The folder name of a new local instance, derived from the name the user typed. The create
// dialog previews it and the create handler derives it again, so both share this one function.
//
//   unique_instance_folder_name("Мой инстанс", taken)   // "moi-instans", or "moi-instans-2", ...

#include <cstddef>
#include <string>
#include <string_view>

#include "utils/files/temp_file.hpp"

namespace tarvin::utils {

// The longest base name (only the folder is cut short, not the name the user typed): the folder,
// its uniqueness suffix and the files named after it ("launch-<folder>.log") stay well inside the
// 255 bytes a file name may have.
inline constexpr std::size_t kMaxInstanceFolderBaseBytes = 64;

// Lower-case ASCII letters, digits and single inner hyphens, at most
// kMaxInstanceFolderBaseBytes long, "instance" when nothing is left: one safe path component
// whatever the input. Reads nothing on disk.
std::string instance_folder_base_name(std::string_view display_name);

// The base name, made unique among `taken` with "-2", "-3", ... (make_unique_name: a name that
// Windows would take for a taken one or for a device counts as taken).
template <NameSet Set>
std::string unique_instance_folder_name(std::string_view display_name, const Set& taken) {
  return make_unique_name(taken, instance_folder_base_name(display_name));
}

}  // namespace tarvin::utils
