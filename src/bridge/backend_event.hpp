#pragma once

// One message from the backend to the interface.

#include <cstdint>
#include <string>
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

// How a notice reads on screen; the byte is what travels.
enum class NotificationLevel : std::uint8_t { Info = 0, Success = 1, Warning = 2, Error = 3 };

// A notice for the user, in the language chosen when it was made.
struct Notify {
  std::string text;
  NotificationLevel level;
};

// The last event the backend sends, when it sees the command channel closed.
struct BackendStopped {};

using BackendEvent = std::variant<AuthPromptEvent, AuthFinished, Notify, BackendStopped>;

}  // namespace tarvin::bridge
