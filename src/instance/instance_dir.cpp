/*
 * Builds the paths of one instance folder and creates that folder on request. An InstanceDir keeps
 * the data directory apart from the relative part, and its path methods join the two again on each
 * call. Names from outside enter through from_outside, which checks them before the constructor
 * runs. When ensure_dir fails, its error carries the path together with the operating system's
 * cause.
 */
#include "instance/instance_dir.hpp"

#include <system_error>

#include <fmt/format.h>

namespace tarvin::instance {

std::string EnsureDirError::message() const {
  return fmt::format("Failed to create directory {}: {}", path_.string(), cause_.message());
}

std::string EnsureDirError::debug() const {
  return fmt::format("EnsureDir {{ path: {}, source: {} }}", utils::debug_quote(path_.string()),
                     cause_.debug());
}

InstanceDir::InstanceDir(std::filesystem::path data_dir, std::string_view handle)
    : root(std::move(data_dir)), rel(utils::instances_dir_name().join(handle)) {}

// The check has to come first, because the constructor joins the name without looking at it.
std::expected<InstanceDir, utils::UnsafePathError> InstanceDir::from_outside(
    std::filesystem::path data_dir, std::string_view name) {
  if (auto checked = utils::check_path_component(name); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return InstanceDir(std::move(data_dir), name);
}

std::filesystem::path InstanceDir::path() const { return utils::join_relative_path(rel, root); }
std::filesystem::path InstanceDir::minecraft_dir() const {
  return utils::join_relative_path(rel.join("minecraft"), root);
}
std::filesystem::path InstanceDir::settings_file_path() const {
  return utils::join_relative_path(rel.join("settings.json"), root);
}
std::filesystem::path InstanceDir::optional_mods_dir() const {
  return utils::join_relative_path(rel.join("optional_mods"), root);
}
std::filesystem::path InstanceDir::local_instance_file_path() const {
  return utils::join_relative_path(rel.join("local_instance.json"), root);
}
std::filesystem::path InstanceDir::meta_file_path() const {
  return utils::join_relative_path(rel.join("meta.json"), root);
}

std::expected<void, EnsureDirError> InstanceDir::ensure_dir() const {
  std::filesystem::path dir = path();
  std::error_code error;
  // The error_code overload reports a failure through `error` instead of throwing, and a folder
  // that already exists leaves it clear.
  std::filesystem::create_directories(dir, error);
  if (error)
    return std::unexpected(EnsureDirError(std::move(dir), utils::IoError::from_os(error.value())));
  return {};
}

}  // namespace tarvin::instance
