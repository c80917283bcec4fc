#pragma once

// What save_process_arguments kept, for the platform files that restart the launcher.

#include <string>
#include <vector>

namespace tarvin::utils::platform::detail {

// The arguments without the program name, as main received them (none when nothing was saved).
std::vector<std::string> arguments_saved_at_start();

}  // namespace tarvin::utils::platform::detail
