/*
 * Works out the parts of an instance view that need a rule and not a plain lookup: memory sizes
 * and loader names from metadata texts, the state of optional sets, and the account a launch
 * takes. The functions keep no state of their own; apart from the language of the blocker text,
 * results depend on the arguments alone. launch_readiness gets its account from
 * resolve_view_account, so the shown name and the blocker follow from one choice. An account
 * pointer refers into the caller's vector and must not outlive it or a change to it.
 */
#include "backend/instance_values.hpp"

#include <limits>

#include "utils/java/install.hpp"
#include "utils/text/text.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {
namespace {

constexpr utils::Tr kLaunchBlocker{
    "Выберите подходящий аккаунт или переопределение аккаунта перед запуском.",
    "Select a compatible account or choose an instance account override before launching."};

constexpr std::uint64_t kMegabytesPerGigabyte = 1024;

// One leading "+" is dropped, then only digits may follow, so "++5" and "+" both give nothing.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. After
    // 1844674407370955161 a digit 5 still fits in 64 bits, while a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

const bridge::AccountView* find_account(const std::vector<bridge::AccountView>& accounts,
                                        const utils::AccountKey& key) {
  for (const auto& account : accounts) {
    if (account.key == key) return &account;
  }
  return nullptr;
}

}  // namespace

// " 4 g " is trimmed to "4 g", the unit is cut off, "4 " is trimmed again and 4 becomes 4096.
// "4GB" ends in no known unit, so the whole text goes to parse_unsigned and fails at the "G".
std::optional<std::uint64_t> parse_memory_size_mb(std::string_view text) {
  text = utils::trim_white_space(text);
  if (text.empty()) return std::nullopt;
  const char unit = text.back();
  if (unit == 'M' || unit == 'm') {
    return parse_unsigned(utils::trim_white_space(text.substr(0, text.size() - 1)));
  }
  if (unit == 'G' || unit == 'g') {
    const auto gigabytes = parse_unsigned(utils::trim_white_space(text.substr(0, text.size() - 1)));
    if (!gigabytes) return std::nullopt;
    if (*gigabytes > std::numeric_limits<std::uint64_t>::max() / kMegabytesPerGigabyte) {
      return std::nullopt;
    }
    return *gigabytes * kMegabytesPerGigabyte;
  }
  return parse_unsigned(text);
}

// The prefixes are tested first and win over a "-forge-" later in the id. "1.20.1-forge-47.2.0"
// matches neither prefix and gives Forge.
std::optional<std::string> loader_name_of_version_id(std::string_view id) {
  if (id.starts_with("fabric-loader-")) return "Fabric";
  if (id.starts_with("neoforge-")) return "NeoForge";
  if (id.find("-forge-") != std::string_view::npos) return "Forge";
  return std::nullopt;
}

InstanceMetaSummary summarize_instance_metadata(const instance::InstanceMetadata& metadata) {
  InstanceMetaSummary summary;
  // A text that cannot be parsed leaves the memory empty; the rest of the summary is still filled.
  if (metadata.default_xmx) summary.default_memory_mb = parse_memory_size_mb(*metadata.default_xmx);
  summary.display_name = metadata.display_name;
  summary.required_java = utils::required_java_version(metadata.versions);
  if (!metadata.versions.empty()) summary.game_version = metadata.versions.front().id;
  // A single version is the plain game: its id names no loader even when it looks like one.
  if (metadata.versions.size() >= 2) {
    summary.loader = loader_name_of_version_id(metadata.versions.back().id);
  }
  summary.auth_backend = metadata.auth_backend;
  summary.optional_sets = metadata.mod_sync.optional_sets;
  return summary;
}

std::vector<bridge::OptionalModSetView> build_optional_set_views(
    const std::vector<instance::OptionalModSet>& sets, std::string_view language,
    const std::unordered_map<std::string, bool>& choices) {
  std::vector<bridge::OptionalModSetView> views;
  views.reserve(sets.size());
  for (const auto& set : sets) {
    bridge::OptionalModSetView view;
    view.id = set.id;
    view.display_name = instance::localized_text(set.display_name, language).value_or(set.id);
    const auto choice = choices.find(set.id);
    // A stored choice wins even when it is false and the default is true; the default is passed on
    // separately, unchanged.
    view.enabled = choice != choices.end() ? choice->second : set.enabled_by_default;
    view.enabled_by_default = set.enabled_by_default;
    views.push_back(std::move(view));
  }
  return views;
}

const bridge::AccountView* resolve_view_account(
    const std::optional<instance::AuthProviderConfig>& auth_backend,
    const std::optional<utils::AccountKey>& selected,
    const std::optional<utils::AccountKey>& account_override,
    const std::vector<bridge::AccountView>& accounts) {
  // An override is final: when its account is gone the result is null, with no fallback to the
  // selected account.
  if (account_override) return find_account(accounts, *account_override);
  if (!auth_backend) {
    if (selected) {
      if (const auto* account = find_account(accounts, *selected)) return account;
    }
    return accounts.empty() ? nullptr : &accounts.front();
  }
  // Key and provider must both match. A selected account of another provider is passed over, and
  // the first account of the right provider is taken below.
  if (selected) {
    for (const auto& account : accounts) {
      if (account.key == *selected && account.provider == *auth_backend) return &account;
    }
  }
  for (const auto& account : accounts) {
    if (account.provider == *auth_backend) return &account;
  }
  return nullptr;
}

LaunchReadiness launch_readiness(const std::optional<instance::AuthProviderConfig>& auth_backend,
                                 const std::optional<utils::AccountKey>& selected,
                                 const std::optional<utils::AccountKey>& account_override,
                                 const std::vector<bridge::AccountView>& accounts) {
  LaunchReadiness readiness;
  // Counts accounts of the provider whatever the override says, so an override can name a launch
  // account while this is false. Without a backend it stays true, even with no accounts at all.
  if (auth_backend) {
    readiness.has_compatible_account = false;
    for (const auto& account : accounts) {
      if (account.provider == *auth_backend) {
        readiness.has_compatible_account = true;
        break;
      }
    }
  }
  const auto* chosen = resolve_view_account(auth_backend, selected, account_override, accounts);
  if (chosen == nullptr) {
    // A missing override account, or an empty list without a backend, gives neither a blocker nor
    // an account name; callers have to handle that third outcome.
    if (!account_override && auth_backend) readiness.launch_blocker = kLaunchBlocker.str();
    return readiness;
  }
  readiness.launch_account_name = chosen->user_info.username;
  readiness.launch_account_provider = chosen->provider;
  return readiness;
}

}  // namespace tarvin::backend
