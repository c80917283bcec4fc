/*
 * Walks the planned links in order and makes each destination a hard link to its source, or a copy
 * when linking fails. link_optional_mods hands every entry to link_one, which checks the source,
 * then the destination path, then clears the old file before linking. That order matters: nothing
 * on disk changes until both checks have passed. An error ends the run, and links made before it
 * stay in place.
 */
#include "backend/install/optional_mods.hpp"

#include <system_error>

#include <fmt/format.h>

#include "backend/install/instance_paths.hpp"
#include "backend/install/log_target.hpp"
#include "utils/files/files.hpp"
#include "utils/log.hpp"
#include "utils/platform/link_status.hpp"
#include "utils/platform/path_text.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
namespace log = utils::log;

std::unexpected<utils::AnyError> io_failure(const std::error_code& code) {
  return std::unexpected(utils::AnyError(utils::IoError::from_error_code(code)));
}

// A failed status query counts like a wrong file type, so link_one passes over both without an
// error.
bool is_regular_source(const fs::path& source) {
  std::error_code code;
  const fs::file_status status = utils::platform::link_status(source, code);
  return !code && fs::is_regular_file(status);
}

std::expected<void, utils::AnyError> link_one(const instance::InstanceDir& instance,
                                              const instance::OptionalModLink& link) {
  // Skipping counts as success and comes before the destination is looked at, so a file already
  // standing there stays.
  if (!is_regular_source(link.source)) return {};
  // A link at the destination would send the copy elsewhere.
  if (auto inside = check_instance_path(instance, link.target, /*allow_final_link=*/false);
      !inside) {
    return std::unexpected(utils::AnyError(std::move(inside).error()));
  }
  std::error_code code;
  if (link.target.has_parent_path()) {
    fs::create_directories(link.target.parent_path(), code);
    if (code) return io_failure(code);
  }
  // A folder at the destination is never removed to make room for a jar: it may be a folder of
  // the game (the mods folder, the worlds) that an entry naming no jar points at.
  if (fs::is_directory(utils::platform::link_status(link.target, code))) {
    return std::unexpected(utils::AnyError(
        utils::IoError::custom(utils::IoError::Kind::IsADirectory,
                               fmt::format("refusing to replace the folder {} with an optional mod",
                                           utils::platform::display_path(link.target)))));
  }
  // create_hard_link fails when the target exists, so an earlier link or copy has to go first.
  // Removing the old name also keeps the later copy from writing into a file that shares its data
  // with the store.
  if (auto removed = utils::remove_dir_all_async(link.target); !removed) {
    return std::unexpected(utils::AnyError(std::move(removed).error()));
  }
  fs::create_hard_link(link.source, link.target, code);
  if (!code) return {};
  log::error(kInstallLogTarget,
             "Failed to hardlink optional mod from {} to {}; falling back to copy: {}",
             utils::platform::display_path(link.source), utils::platform::display_path(link.target),
             utils::IoError::from_error_code(code).message());
  // Hard links cannot cross file systems, for one; a copy can. Only a failure here is returned, as
  // the link error has just been logged.
  fs::copy_file(link.source, link.target, fs::copy_options::overwrite_existing, code);
  if (code) return io_failure(code);
  return {};
}

}  // namespace

std::expected<void, utils::AnyError> link_optional_mods(
    const instance::InstanceDir& instance, std::span<const instance::OptionalModLink> links) {
  for (const instance::OptionalModLink& link : links) {
    if (auto linked = link_one(instance, link); !linked) return linked;
  }
  return {};
}

}  // namespace tarvin::backend
