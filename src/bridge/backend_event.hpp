#pragma once

// One message from the backend to the interface.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bridge/auth_prompt.hpp"
#include "bridge/loader_kind.hpp"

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

// One game version of the version manifest: its id and its type ("release", "snapshot", ...).
struct GameVersion {
  std::string id;
  std::string type;

  friend bool operator==(const GameVersion&, const GameVersion&) = default;
};

// The game versions for the create dialog, every type, in the manifest's order. On failure the
// latest release and the list are empty and `error` holds the reason.
struct GameVersionsLoaded {
  std::string latest_release{};
  std::shared_ptr<const std::vector<GameVersion>> versions =
      std::make_shared<const std::vector<GameVersion>>();
  std::optional<std::string> error{};
};

// The versions of one loader for one game version, repeating the request so an answer can be
// matched to it. On failure the list is empty and `error` holds the reason.
struct LoaderVersionsLoaded {
  std::string game_version{};
  LoaderKind loader = LoaderKind::Vanilla;
  std::shared_ptr<const std::vector<std::string>> versions =
      std::make_shared<const std::vector<std::string>>();
  std::optional<std::string> error{};
};

// An uploaded log's link, exactly as the paste service returned it.
struct LogUploaded {
  std::string link;
};

// The last event the backend sends, when it sees the command channel closed.
struct BackendStopped {};

using BackendEvent = std::variant<AuthPromptEvent, AuthFinished, Notify, GameVersionsLoaded,
                                  LoaderVersionsLoaded, LogUploaded, BackendStopped>;

}  // namespace tarvin::bridge
