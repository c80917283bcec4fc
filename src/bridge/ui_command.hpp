#pragma once

// One request from the interface to the backend. Nothing answers on the command channel: results
// come back as events.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "bridge/kind_tag.hpp"
#include "bridge/loader_kind.hpp"
#include "utils/account_key.hpp"
#include "utils/auth_provider_config.hpp"
#include "utils/jvm_gc_preset.hpp"
#include "utils/url/url.hpp"

namespace tarvin::bridge {

// Reload the local instances and refresh every catalog.
struct Refresh {};

// The byte is what travels; 0 is never sent.
enum class InstallMode : std::uint8_t { Install = 1, Resync = 2 };

// Install or update (a launch follows unless the user turns it off), or resync the files.
struct Install {
  std::string handle;
  InstallMode mode = InstallMode::Install;
  bool force = false;  // a hard resync
};

struct Cancel {
  std::string handle;
};

struct RetryLocalCreate {
  std::string handle;
};

struct DeleteInstance {
  std::string handle;
};

// No account lets the backend choose one; "Play as" names it.
struct Launch {
  std::optional<utils::AccountKey> account;
  std::string handle;
};

struct Kill {
  std::string handle;
};

// An absolute http or https URL (the interface sends no other).
struct AddBackend {
  utils::Url url;
};

struct RemoveBackend {
  utils::Url url;
};

struct AddAccount {
  utils::AuthProviderConfig provider;
};

struct AddOfflineAccount {
  std::string nickname;  // trimmed by the interface
};

struct RemoveAccount {
  utils::AccountKey key;
};

// None clears the choice.
struct SelectAccount {
  std::string handle;
  std::optional<utils::AccountKey> account;
};

struct SetAccountOverride {
  std::string handle;
  std::optional<utils::AccountKey> account;
};

// Always all three values, as the settings page holds them.
struct SaveLauncherSettings {
  std::string language;
  bool hide_window_after_launch = false;
  bool hide_usernames_in_cards = false;
};

// None clears the override (also sent when the value equals the instance's default).
struct SetMemoryOverride {
  std::string handle;
  std::optional<std::uint64_t> memory_mb;
};

struct SetJvmOptions {
  std::string handle;
  std::optional<std::string> options;
};

struct SetGcPreset {
  std::string handle;
  utils::JvmGcPreset preset = utils::JvmGcPreset::Default;
};

struct SetJavaPath {
  std::string handle;
  std::optional<std::string> path;
};

struct SetNativeGlfw {
  std::string handle;
  bool enabled = false;
};

struct SetOptionalMods {
  std::string handle;
  std::string set_id;
  bool enabled = false;
};

// Only changes an entry that exists, that is while an install or local create runs.
struct SetLaunchAfterInstall {
  std::string handle;
  bool enabled = false;
};

struct ResolveJava {
  std::string handle;
};

// The log view's text, shared rather than copied.
struct UploadLog {
  std::shared_ptr<const std::string> text;
};

struct CreateLocalInstance {
  LoaderKind loader = LoaderKind::Vanilla;
  std::optional<std::string> loader_version;
  std::string name;  // trimmed by the interface
  std::string game_version;
};

struct LoadGameVersions {};

struct LoadLoaderVersions {
  LoaderKind loader = LoaderKind::Vanilla;
  std::string game_version;
};

// Leave the update screen for the launcher.
struct ProceedFromUpdate {};

struct CancelAuth {};

struct DeleteAllLauncherData {};

using UiCommand = std::variant<
    Refresh, Install, Cancel, RetryLocalCreate, DeleteInstance, Launch, Kill, AddBackend,
    RemoveBackend, AddAccount, AddOfflineAccount, RemoveAccount, SelectAccount, SetAccountOverride,
    SaveLauncherSettings, SetMemoryOverride, SetJvmOptions, SetGcPreset, SetJavaPath, SetNativeGlfw,
    SetOptionalMods, SetLaunchAfterInstall, ResolveJava, UploadLog, CreateLocalInstance,
    LoadGameVersions, LoadLoaderVersions, ProceedFromUpdate, CancelAuth, DeleteAllLauncherData>;

static_assert(std::variant_size_v<UiCommand> == 30);
static_assert(kind_tag<Refresh, UiCommand> == 0);
static_assert(kind_tag<Install, UiCommand> == 1);
static_assert(kind_tag<Cancel, UiCommand> == 2);
static_assert(kind_tag<RetryLocalCreate, UiCommand> == 3);
static_assert(kind_tag<DeleteInstance, UiCommand> == 4);
static_assert(kind_tag<Launch, UiCommand> == 5);
static_assert(kind_tag<Kill, UiCommand> == 6);
static_assert(kind_tag<AddBackend, UiCommand> == 7);
static_assert(kind_tag<RemoveBackend, UiCommand> == 8);
static_assert(kind_tag<AddAccount, UiCommand> == 9);
static_assert(kind_tag<AddOfflineAccount, UiCommand> == 10);
static_assert(kind_tag<RemoveAccount, UiCommand> == 11);
static_assert(kind_tag<SelectAccount, UiCommand> == 12);
static_assert(kind_tag<SetAccountOverride, UiCommand> == 13);
static_assert(kind_tag<SaveLauncherSettings, UiCommand> == 14);
static_assert(kind_tag<SetMemoryOverride, UiCommand> == 15);
static_assert(kind_tag<SetJvmOptions, UiCommand> == 16);
static_assert(kind_tag<SetGcPreset, UiCommand> == 17);
static_assert(kind_tag<SetJavaPath, UiCommand> == 18);
static_assert(kind_tag<SetNativeGlfw, UiCommand> == 19);
static_assert(kind_tag<SetOptionalMods, UiCommand> == 20);
static_assert(kind_tag<SetLaunchAfterInstall, UiCommand> == 21);
static_assert(kind_tag<ResolveJava, UiCommand> == 22);
static_assert(kind_tag<UploadLog, UiCommand> == 23);
static_assert(kind_tag<CreateLocalInstance, UiCommand> == 24);
static_assert(kind_tag<LoadGameVersions, UiCommand> == 25);
static_assert(kind_tag<LoadLoaderVersions, UiCommand> == 26);
static_assert(kind_tag<ProceedFromUpdate, UiCommand> == 27);
static_assert(kind_tag<CancelAuth, UiCommand> == 28);
static_assert(kind_tag<DeleteAllLauncherData, UiCommand> == 29);

}  // namespace tarvin::bridge
