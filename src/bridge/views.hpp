#pragma once

// The records of the four snapshots the backend publishes whole (instances, accounts, backends,
// launcher settings). The backend fills them, the interface keeps them; they are plain values that
// refer to nothing in the backend, and each list is shared, immutable once sent.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bridge/kind_tag.hpp"
#include "bridge/task_entry.hpp"
#include "utils/account_key.hpp"
#include "utils/auth_provider_config.hpp"
#include "utils/jvm_gc_preset.hpp"
#include "utils/url/url.hpp"
#include "utils/uuid.hpp"

namespace tarvin::bridge {

template <class T>
using SharedList = std::shared_ptr<const std::vector<T>>;

// Equal when both hold the same entries field by field; no list and an empty list are alike.
bool same_stages(const TaskStages& a, const TaskStages& b) noexcept;

// ---- Instances ----------------------------------------------------------------------------------

namespace instance_status {
struct Available {
  friend bool operator==(const Available&, const Available&) = default;
};
struct Installed {
  friend bool operator==(const Installed&, const Installed&) = default;
};
struct Outdated {
  friend bool operator==(const Outdated&, const Outdated&) = default;
};
// Newer in the catalog, whose backend cannot be reached now.
struct OutdatedOffline {
  friend bool operator==(const OutdatedOffline&, const OutdatedOffline&) = default;
};
struct Installing {
  TaskStages tasks;
  friend bool operator==(const Installing& a, const Installing& b) noexcept {
    return same_stages(a.tasks, b.tasks);
  }
};
struct Failed {
  std::string text;
  friend bool operator==(const Failed&, const Failed&) = default;
};
struct Launching {
  TaskStages tasks;
  friend bool operator==(const Launching& a, const Launching& b) noexcept {
    return same_stages(a.tasks, b.tasks);
  }
};
struct Running {
  friend bool operator==(const Running&, const Running&) = default;
};
struct LaunchFailed {
  std::string text;
  friend bool operator==(const LaunchFailed&, const LaunchFailed&) = default;
};
// Installed from a catalog that no longer lists it.
struct Unlisted {
  friend bool operator==(const Unlisted&, const Unlisted&) = default;
};
// The catalog entry needs a newer launcher to install.
struct UpdateLauncher {
  friend bool operator==(const UpdateLauncher&, const UpdateLauncher&) = default;
};
}  // namespace instance_status

// Numbered 0 (Available) to 10 (UpdateLauncher) as the badge expects. Equal when the same variant
// holds equal payloads: task lists entry by entry, texts byte by byte.
struct InstanceStatus
    : std::variant<instance_status::Available, instance_status::Installed,
                   instance_status::Outdated, instance_status::OutdatedOffline,
                   instance_status::Installing, instance_status::Failed, instance_status::Launching,
                   instance_status::Running, instance_status::LaunchFailed,
                   instance_status::Unlisted, instance_status::UpdateLauncher> {
  using variant::variant;
  using Available = instance_status::Available;
  using Installed = instance_status::Installed;
  using Outdated = instance_status::Outdated;
  using OutdatedOffline = instance_status::OutdatedOffline;
  using Installing = instance_status::Installing;
  using Failed = instance_status::Failed;
  using Launching = instance_status::Launching;
  using Running = instance_status::Running;
  using LaunchFailed = instance_status::LaunchFailed;
  using Unlisted = instance_status::Unlisted;
  using UpdateLauncher = instance_status::UpdateLauncher;

  std::uint8_t number() const noexcept { return static_cast<std::uint8_t>(index()); }
  friend bool operator==(const InstanceStatus& a, const InstanceStatus& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

static_assert(kind_tag<InstanceStatus::Available, InstanceStatus::variant> == 0);
static_assert(kind_tag<InstanceStatus::Installed, InstanceStatus::variant> == 1);
static_assert(kind_tag<InstanceStatus::Outdated, InstanceStatus::variant> == 2);
static_assert(kind_tag<InstanceStatus::OutdatedOffline, InstanceStatus::variant> == 3);
static_assert(kind_tag<InstanceStatus::Installing, InstanceStatus::variant> == 4);
static_assert(kind_tag<InstanceStatus::Failed, InstanceStatus::variant> == 5);
static_assert(kind_tag<InstanceStatus::Launching, InstanceStatus::variant> == 6);
static_assert(kind_tag<InstanceStatus::Running, InstanceStatus::variant> == 7);
static_assert(kind_tag<InstanceStatus::LaunchFailed, InstanceStatus::variant> == 8);
static_assert(kind_tag<InstanceStatus::Unlisted, InstanceStatus::variant> == 9);
static_assert(kind_tag<InstanceStatus::UpdateLauncher, InstanceStatus::variant> == 10);

struct OptionalModSetView {
  std::string id;
  std::string display_name;
  bool enabled = false;  // the user's choice, else the set's default
  bool enabled_by_default = false;

  friend bool operator==(const OptionalModSetView&, const OptionalModSetView&) = default;
};

// One instance as the interface shows it: an installed or pending local instance, a local create
// in progress, or a catalog entry nobody installed.
struct InstanceView {
  std::string handle;
  std::string display_name;
  std::string folder_name;                // under "instances"; the entry id for a catalog entry
  bool folder_exists = false;             // the instance folder is a directory now
  std::optional<utils::Url> backend_url;  // none for local-only instances and local creates
  InstanceStatus status;
  bool installed = false;
  bool unlisted = false;  // its fetched catalog no longer lists it
  std::optional<std::uint64_t> default_memory_mb;
  std::optional<std::uint64_t> memory_mb;    // the user's choice, else the default
  std::optional<std::string> required_java;  // a Java major version, "17"
  std::optional<std::string> game_version;
  std::optional<std::string> loader;  // "Fabric", "Forge", "NeoForge" or the catalog's text
  std::optional<utils::AuthProviderConfig> auth_backend;
  std::optional<utils::AccountKey> selected_account;
  std::optional<utils::AccountKey> account_override;
  bool has_compatible_account = true;
  std::optional<std::string> launch_blocker;  // why no account fits, in the user's language
  std::optional<std::string> launch_account_name;
  std::optional<utils::AuthProviderConfig> launch_account_provider;
  std::optional<std::string> jvm_opts;
  std::optional<std::string> java_path;
  utils::JvmGcPreset jvm_gc_opts = utils::JvmGcPreset::Default;
  std::optional<bool> use_native_glfw;
  std::vector<OptionalModSetView> optional_set_views;
  std::optional<bool> launch_after_install;  // only while Installing with an entry

  friend bool operator==(const InstanceView&, const InstanceView&) = default;
};

// ---- Accounts -----------------------------------------------------------------------------------

// The player an account signs in as. Tokens never travel to the interface.
struct AccountUserInfo {
  utils::Uuid uuid;
  std::string username;

  friend bool operator==(const AccountUserInfo&, const AccountUserInfo&) = default;
};

struct AccountView {
  utils::AccountKey key;
  utils::AuthProviderConfig provider;
  AccountUserInfo user_info;
  bool is_first = false;  // the first account of the list

  friend bool operator==(const AccountView&, const AccountView&) = default;
};

// ---- Backends and settings ----------------------------------------------------------------------

namespace fetch_status {
struct NotFetched {
  friend bool operator==(const NotFetched&, const NotFetched&) = default;
};
struct Refreshing {
  friend bool operator==(const Refreshing&, const Refreshing&) = default;
};
struct Ready {
  std::uint64_t instance_count = 0;
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct Offline {
  friend bool operator==(const Offline&, const Offline&) = default;
};
struct Failed {
  std::string error_text;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace fetch_status

// Numbered as the backend's catalog status: 0 NotFetched to 4 Failed.
struct BackendFetchStatus
    : std::variant<fetch_status::NotFetched, fetch_status::Refreshing, fetch_status::Ready,
                   fetch_status::Offline, fetch_status::Failed> {
  using variant::variant;
  using NotFetched = fetch_status::NotFetched;
  using Refreshing = fetch_status::Refreshing;
  using Ready = fetch_status::Ready;
  using Offline = fetch_status::Offline;
  using Failed = fetch_status::Failed;

  friend bool operator==(const BackendFetchStatus& a, const BackendFetchStatus& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

static_assert(kind_tag<BackendFetchStatus::NotFetched, BackendFetchStatus::variant> == 0);
static_assert(kind_tag<BackendFetchStatus::Refreshing, BackendFetchStatus::variant> == 1);
static_assert(kind_tag<BackendFetchStatus::Ready, BackendFetchStatus::variant> == 2);
static_assert(kind_tag<BackendFetchStatus::Offline, BackendFetchStatus::variant> == 3);
static_assert(kind_tag<BackendFetchStatus::Failed, BackendFetchStatus::variant> == 4);

struct BackendView {
  BackendFetchStatus status;
  utils::Url url = utils::Url::blank();
  bool configured = false;               // one of the settings' backend URLs
  bool has_installed_instances = false;  // an installed instance came from it

  friend bool operator==(const BackendView&, const BackendView&) = default;
};

struct LauncherSettingsView {
  std::string language;  // "ru" or "en"
  bool hide_window_after_launch = false;
  bool hide_usernames_in_cards = false;

  friend bool operator==(const LauncherSettingsView&, const LauncherSettingsView&) = default;
};

using InstanceViews = SharedList<InstanceView>;
using AccountViews = SharedList<AccountView>;
using BackendViews = SharedList<BackendView>;

}  // namespace tarvin::bridge
