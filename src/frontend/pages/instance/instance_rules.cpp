/*
 * Decides what the instance page offers, apart from any widget: which tabs are visible, which
 * actions are enabled, which Java settings apply and which account rows are marked. The functions
 * keep no state and work from the values passed in, so the page can call them again on every
 * update. The garbage collector functions build on each other: java_major feeds gc_presets and
 * gc_entry_label, and the list from gc_presets is the one that the two index functions search.
 */
#include "frontend/pages/instance/instance_rules.hpp"

#include <charconv>
#include <system_error>

#include "frontend/pages/instances/card_rules.hpp"
#include "utils/files/checked_path.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

constexpr std::uint64_t kZgcFromMajor = 21;
constexpr std::uint64_t kZgcDefaultFromMb = 8192;
// Below kZgcFromMajor, so a version that cannot be read does not offer ZGC.
constexpr std::uint64_t kUnreadableMajor = 8;

}  // namespace

// The order here is the order in the tab bar. Overview comes first and is present for every
// instance, which lets shown_instance_tab fall back to it. There are five tabs with optional sets
// and four without.
std::vector<InstanceTab> visible_instance_tabs(const bridge::InstanceView& instance) {
  std::vector<InstanceTab> tabs{InstanceTab::Overview};
  if (!instance.optional_set_views.empty()) tabs.push_back(InstanceTab::OptionalMods);
  tabs.insert(tabs.end(), {InstanceTab::JavaMemory, InstanceTab::Account, InstanceTab::Logs});
  return tabs;
}

std::string instance_tab_label(InstanceTab tab) {
  switch (tab) {
    case InstanceTab::Overview: return utils::Tr{"Обзор", "Overview"}.str();
    case InstanceTab::OptionalMods: return utils::Tr{"Опциональные моды", "Optional mods"}.str();
    case InstanceTab::JavaMemory: return utils::Tr{"Java и память", "Java & memory"}.str();
    case InstanceTab::Account: return utils::Tr{"Аккаунт", "Account"}.str();
    case InstanceTab::Logs: return utils::Tr{"Логи", "Logs"}.str();
  }
  return {};
}

InstanceTab shown_instance_tab(InstanceTab stored, const std::vector<InstanceTab>& visible) {
  for (const InstanceTab tab : visible) {
    if (tab == stored) return tab;
  }
  return InstanceTab::Overview;
}

// An instance without a backend URL counts as local. For a local one that failed before it was
// installed, maintenance is false and offers_remove is true; the same failure with a backend URL
// gives the opposite for both.
OverviewActions overview_actions(const bridge::InstanceView& instance) {
  using S = bridge::InstanceStatus;
  const bool installing = std::holds_alternative<S::Installing>(instance.status);
  const bool local = !instance.backend_url.has_value();
  return OverviewActions{
      .maintenance = !local,
      .resync_enabled = !installing && instance.folder_exists,
      .open_folder_enabled = instance.folder_exists,
      // A failed local create was never installed: Delete would be refused, Remove (a cancel)
      // forgets the create and takes its folder.
      .offers_remove =
          local && std::holds_alternative<S::Failed>(instance.status) && !instance.installed,
      .delete_enabled = instance.folder_exists && !instance_busy(instance.status),
  };
}

// Gives no path when checked_join refuses the folder name, so callers must handle an instance
// without a usable folder path.
std::optional<std::filesystem::path> instance_folder_path(const std::filesystem::path& data_dir,
                                                          std::string_view folder_name) {
  auto joined = utils::checked_join(data_dir, {std::string_view("instances"), folder_name});
  if (!joined) return std::nullopt;
  return std::move(*joined);
}

bool java_path_locked(const bridge::InstanceView& instance) noexcept {
  return !instance.backend_url && !instance.folder_exists;
}

// A value equal to the default counts as no override: with a default of 4096, a setting of 4096
// gives none and 6144 gives 6144.
std::optional<std::uint64_t> memory_override_of(const bridge::InstanceView& instance) noexcept {
  if (!instance.memory_mb || instance.memory_mb == instance.default_memory_mb) return std::nullopt;
  return instance.memory_mb;
}

