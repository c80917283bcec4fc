#pragma once

// The decisions of the instance page and its tabs that need no widgets: which tabs show, which
// actions the overview offers, the Java major a required version names, the garbage-collector
// list it allows, and which account row reads "Selected".

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/views.hpp"
#include "frontend/pages/main_view/main_view_state.hpp"
#include "utils/account_key.hpp"
#include "utils/jvm_gc_preset.hpp"

namespace tarvin::frontend {

// Overview, Optional mods (only with at least one optional mod set), Java & memory, Account, Logs.
std::vector<InstanceTab> visible_instance_tabs(const bridge::InstanceView& instance);
std::string instance_tab_label(InstanceTab tab);
// The stored tab when it is visible, else Overview.
InstanceTab shown_instance_tab(InstanceTab stored, const std::vector<InstanceTab>& visible);

struct OverviewActions {
  bool maintenance = false;  // Resync and Hard resync are offered (a catalog instance)
  bool resync_enabled = false;
  bool open_folder_enabled = false;
  bool offers_remove = false;  // Remove instead of Delete: a local create that failed
  bool delete_enabled = false;

  friend bool operator==(const OverviewActions&, const OverviewActions&) = default;
};
OverviewActions overview_actions(const bridge::InstanceView& instance);

// <data>/instances/<folder>, or none when the folder name cannot name one folder there.
std::optional<std::filesystem::path> instance_folder_path(const std::filesystem::path& data_dir,
                                                          std::string_view folder_name);

// A local instance whose folder does not exist yet is still being created: its Java path waits.
bool java_path_locked(const bridge::InstanceView& instance) noexcept;

// The user's memory override as far as the view tells it: the shown memory when it is not the
// pack default. An override stored equal to the default reads as none; the control never stores
// one, since it sends none for the default.
std::optional<std::uint64_t> memory_override_of(const bridge::InstanceView& instance) noexcept;

// A decimal number with an optional leading "+", leading zeros allowed; anything else (absent,
// empty, a sign alone, "-21", "21.0", letters, beyond 64 bits) is Java 8.
std::uint64_t java_major(std::optional<std::string_view> java_version) noexcept;

// Default, ZGC (Java 21 and later only), G1GC, None.
std::vector<utils::JvmGcPreset> gc_presets(std::uint64_t major);

// The entry's text; Default names the collector the launch picks by itself: ZGC from Java 21 with
// an override of at least 8192 MiB, else G1GC.
std::string gc_entry_label(utils::JvmGcPreset preset, std::uint64_t major,
                           std::optional<std::uint64_t> memory_override_mb);

// The entry shown selected: the first holding the stored preset, else Default's.
std::size_t selected_gc_index(const std::vector<utils::JvmGcPreset>& presets,
                              utils::JvmGcPreset stored) noexcept;

// The preset an index of the list stands for (not the index itself); none outside the list.
std::optional<utils::JvmGcPreset> gc_preset_at(const std::vector<utils::JvmGcPreset>& presets,
                                               std::size_t index) noexcept;

enum class AccountRowMode { Select, Override };

// An override hides every selection; an explicit selection marks only its own key; with neither,
// the account the backend would launch with is marked.
bool account_row_marked(const bridge::InstanceView& instance, const bridge::AccountView& account,
                        AccountRowMode mode);

// "select-account-{provider uuid}-{name}" or "override-account-…".
std::string account_row_id(AccountRowMode mode, const utils::AccountKey& key);

}  // namespace tarvin::frontend
