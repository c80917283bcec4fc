/*
 * Turns the records that the bridge publishes into ordered JSON for comparison with goldens. The
 * to_json functions write one record each, in a fixed field order that ordered_json keeps, so
 * moving a line here changes the dumped text. The helpers in the unnamed namespace handle the
 * nested parts: an absent optional becomes null rather than a missing field, and a variant becomes
 * an object with a type or kind name plus the payload chosen for it. Nothing is stored between
 * calls.
 */
#include "backend/state/view_json.hpp"

#include <string>
#include <variant>

namespace tarvin::backend::testing {
namespace {

using json = nlohmann::ordered_json;

// Keeps an absent value visible as null, so a golden tells "not set" apart from a set value such
// as false or 0.
template <class T>
json optional(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

json provider(const utils::AuthProviderConfig& config) {
  // The cast exposes the variant base for the visit, and if constexpr then compiles just the
  // branch that fits the payload type.
  return std::visit(
      [](const auto& payload) -> json {
        using P = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<P, utils::MicrosoftProviderConfig>) {
          return {{"type", "microsoft"}};
        } else if constexpr (std::is_same_v<P, utils::TGProviderConfig>) {
          return {{"type", "telegram"}, {"auth_base_url", payload.auth_base_url}};
        } else if constexpr (std::is_same_v<P, utils::ElyByProviderConfig>) {
          return {{"type", "ely.by"},
                  {"client_id", payload.client_id},
                  {"client_secret", payload.client_secret},
                  {"launcher_name", payload.launcher_name}};
        } else {
          // Catches whatever alternative the branches above do not name, so a provider type added
          // later reads as offline until it gets its own branch.
          return {{"type", "offline"}};
        }
      },
      static_cast<const utils::AuthProviderConfig::variant&>(config));
}

json provider(const std::optional<utils::AuthProviderConfig>& config) {
  return config ? provider(*config) : json(nullptr);
}

// The provider id comes first and the username second; no key at all gives null, not an empty
// array.
json key(const std::optional<utils::AccountKey>& key) {
  if (!key) return nullptr;
  return json::array({key->provider_id.to_string(), key->username});
}

json stages(const bridge::TaskStages& tasks) {
  auto out = json::array();
  // A null task list gives the same empty array as a list without entries.
  if (!tasks) return out;
  for (const auto& entry : *tasks) {
    // Kind and unit go out as integers, so renumbering those enums changes the goldens. A stage
    // without a label gets an empty string.
    out.push_back({{"label", entry.label ? *entry.label : ""},
                   {"id", entry.id},
                   {"current", entry.current},
                   {"total", entry.total},
                   {"kind", static_cast<int>(entry.kind)},
                   {"unit", static_cast<int>(entry.unit)},
                   {"done", entry.done}});
  }
  return out;
}

// Indexed by the status variant's index(), so the names must stand in the order of its
// alternatives: 0 gives "Available", 4 gives "Installing".
constexpr const char* kStatusNames[] = {
    "Available", "Installed", "Outdated",     "OutdatedOffline", "Installing",    "Failed",
    "Launching", "Running",   "LaunchFailed", "Unlisted",        "UpdateLauncher"};

// Adds tasks for the two states that carry stages and text for the two failures; the other states
// leave just the kind.
json status(const bridge::InstanceStatus& status) {
  json out = {{"kind", kStatusNames[status.index()]}};
  if (const auto* installing = std::get_if<bridge::InstanceStatus::Installing>(&status)) {
    out["tasks"] = stages(installing->tasks);
  } else if (const auto* launching = std::get_if<bridge::InstanceStatus::Launching>(&status)) {
    out["tasks"] = stages(launching->tasks);
  } else if (const auto* failed = std::get_if<bridge::InstanceStatus::Failed>(&status)) {
    out["text"] = failed->text;
  } else if (const auto* failed = std::get_if<bridge::InstanceStatus::LaunchFailed>(&status)) {
    out["text"] = failed->text;
  }
  return out;
}

// Indexed by the numeric value of jvm_gc_opts, so 1 reads "zgc"; reordering the enum calls for the
// same change here.
constexpr const char* kGcNames[] = {"default", "zgc", "g1gc", "none"};

}  // namespace

json to_json(const bridge::InstanceView& view) {
  // An explicit array, so a view without optional sets still gives [] and not null.
  auto sets = json::array();
  for (const auto& set : view.optional_set_views) {
    sets.push_back({{"id", set.id},
                    {"display_name", set.display_name},
                    {"enabled", set.enabled},
                    {"enabled_by_default", set.enabled_by_default}});
  }
  return {
      {"handle", view.handle},
      {"display_name", view.display_name},
      {"folder_name", view.folder_name},
      {"folder_exists", view.folder_exists},
      {"backend_url", view.backend_url ? json(view.backend_url->href()) : json(nullptr)},
      {"status", status(view.status)},
      {"installed", view.installed},
      {"unlisted", view.unlisted},
      {"default_memory_mb", optional(view.default_memory_mb)},
      {"memory_mb", optional(view.memory_mb)},
      {"required_java", optional(view.required_java)},
      {"game_version", optional(view.game_version)},
      {"loader", optional(view.loader)},
      {"auth_backend", provider(view.auth_backend)},
      {"selected_account", key(view.selected_account)},
      {"account_override", key(view.account_override)},
      {"has_compatible_account", view.has_compatible_account},
      {"launch_blocker", optional(view.launch_blocker)},
      {"launch_account_name", optional(view.launch_account_name)},
      {"launch_account_provider", provider(view.launch_account_provider)},
      {"jvm_opts", optional(view.jvm_opts)},
      {"java_path", optional(view.java_path)},
      {"jvm_gc_opts", kGcNames[static_cast<int>(view.jvm_gc_opts)]},
      {"use_native_glfw", optional(view.use_native_glfw)},
      {"optional_set_views", sets},
      {"launch_after_install", optional(view.launch_after_install)},
  };
}

json to_json(const bridge::AccountView& view) {
  return {
      {"key", key(view.key)},
      {"provider", provider(view.provider)},
      {"user_info",
       {{"uuid", view.user_info.uuid.to_string()}, {"username", view.user_info.username}}},
      {"is_first", view.is_first},
  };
}

json to_json(const bridge::BackendView& view) {
  // Must follow the order of the fetch status alternatives, since index() picks the name: 2 gives
  // "Ready".
  constexpr const char* kNames[] = {"NotFetched", "Refreshing", "Ready", "Offline", "Failed"};
  json status = {{"kind", kNames[view.status.index()]}};
  if (const auto* ready = std::get_if<bridge::BackendFetchStatus::Ready>(&view.status)) {
    status["instance_count"] = ready->instance_count;
  } else if (const auto* failed = std::get_if<bridge::BackendFetchStatus::Failed>(&view.status)) {
    status["error_text"] = failed->error_text;
  }
  return {
      {"status", status},
      {"url", view.url.href()},
      {"configured", view.configured},
      {"has_installed_instances", view.has_installed_instances},
  };
}

json to_json(const bridge::LauncherSettingsView& view) {
  return {
      {"language", view.language},
      {"hide_window_after_launch", view.hide_window_after_launch},
      {"hide_usernames_in_cards", view.hide_usernames_in_cards},
  };
}

}  // namespace tarvin::backend::testing
