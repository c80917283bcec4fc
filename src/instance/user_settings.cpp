/*
 * Maps one instance's user settings between memory and its settings file. The record built in
 * json_codec drives both directions: the load hands the file to the shared JSON reader, and the
 * save turns the settings into text before it touches the disk. The two treat trouble differently.
 * The load hides a missing or unparsable file behind defaults, while the save reports each failure
 * as either a Json or an Io case.
 */
#include "instance/user_settings.hpp"

#include <utility>

#include <fmt/format.h>

#include "utils/files/files.hpp"
#include "utils/files/json_file.hpp"

namespace tarvin::instance {

namespace json = utils::json;

// The order of the fields is part of the stored format, because the array form is matched by
// position: its third value goes to `xmx_mb`. Put a new field last, or existing arrays shift.
const json::Record<InstanceUserSettings>& json_codec(json::For<InstanceUserSettings>) {
  using S = InstanceUserSettings;
  // Every key may be missing, also at the end of the array form.
  static const auto record = json::record<S>(
      "InstanceUserSettings", json::field("selected_account", &S::selected_account).or_default(),
      json::field("account_override", &S::account_override).or_default(),
      json::field("xmx_mb", &S::xmx_mb).or_default(),
      json::field("jvm_opts", &S::jvm_opts).alias("jvm_flags").or_default(),
      json::field("jvm_gc_opts", &S::jvm_gc_opts).or_default(),
      json::field("java_path", &S::java_path).or_default(),
      json::field("use_native_glfw", &S::use_native_glfw).or_default(),
      json::field("optional_mod_sets", &S::optional_mod_sets).or_default());
  return record;
}

json::Result<InstanceUserSettings> deserialize_instance_user_settings(std::string_view bytes) {
  return json::read<InstanceUserSettings>(bytes);
}

json::Result<std::string> serialize_instance_user_settings(const InstanceUserSettings& settings) {
  return json::write_checked(settings, json::Layout::Pretty);
}

std::expected<InstanceUserSettings, utils::IoError> load_instance_user_settings(
    const InstanceDir& instance_dir) {
  auto settings = utils::read_json_file<InstanceUserSettings>(instance_dir.settings_file_path());
  if (settings) return std::move(*settings);
  // `get_if` gives null for a parse failure, which then falls through to the defaults. An Io
  // failure other than NotFound is returned, so a caller doesn't take an unreadable file for one
  // with no choices made.
  if (const auto* io = settings.error().get_if<utils::ReadJsonFileError::Io>()) {
    if (io->cause.kind() != utils::IoError::Kind::NotFound) return std::unexpected(io->cause);
  }
  // A file that does not parse is left for the next save to replace.
  return InstanceUserSettings{};
}

std::expected<void, utils::WriteJsonFileError> save_instance_user_settings(
    const InstanceDir& instance_dir, const InstanceUserSettings& settings) {
  // Settings the load could not read back would all fall back to the defaults.
  auto bytes = serialize_instance_user_settings(settings);
  // Returning here, ahead of the write, is what keeps the previous file when the settings cannot
  // be serialised.
  if (!bytes) return std::unexpected(utils::WriteJsonFileError::Json{std::move(bytes).error()});
  if (auto written = utils::write_file_atomic(instance_dir.settings_file_path(), *bytes);
      !written) {
    return std::unexpected(utils::WriteJsonFileError::Io{std::move(written).error()});
  }
  return {};
}

}  // namespace tarvin::instance
