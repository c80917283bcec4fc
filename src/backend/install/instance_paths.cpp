#include "backend/install/instance_paths.hpp"

#include <iterator>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "utils/files/checked_path.hpp"
#include "utils/platform/link_status.hpp"
#include "utils/platform/path_text.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;

// Whether `at` is a link to a folder that may be passed through: the mods stage lists the mods
// folder and the optional mod store through such a link, and what it plans inside them must be
// carried out there.
bool followed_folder(const fs::path& at, const fs::path& followed, const fs::file_status& own) {
  if (at != followed || !fs::is_symlink(own)) return false;
  std::error_code code;
  return fs::is_directory(fs::status(at, code));
}

// Whether a link (or anything that is neither a folder nor a file, such as a junction) stands
// on the way from `base` (examined too) to `path`; what does not exist holds no link. A link at
// `followed` to a folder counts as that folder on the way.
bool link_on_way(const fs::path& base, const fs::path& path, bool allow_final_link,
                 const fs::path& followed) {
  const fs::path relative = path.lexically_relative(base);
  const auto parts = std::distance(relative.begin(), relative.end());
  std::error_code code;
  fs::file_status status = utils::platform::link_status(base, code);
  if (status.type() == fs::file_type::not_found) return false;
  const bool base_followed = parts > 0 && followed_folder(base, followed, status);
  if (!base_followed && (code || !fs::is_directory(status))) return true;
  fs::path at = base;
  std::ptrdiff_t index = 0;
  for (const fs::path& part : relative) {
    at /= part;
    const bool last = ++index == parts;
    status = utils::platform::link_status(at, code);
    if (status.type() == fs::file_type::not_found) return false;
    if (code) return true;
    if (fs::is_directory(status)) continue;
    if (!last && followed_folder(at, followed, status)) continue;
    if (fs::is_regular_file(status)) return !last;  // nothing lies below a file
    return !(last && allow_final_link);
  }
  return false;
}

}  // namespace

std::string InstancePathError::message() const {
  return fmt::format(
      "refusing to change {}: it is outside the instance's game folder and optional mod store, "
      "or reached through a link",
      utils::platform::display_path(path_));
}

std::string InstancePathError::debug() const {
  return fmt::format("InstancePath({})", utils::debug_quote(utils::platform::display_path(path_)));
}

std::expected<void, InstancePathError> check_instance_path(const instance::InstanceDir& instance,
                                                           const fs::path& path,
                                                           bool allow_final_link) {
  const fs::path normal = path.lexically_normal();
  const fs::path game = instance.minecraft_dir().lexically_normal();
  const fs::path store = instance.optional_mods_dir().lexically_normal();
  const std::pair<fs::path, fs::path> bases[] = {{game, game / "mods"}, {store, store}};
  for (const auto& [base, followed] : bases) {
    if (!utils::path_is_under(base, normal)) continue;
    if (link_on_way(base, normal, allow_final_link, followed)) break;
    return {};
  }
  return std::unexpected(InstancePathError(path));
}

}  // namespace tarvin::backend