// Accepts a whole number with an optional plus sign: "17" gives 17 and "+21" gives 21. A missing,
// empty or dotted text such as "17.0.9" gives kUnreadableMajor, as does a number too large for 64
// bits.
std::uint64_t java_major(std::optional<std::string_view> java_version) noexcept {
  if (!java_version) return kUnreadableMajor;
  std::string_view digits = *java_version;
  // std::from_chars does not accept a leading plus, so it is removed first.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return kUnreadableMajor;
  for (const char c : digits) {
    if (c < '0' || c > '9') return kUnreadableMajor;
  }
  std::uint64_t major = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), major);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return kUnreadableMajor;
  return major;
}

// Java 17 gives Default, G1gc, None; Java 21 puts Zgc second. Positions therefore shift with the
// version, and an index is valid just for the list it came from.
std::vector<utils::JvmGcPreset> gc_presets(std::uint64_t major) {
  std::vector<utils::JvmGcPreset> presets{utils::JvmGcPreset::Default};
  if (major >= kZgcFromMajor) presets.push_back(utils::JvmGcPreset::Zgc);
  presets.push_back(utils::JvmGcPreset::G1gc);
  presets.push_back(utils::JvmGcPreset::None);
  return presets;
}

std::string gc_entry_label(utils::JvmGcPreset preset, std::uint64_t major,
                           std::optional<std::uint64_t> memory_override_mb) {
  switch (preset) {
    case utils::JvmGcPreset::Default: {
      // Both conditions must hold: Java 21 with an override of 8192 names ZGC, while 8191, no
      // override, or Java 17 with 16384 names G1GC. A missing override counts as 0.
      const bool zgc =
          major >= kZgcFromMajor && memory_override_mb.value_or(0) >= kZgcDefaultFromMb;
      const std::string_view collector = zgc ? "ZGC" : "G1GC";
      return utils::Tr{"По умолчанию (", "Default ("}.str() + std::string(collector) + ")";
    }
    case utils::JvmGcPreset::Zgc: return "ZGC";
    case utils::JvmGcPreset::G1gc: return "G1GC";
    case utils::JvmGcPreset::None: return utils::Tr{"Нет", "None"}.str();
  }
  return {};
}

std::size_t selected_gc_index(const std::vector<utils::JvmGcPreset>& presets,
                              utils::JvmGcPreset stored) noexcept {
  for (std::size_t i = 0; i < presets.size(); ++i) {
    if (presets[i] == stored) return i;
  }
  // A stored preset missing from the list, such as Zgc under Java 17, selects the first entry,
  // Default.
  return 0;
}

std::optional<utils::JvmGcPreset> gc_preset_at(const std::vector<utils::JvmGcPreset>& presets,
                                               std::size_t index) noexcept {
  // Covers a negative index from a widget too: converted to std::size_t it becomes larger than any
  // list.
  if (index >= presets.size()) return std::nullopt;
  return presets[index];
}

// An override outranks the selection, and the selection outranks the account a launch would use.
// While an override is set, no Select row is marked; with no override, no Override row is, because
// an empty optional does not equal a key.
bool account_row_marked(const bridge::InstanceView& instance, const bridge::AccountView& account,
                        AccountRowMode mode) {
  if (mode == AccountRowMode::Override) return instance.account_override == account.key;
  if (instance.account_override) return false;
  if (instance.selected_account) return *instance.selected_account == account.key;
  // Provider configurations match exactly when they are equal: same kind, and for the kinds that
  // carry settings, the same texts.
  return instance.launch_account_provider &&
         *instance.launch_account_provider == account.provider && instance.launch_account_name &&
         *instance.launch_account_name == account.key.username;
}

// The prefix keeps the ids distinct when one account appears in both modes: the user Steve gets an
// id starting with "select-account-" or "override-account-" and ending in "-Steve".
std::string account_row_id(AccountRowMode mode, const utils::AccountKey& key) {
  const std::string_view prefix = mode == AccountRowMode::Select ? "select" : "override";
  return std::string(prefix) + "-account-" + key.provider_id.to_string() + "-" + key.username;
}

}  // namespace tarvin::frontend
