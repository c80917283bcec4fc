#pragma once

// Puts each optional mod the plan switches on among the game's mods: a hard link to the kept
// file in the optional mod store, a copy where no link can be made.

#include <expected>
#include <span>

#include "instance/content/sync_plan.hpp"
#include "instance/instance_dir.hpp"
#include "utils/error.hpp"

namespace tarvin::backend {

// A source that is missing, a folder or a link is passed over. Every destination must lie in
// the game folder, reached through no link (see check_instance_path). Stops at the first error.
std::expected<void, utils::AnyError> link_optional_mods(
    const instance::InstanceDir& instance, std::span<const instance::OptionalModLink> links);

}  // namespace tarvin::backend
