/*
 * Gives the values that cross the provider interface their text and JSON forms, and turns a
 * configuration into a provider object. Token texts pass through the redacting helpers before
 * formatting, and the stream operators reuse debug(), so both forms omit them. A provider error
 * adds only the provider's name or prefix and leaves the rest to the error it holds.
 */
#include "auth/provider.hpp"

#include <ostream>
#include <variant>

#include <fmt/format.h>

#include "auth/detail/redact.hpp"
#include "auth/detail/uuid_text.hpp"
#include "auth/provider_json.hpp"
#include "auth/providers/make_provider.hpp"

namespace tarvin::auth {

namespace json = utils::json;

std::string AuthTokens::debug() const {
  return fmt::format("AuthTokens {{ access_token: {}, refresh_token: {} }}",
                     detail::redacted(access_token), detail::redacted_optional(refresh_token));
}

std::ostream& operator<<(std::ostream& out, const AuthTokens& tokens) {
  return out << tokens.debug();
}

std::string UserInfo::debug() const {
  return fmt::format("UserInfo {{ uuid: {}, username: {} }}", uuid.to_string(),
                     utils::debug_quote(username));
}

std::ostream& operator<<(std::ostream& out, const UserInfo& info) { return out << info.debug(); }

const json::Record<UserInfo>& json_codec(json::For<UserInfo>) {
  // Built on the first call, thread-safely as a local static, then shared by reference.
  static const auto record = json::record<UserInfo>(
      "UserInfo", json::field("uuid", &UserInfo::uuid).with(detail::UuidTextCodec{}),
      json::field("username", &UserInfo::username));
  return record;
}

std::string_view AuthProviderError::variant_name() const noexcept {
  switch (provider_) {
    case Provider::Telegram: return "Telegram";
    case Provider::Microsoft: return "Microsoft";
    case Provider::ElyBy: return "ElyBy";
  }
  return "";
}

std::string AuthProviderError::message() const {
  std::string_view text = "";
  switch (provider_) {
    case Provider::Telegram: text = "telegram authentication flow failed: "; break;
    case Provider::Microsoft: text = "microsoft authentication flow failed: "; break;
    case Provider::ElyBy: text = "ely.by authentication flow failed: "; break;
  }
  // An Ely.by time-out reads "ely.by authentication flow failed: authentication timed out".
  return fmt::format("{}{}", text, held_->message());
}

std::string AuthProviderError::debug() const {
  return fmt::format("{}({})", variant_name(), held_->debug());
}

std::unique_ptr<AuthProvider> make_auth_provider(
    const AuthProviderConfig& config, const utils::Endpoints& endpoints,
    std::shared_ptr<utils::platform::LinkOpener> opener) {
  // The payload's type selects the make_provider overload, so a new configuration alternative
  // needs an overload that accepts it or this stops compiling.
  return std::visit(
      [&](const auto& payload) { return providers::make_provider(payload, endpoints, opener); },
      static_cast<const AuthProviderConfig::variant&>(config));
}

std::optional<std::string> provider_authlib_url(const AuthProviderConfig& config,
                                                const utils::Endpoints& endpoints) {
  // The temporary provider dies at the end of this statement; the returned string owns its text.
  return make_auth_provider(config, endpoints)->authlib_injector_url();
}

}  // namespace tarvin::auth

// Pairs with the extern template declaration in provider_json.hpp; without it, files including
// that header could fail to link.
template class tarvin::utils::json::Record<tarvin::auth::UserInfo>;
