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
#include "utils/error.hpp"
#include "utils/files/file_errors.hpp"
#include "utils/files/paths.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tarvin::instance {

// The garbage-collector preset of a launch. The numeric values are fixed across the program.
enum class JvmGcPreset : std::uint8_t { Default = 0, Zgc = 1, G1gc = 2, None = 3 };

// "default", "zgc", "g1gc", "none".
std::string_view jvm_gc_preset_name(JvmGcPreset preset) noexcept;

// Names one stored account: the id of its provider in the accounts file and the account's user
// name, which is unique within that provider. Stored as ["<provider uuid>", "<username>"].
struct AccountKey {
  utils::Uuid provider_id{};
  std::string username{};

  friend bool operator==(const AccountKey&, const AccountKey&) = default;
};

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

const utils::json::Enum<JvmGcPreset>& json_codec(utils::json::For<JvmGcPreset>);

// An account key is read from exactly two strings, the first a UUID in any standard form.
struct AccountKeyCodec {
  utils::json::Result<AccountKey> read(const utils::json::In& in) const;
  void write(utils::json::Writer& writer, const AccountKey& key) const;
};
inline AccountKeyCodec json_codec(utils::json::For<AccountKey>) { return {}; }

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
