/*
 * Refuses a path by its text alone before touching the disk, then looks at the entry without
 * following links and picks a recursive or a single removal.
 */
#include "utils/files/remove_child.hpp"

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "utils/files/checked_path.hpp"
#include "utils/files/files.hpp"
#include "utils/platform/link_status.hpp"
#include "utils/platform/path_text.hpp"

namespace tarvin::utils {
namespace fs = std::filesystem;

std::expected<void, IoError> remove_direct_child(const fs::path& parent, const fs::path& path) {
  const fs::path name = path.filename();
  // A path ending in a separator has an empty filename and is refused. Normalising is textual, so
  // "data/./instances/x" matches the parent "data/instances", but a parent written with a trailing
  // separator matches nothing.
  const bool direct = !name.empty() && check_path_component(name.string()).has_value() &&
                      path.parent_path().lexically_normal() == parent.lexically_normal() &&
                      !parent.empty();
  if (!direct) {
    return std::unexpected(
        IoError::custom(IoError::Kind::InvalidInput,
                        fmt::format("refusing to remove {}: it is not an entry directly inside {}",
                                    platform::display_path(path), platform::display_path(parent))));
  }
  std::error_code code;
  const fs::file_status status = utils::platform::link_status(path, code);
  // A missing entry may show up as an error code or as a status, and both count as success.
  if (code == std::errc::no_such_file_or_directory || (!code && !fs::exists(status))) return {};
  if (code) return std::unexpected(IoError::from_error_code(code));
  if (fs::is_directory(status)) return remove_dir_all_async(path);
  // A file, or a link of any kind: only the entry itself goes.
  fs::remove(path, code);
  // The entry may vanish after the status check, which is success too.
  if (code && code != std::errc::no_such_file_or_directory) {
    return std::unexpected(IoError::from_error_code(code));
  }
  return {};
}

}  // namespace tarvin::utils
