#pragma once

// One request from the interface to the backend.

#include <variant>

namespace tarvin::bridge {

// Reload the local instances and refresh every catalog.
struct Refresh {};

using UiCommand = std::variant<Refresh>;

}  // namespace tarvin::bridge
