#pragma once

// One message from the backend to the interface.

#include <variant>

namespace tarvin::bridge {

// The last event the backend sends, when it sees the command channel closed.
struct BackendStopped {};

using BackendEvent = std::variant<BackendStopped>;

}  // namespace tarvin::bridge
