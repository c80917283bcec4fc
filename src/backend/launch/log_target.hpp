/*
 * Defines one compile-time string, the log target for launch messages.
 */
#pragma once

#include <string_view>

namespace tarvin::backend {

inline constexpr std::string_view kLaunchLogTarget = "launcher_backend::launch";

}  // namespace tarvin::backend
