#pragma once

// The install step deletes and writes only inside the instance's game folder and optional mod
// store, and never through a link that could lead elsewhere but the mods folder's and the
// store's own.

#include <expected>
#include <filesystem>
#include <string>

#include "instance/instance_dir.hpp"
#include "utils/error.hpp"

namespace tarvin::backend {

// "refusing to change {path}: it is outside the instance's game folder and optional mod store,
// or reached through a link"
class InstancePathError final : public utils::Error {
 public:
  explicit InstancePathError(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const noexcept { return path_; }
  std::string message() const override;
  std::string debug() const override;

 private:
  std::filesystem::path path_;
};

// Whether `path` lies below the game folder or the optional mod store with no link on the way
// (the folder itself included), except that the mods folder and the store may each be a link to
// a folder, as the mods stage lists them so; links below them are refused all the same. With
// `allow_final_link` the last component may be a link (a delete removes the link itself, never
// what it points to).
std::expected<void, InstancePathError> check_instance_path(const instance::InstanceDir& instance,
                                                           const std::filesystem::path& path,
                                                           bool allow_final_link);

}  // namespace tarvin::backend
