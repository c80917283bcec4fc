/*
 * Gives the install code one shared log target for its messages.
 */
#pragma once

#include <string_view>

namespace tarvin::backend {

inline constexpr std::string_view kInstallLogTarget = "launcher_backend::install";

}  // namespace tarvin::backend
