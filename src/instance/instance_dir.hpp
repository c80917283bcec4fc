#pragma once

// The folder of one instance below the data directory, and the places inside it.

#include <expected>
#include <filesystem>
#include <string_view>
#include <utility>

#include "utils/error.hpp"
#include "utils/files/checked_path.hpp"
#include "utils/files/paths.hpp"

namespace tarvin::instance {

// The failure of `InstanceDir::ensure_dir`: "Failed to create directory {path}: {cause}".
class EnsureDirError final : public utils::Error {
 public:
  EnsureDirError(std::filesystem::path path, utils::IoError cause)
      : path_(std::move(path)), cause_(std::move(cause)) {}
  const std::filesystem::path& path() const noexcept { return path_; }
  const utils::IoError& cause() const noexcept { return cause_; }

  std::string message() const override;
  std::string debug() const override;
  const utils::Error* source() const noexcept override { return &cause_; }

 private:
  std::filesystem::path path_;
  utils::IoError cause_;
};

// The folder of one instance: instances/<handle> under the data directory.
struct InstanceDir {
  std::filesystem::path root;  // the data directory
  utils::RelativePath rel;     // instances/<handle>

  // `handle` must already be one path component the program trusts (a checked instance id or a
  // UUID text); names taken from outside data go through `from_outside`.
  InstanceDir(std::filesystem::path data_dir, std::string_view handle);
  static std::expected<InstanceDir, utils::UnsafePathError> from_outside(
      std::filesystem::path data_dir, std::string_view name);

  std::filesystem::path path() const;
  std::filesystem::path minecraft_dir() const;
  std::filesystem::path settings_file_path() const;
  std::filesystem::path optional_mods_dir() const;
  std::filesystem::path local_instance_file_path() const;
  std::filesystem::path meta_file_path() const;

  // Creates the instance folder and every missing parent; an existing folder is fine.
  std::expected<void, EnsureDirError> ensure_dir() const;

  friend bool operator==(const InstanceDir&, const InstanceDir&) = default;
};

}  // namespace tarvin::instance
