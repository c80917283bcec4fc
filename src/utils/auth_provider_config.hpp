#pragma once

// Which account provider an account, an instance or a catalog entry belongs to, with the settings
// that provider needs. A plain value of the utils library because instance metadata, catalog
// entries and the interface's messages all embed it, and the interface links no instance code; the
// accounts library builds its providers from the same value. The provider classes
// (auth::providers::TGAuthProvider, ...) are made from these records; the diagnostic forms name
// the payloads after those providers.

#include <string>
#include <string_view>
#include <variant>

#include "utils/json/json_fwd.hpp"

namespace tarvin::utils {

inline constexpr std::string_view kDefaultElyByLauncherName = "Tarvin Launcher";
// What diagnostic forms show in place of the Ely.by client secret.
inline constexpr std::string_view kRedactedSecret = "<redacted>";

struct MicrosoftProviderConfig {
  friend bool operator==(const MicrosoftProviderConfig&, const MicrosoftProviderConfig&) = default;
};

struct TGProviderConfig {
  std::string auth_base_url;  // the auth server's base URL, kept exactly as read

  friend bool operator==(const TGProviderConfig&, const TGProviderConfig&) = default;
};

struct ElyByProviderConfig {
  std::string client_id;
  std::string client_secret;  // never part of a diagnostic, log or user-visible text
  std::string launcher_name{kDefaultElyByLauncherName};

  friend bool operator==(const ElyByProviderConfig&, const ElyByProviderConfig&) = default;
};

struct OfflineProviderConfig {
  friend bool operator==(const OfflineProviderConfig&, const OfflineProviderConfig&) = default;
};

// Variant index 0 to 3. Equal when the kind and every text (byte for byte) are equal.
struct AuthProviderConfig : std::variant<MicrosoftProviderConfig, TGProviderConfig,
                                         ElyByProviderConfig, OfflineProviderConfig> {
  using variant::variant;

  // "microsoft", "telegram", "ely.by", "offline".
  std::string_view tag() const noexcept;
  // Microsoft(MicrosoftAuthProvider), Telegram(TGAuthProvider { auth_base_url: "…" }),
  // ElyBy(ElyByAuthProvider { client_id: "…", client_secret: <redacted>, launcher_name: "…" }).
  std::string debug() const;
};

// One object tagged by "type" (anywhere among its members), the payload's fields beside it; also
// an array whose first element is the tag. Members a payload does not name are skipped; a field
// given twice, a missing "type" or a tag other than the four is refused. Written compactly with
// "type" first, then every field in order, "launcher_name" included.
const utils::json::Record<TGProviderConfig>& json_codec(utils::json::For<TGProviderConfig>);
const utils::json::Record<ElyByProviderConfig>& json_codec(utils::json::For<ElyByProviderConfig>);
const utils::json::Tagged<AuthProviderConfig>& json_codec(utils::json::For<AuthProviderConfig>);

}  // namespace tarvin::utils
