#pragma once

// The choices a user made for one instance, kept in "settings.json" in the instance folder (not
// the launcher's own settings file of the same name in the data directory). The file is small and
// read and written whole; one that does not parse gives the defaults and stays on disk untouched
// until the next save replaces it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "instance/instance_dir.hpp"
#include "utils/account_key.hpp"
#include "utils/error.hpp"
#include "utils/files/file_errors.hpp"
#include "utils/files/paths.hpp"
#include "utils/json/json_fwd.hpp"
#include "utils/jvm_gc_preset.hpp"
#include "utils/uuid.hpp"

namespace tarvin::instance {

// Plain values of the utils library (the interface carries them too), named here as before.
using utils::AccountKey;
using utils::AccountKeyCodec;
using utils::jvm_gc_preset_name;
using utils::JvmGcPreset;

struct InstanceUserSettings {
  std::optional<AccountKey> selected_account{};
  std::optional<AccountKey> account_override{};  // wins over the selected account at launch
  std::optional<std::uint64_t> xmx_mb{};         // maximum heap in megabytes
  std::optional<std::string> jvm_opts{};         // extra JVM options as typed
  JvmGcPreset jvm_gc_opts = JvmGcPreset::Default;
  std::optional<std::string> java_path{};
  std::optional<bool> use_native_glfw{};
  std::unordered_map<std::string, bool> optional_mod_sets{};  // set id -> on

  friend bool operator==(const InstanceUserSettings&, const InstanceUserSettings&) = default;
};

const utils::json::Record<InstanceUserSettings>& json_codec(utils::json::For<InstanceUserSettings>);

// Reads a settings document: an object (every key optional, "jvm_flags" another name for
// "jvm_opts") or an array of up to eight values in field order.
utils::json::Result<InstanceUserSettings> deserialize_instance_user_settings(
    std::string_view bytes);
// Pretty-printed, two spaces per level, all eight keys, no line feed at the end. A text that is
// not UTF-8 fails.
utils::json::Result<std::string> serialize_instance_user_settings(
    const InstanceUserSettings& settings);

// The settings of the instance. A missing file or one that does not parse gives the defaults
// (nothing logged, the file left as it is); other read failures are returned.
std::expected<InstanceUserSettings, utils::IoError> load_instance_user_settings(
    const InstanceDir& instance_dir);
// Replaces the file atomically, as serialize_instance_user_settings writes it; a failure leaves the
// previous file untouched. Settings the load could not read back (a text that is not UTF-8) fail
// with Json and write nothing.
std::expected<void, utils::WriteJsonFileError> save_instance_user_settings(
    const InstanceDir& instance_dir, const InstanceUserSettings& settings);

}  // namespace tarvin::instance
