#pragma once

// One message from the backend to the interface.

#include <variant>

#include "bridge/auth_prompt.hpp"

namespace tarvin::bridge {

// A sign-in waits for the user: show the prompt on its target. A new prompt replaces the last.
struct AuthPromptEvent {
  AuthTarget target;
  AuthPrompt prompt;
};

// The sign-in no longer waits for the user: take its prompt off the screen.
struct AuthFinished {};

// The last event the backend sends, when it sees the command channel closed.
struct BackendStopped {};

using BackendEvent = std::variant<AuthPromptEvent, AuthFinished, BackendStopped>;

}  // namespace tarvin::bridge
