#pragma once

// The per-instance settings commands, run inside the run loop. Each resolves the instance the
// command names (registering a catalog instance that is not installed yet), loads its
// settings.json, changes one field and saves it:
//
//   set_gc_preset(state, events, "remote:https://example.com#pack", JvmGcPreset::G1gc);

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backend/state.hpp"
#include "bridge/bridge.hpp"
#include "instance/manifest.hpp"
#include "instance/user_settings.hpp"
#include "utils/error.hpp"
#include "utils/java/probe.hpp"
#include "utils/jvm_gc_preset.hpp"

namespace tarvin::backend {

// The local instance with this handle; else the catalog instance whose remote key it is, stored
// as a new pending_remote local instance in a folder named after its checked id (made unique).
std::expected<instance::LocalInstance, utils::AnyError> resolve_settings_instance(
    BackendState& state, std::string_view handle);

// The catalog entry the instance came from, or, for a handle no stored instance has, the first
// entry whose remote handle it is. Null when no fetched catalog lists it; valid until the
// catalogs change.
const instance::InstanceManifestEntry* find_catalog_entry(const BackendState& state,
                                                          std::string_view handle);

// Resolve, load, change, save; the first failing step's error.
std::expected<void, utils::AnyError> change_instance_settings(
    BackendState& state, std::string_view handle,
    const std::function<void(instance::InstanceUserSettings&)>& change);

void set_memory_override(BackendState& state, const bridge::EventSender& events,
                         std::string_view handle, std::optional<std::uint64_t> memory_mb);
// Options are trimmed; white space alone clears them.
void set_jvm_options(BackendState& state, const bridge::EventSender& events,
                     std::string_view handle, std::optional<std::string> options);
void set_gc_preset(BackendState& state, const bridge::EventSender& events, std::string_view handle,
                   utils::JvmGcPreset preset);
// Refused while a local create of the instance runs.
void set_native_glfw(BackendState& state, const bridge::EventSender& events,
                     std::string_view handle, bool enabled);
// Stores the text as given once it names a Java of the instance's required version; an absent
// or empty path is ignored (a chosen Java cannot be cleared). `probe` bounds the check.
void set_java_path(BackendState& state, const bridge::EventSender& events, std::string_view handle,
                   const std::optional<std::string>& path,
                   const utils::JavaProbeOptions& probe = {});

}  // namespace tarvin::backend
