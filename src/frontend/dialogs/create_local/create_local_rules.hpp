#pragma once

// What the create-local-instance dialog shows and sends, as functions over copies of its state:
// the version list's items, when loader versions must be asked for, the status line that also
// decides whether Create may act, the folder preview and the command Create sends.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/backend_event.hpp"
#include "bridge/loader_kind.hpp"
#include "bridge/ui_command.hpp"
#include "bridge/views.hpp"

namespace tarvin::frontend {

// A copy of the version lists' entity at one moment.
struct LocalCreateSnapshot {
  std::string latest_release;
  std::shared_ptr<const std::vector<bridge::GameVersion>> game_versions =
      std::make_shared<const std::vector<bridge::GameVersion>>();
  std::optional<std::string> game_versions_error;
  bool game_versions_loading = false;
  // The last loader request: its game version (none before the first) and loader.
  std::optional<std::string> loader_versions_for;
  bridge::LoaderKind loader_versions_loader = bridge::LoaderKind::Vanilla;
  std::shared_ptr<const std::vector<std::string>> loader_versions =
      std::make_shared<const std::vector<std::string>>();
  std::optional<std::string> loader_versions_error;
  bool loader_versions_loading = false;
};

// The dialog's inputs: the name as typed and the two choices.
struct CreateLocalForm {
  std::string_view name;
  std::optional<std::string> game_version;
  std::optional<std::string> loader_version;
  bridge::LoaderKind loader = bridge::LoaderKind::Vanilla;
};

// The loader tab's text, the same in both languages.
std::string_view loader_display_name(bridge::LoaderKind loader) noexcept;

// The ids of the game versions in order; entries of type exactly "snapshot" only while
// `show_snapshots` holds.
std::vector<std::string> game_version_items(std::span<const bridge::GameVersion> versions,
                                            bool show_snapshots);

// Whether a refreshed game version list must ask for the loader versions of `chosen`: not for
// Vanilla nor without a choice, nor when the last request was for this version and loader and is
// loading, has versions or has failed.
bool needs_loader_request(bridge::LoaderKind loader, const std::optional<std::string>& chosen,
                          const LocalCreateSnapshot& lists);

// Why Create cannot act yet, in the interface language; none when it can.
std::optional<std::string> local_create_status_text(const CreateLocalForm& form,
                                                    const LocalCreateSnapshot& lists);

// Create is enabled exactly when this holds.
bool create_enabled(const std::optional<std::string>& status, const LocalCreateSnapshot& lists);

// The command Create sends: none while there is a status or no game version is chosen. The
// loader version goes with any loader, Vanilla too; the name is trimmed.
std::optional<bridge::CreateLocalInstance> create_local_command(const CreateLocalForm& form,
                                                                const LocalCreateSnapshot& lists);

// The folder the backend will create for `name` among the folders of `instances`; none while
// the trimmed name is empty.
std::optional<std::string> folder_preview(std::string_view name,
                                          std::span<const bridge::InstanceView> instances);

}  // namespace tarvin::frontend
