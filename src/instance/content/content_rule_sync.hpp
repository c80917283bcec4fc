#pragma once

// The content-rule stage of a content synchronisation: the metadata's content rules turned into
// file tasks, configuration tasks and deletions inside the instance's game folder. It reads file
// metadata and folder listings and changes nothing on disk.
//
// A rule with a revision that the previously installed metadata already held (same normalised
// path and kind) at that or a higher revision is not applied again, except in a forced sync. In
// a launch, rules that apply on updates only are passed over entirely. Paths never lead outside
// the game folder: a file, configuration or directory rule (or a directory object) whose path
// holds "..", a drive, a root, a back slash or a NUL is left out. A delete rule's path is
// normalised first; one that is then empty, climbs out or holds any of the others fails the stage,
// and so does one that would pass through a link inside the game folder. A delete of a link
// itself is not planned (the remover leaves links alone), and a sweep never enters a link.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "instance/content/content_rules.hpp"
#include "instance/content/sync_plan.hpp"
#include "instance/metadata.hpp"

namespace tarvin::instance {

// The file name whose presence inside a content folder says it was completed; the install step
// writes it, the synchronisation only looks for it.
inline constexpr std::string_view kDownloadCompleteMarker = ".download_complete";

// The path with "/" and "\" separating, empty and "." parts dropped and each ".." taking away
// the part before it when there is one (a leading ".." stays), joined with "/".
std::string normalize_rule_path(std::string_view path);

// The plan's check tasks, config tasks and deletes (the other lists stay empty), or
// MissingObject, PathMismatch or InvalidDeletePath.
std::expected<SyncPlan, InstanceMetadataError> sync_content_rules(
    std::span<const ContentRule> rules, const SyncRequest& request);

}  // namespace tarvin::instance
