#pragma once

// One message from the backend to the interface.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bridge/auth_prompt.hpp"
#include "bridge/instance_exit.hpp"
#include "bridge/kind_tag.hpp"
#include "bridge/loader_kind.hpp"
#include "bridge/task_entry.hpp"
#include "bridge/update_state.hpp"
#include "bridge/views.hpp"

namespace tarvin::bridge {

// The complete instance list.
struct InstancesChanged {
  InstanceViews instances;
};

// The complete current stages of one instance's running job.
struct InstanceProgress {
  std::string handle;
  TaskStages tasks;
};

// The complete account list.
struct AccountsChanged {
  AccountViews accounts;
};

// The complete backend list.
struct BackendsChanged {
  BackendViews backends;
};

struct SettingsChanged {
  LauncherSettingsView settings;
};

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

// A run of the game has ended, or its launch was stopped or failed.
struct InstanceExited {
  std::string handle;
  InstanceExitStatus status;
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

struct UpdateStatus {
  UpdateState state;
};

// The Java an instance settled on; none is a valid answer (nothing was found).
struct JavaResolved {
  std::string handle;
  std::optional<std::string> java_path;
};

// An uploaded log's link, exactly as the paste service returned it.
struct LogUploaded {
  std::string link;
};

// The last event the backend sends: when it sees the command channel closed (no error), or when
// it could not start (the error with its causes, one line).
struct BackendStopped {
  std::optional<std::string> error{};
};

using BackendEvent = std::variant<InstancesChanged, InstanceProgress, AccountsChanged,
                                  BackendsChanged, SettingsChanged, AuthPromptEvent, AuthFinished,
                                  Notify, InstanceExited, GameVersionsLoaded, LoaderVersionsLoaded,
                                  UpdateStatus, JavaResolved, LogUploaded, BackendStopped>;

static_assert(std::variant_size_v<BackendEvent> == 15);
static_assert(kind_tag<InstancesChanged, BackendEvent> == 0);
static_assert(kind_tag<InstanceProgress, BackendEvent> == 1);
static_assert(kind_tag<AccountsChanged, BackendEvent> == 2);
static_assert(kind_tag<BackendsChanged, BackendEvent> == 3);
static_assert(kind_tag<SettingsChanged, BackendEvent> == 4);
static_assert(kind_tag<AuthPromptEvent, BackendEvent> == 5);
static_assert(kind_tag<AuthFinished, BackendEvent> == 6);
static_assert(kind_tag<Notify, BackendEvent> == 7);
static_assert(kind_tag<InstanceExited, BackendEvent> == 8);
static_assert(kind_tag<GameVersionsLoaded, BackendEvent> == 9);
static_assert(kind_tag<LoaderVersionsLoaded, BackendEvent> == 10);
static_assert(kind_tag<UpdateStatus, BackendEvent> == 11);
static_assert(kind_tag<JavaResolved, BackendEvent> == 12);
static_assert(kind_tag<LogUploaded, BackendEvent> == 13);
static_assert(kind_tag<BackendStopped, BackendEvent> == 14);

}  // namespace tarvin::bridge
