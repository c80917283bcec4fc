#include "frontend/pages/instance/instance_rules.hpp"

#include <charconv>
#include <system_error>

#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

constexpr std::uint64_t kZgcFromMajor = 21;
constexpr std::uint64_t kZgcDefaultFromMb = 8192;
constexpr std::uint64_t kUnreadableMajor = 8;

}  // namespace

std::uint64_t java_major(std::optional<std::string_view> java_version) noexcept {
  if (!java_version) return kUnreadableMajor;
  std::string_view digits = *java_version;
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
  return 0;
}

std::optional<utils::JvmGcPreset> gc_preset_at(const std::vector<utils::JvmGcPreset>& presets,
                                               std::size_t index) noexcept {
  if (index >= presets.size()) return std::nullopt;
  return presets[index];
}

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

std::string account_row_id(AccountRowMode mode, const utils::AccountKey& key) {
  const std::string_view prefix = mode == AccountRowMode::Select ? "select" : "override";
  return std::string(prefix) + "-account-" + key.provider_id.to_string() + "-" + key.username;
}

}  // namespace tarvin::frontend
