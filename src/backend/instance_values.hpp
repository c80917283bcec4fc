#pragma once

// The values of an instance view that no one file holds: the summary of an installed instance's
// "meta.json" (memory, Java, game version, loader), the optional mod set views, and which account
// a launch would use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/views.hpp"
#include "instance/auth_provider_config.hpp"
#include "instance/content/mod_sync_settings.hpp"
#include "instance/localized_string.hpp"
#include "instance/metadata.hpp"
#include "utils/account_key.hpp"

namespace tarvin::backend {

// Megabytes of a memory-size text: "4G", "4 g", "2048M", "+2048", "3072". Unicode white space
// around the text and before the unit is ignored; a number is an optional "+" and decimal digits
// that fit in 64 bits (also once multiplied by 1024 for "G"). Anything else ("4.5G", "4GB", "-1",
// "G", "") gives nothing.
std::optional<std::uint64_t> parse_memory_size_mb(std::string_view text);

// The loader a version id names: "fabric-loader-…" Fabric, "neoforge-…" NeoForge, an id with
// "-forge-" anywhere Forge; nothing otherwise. Case matters.
std::optional<std::string> loader_name_of_version_id(std::string_view id);

// The part of an installed instance's "meta.json" that its view uses.
struct InstanceMetaSummary {
  std::optional<std::uint64_t> default_memory_mb;
  std::optional<instance::LocalizedString> display_name;
  std::string required_java;                // always present: "8" when the chain names none
  std::optional<std::string> game_version;  // the first version's id
  std::optional<std::string> loader;        // from the last version, for chains of two or more
  std::optional<instance::AuthProviderConfig> auth_backend;
  std::vector<instance::OptionalModSet> optional_sets;
};

InstanceMetaSummary summarize_instance_metadata(const instance::InstanceMetadata& metadata);

// One view per set in the sets' order: its name for the language (the id when it has none), the
// user's choice (else its default); choices for ids no set has are ignored.
std::vector<bridge::OptionalModSetView> build_optional_set_views(
    const std::vector<instance::OptionalModSet>& sets, std::string_view language,
    const std::unordered_map<std::string, bool>& choices);

// The account a launch of the view would use, pointing into `accounts`:
//  - an override: the account with that key, whatever its provider;
//  - no auth backend: the selected account when present, else the first account;
//  - an auth backend: the selected account when its provider is that backend, else the first
//    account of that provider.
const bridge::AccountView* resolve_view_account(
    const std::optional<instance::AuthProviderConfig>& auth_backend,
    const std::optional<utils::AccountKey>& selected,
    const std::optional<utils::AccountKey>& account_override,
    const std::vector<bridge::AccountView>& accounts);

struct LaunchReadiness {
  bool has_compatible_account = true;
  std::optional<std::string> launch_blocker;
  std::optional<std::string> launch_account_name;
  std::optional<instance::AuthProviderConfig> launch_account_provider;
};

// Whether a launch can choose an account, and which. The blocker is in the current language and
// only present when no override is set, the instance needs a provider and no account fits.
LaunchReadiness launch_readiness(const std::optional<instance::AuthProviderConfig>& auth_backend,
                                 const std::optional<utils::AccountKey>& selected,
                                 const std::optional<utils::AccountKey>& account_override,
                                 const std::vector<bridge::AccountView>& accounts);

}  // namespace tarvin::backend
