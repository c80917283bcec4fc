/*
 * Implements the Ely.by provider as thin methods over functions that do the requests and report
 * Ely.by's own errors, which the methods wrap as AuthProviderError. Sign-in is delegated to
 * elyby_login; the code exchange here yields an access token, and the account-info request turns
 * such a token into an identity. The two requests treat HTTP error statuses differently: the
 * exchange reads the answer's body to classify a refusal, while the identity check needs the
 * status itself.
 */
#include "auth/providers/elyby.hpp"

#include <utility>

#include "auth/provider_json.hpp"
#include "auth/providers/elyby_sign_in.hpp"
#include "auth/providers/make_provider.hpp"
#include "utils/json/json.hpp"

namespace tarvin::auth::providers {
namespace {

namespace http = utils::http;
namespace json = utils::json;

constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";

// A member of the token answer: nothing when the answer is not an object or lacks the member.
const json::FreeValue* member(const json::FreeValue& answer, std::string_view key) {
  if (!answer.is_object()) return nullptr;
  auto found = answer.find(std::string(key));
  // Points into `answer`, so the result must not outlive it.
  return found == answer.end() ? nullptr : &*found;
}

bool is_string_equal(const json::FreeValue* value, std::string_view text) {
  // The type is tested before the text is read, so a missing member, a number or a null simply
  // compares unequal.
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

std::unexpected<AuthProviderError> provider_failed(ElyByAuthError error) {
  return std::unexpected(AuthProviderError::elyby(std::move(error)));
}

}  // namespace

std::optional<std::uint16_t> ElyByAuthError::network_status() const noexcept {
  const auto* network = get_if<Network>();
  // Only a Network failure can carry a status, and even that has none when no HTTP status error
  // caused it. A failed code exchange therefore reports none, although it may hold a network error
  // of its own.
  return network ? network->cause.status() : std::nullopt;
}

std::string ElyByAuthProvider::account_url(std::string_view path) const {
  std::string_view base = services_.account.href();
  // The paths start with a slash, so one at the end of the base is dropped: "host/" and
  // "/oauth2/v1" give "host/oauth2/v1", not "host//oauth2/v1".
  if (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

std::expected<AuthTokens, AuthProviderError> ElyByAuthProvider::authenticate(
    const http::Client& client, std::shared_ptr<AuthUiCallbacks> callbacks,
    std::stop_token stop) const {
  auto tokens = elyby_login(*this, client, std::move(callbacks), std::move(stop));
  if (!tokens) return provider_failed(std::move(tokens).error());
  return std::move(*tokens);
}

std::expected<std::optional<AuthTokens>, AuthProviderError> ElyByAuthProvider::refresh(
    const http::Client&, std::string, std::stop_token) const {
  return std::optional<AuthTokens>();
}

std::expected<UserInfo, AuthProviderError> ElyByAuthProvider::fetch_user_info(
    const http::Client& client, std::string_view access_token, std::stop_token stop) const {
  auto info = elyby_account_info(client, *this, access_token, std::move(stop));
  if (!info) return provider_failed(std::move(info).error());
  return std::move(*info);
}

std::optional<std::string> ElyByAuthProvider::authlib_injector_url() const {
  return std::string(kElyBySiteRoot);
}

std::expected<std::string, ElyByCodeExchangeError> exchange_elyby_code(
    const http::Client& client, const ElyByAuthProvider& provider, std::string_view redirect_uri,
    std::string_view code, std::stop_token stop) {
  using Error = ElyByCodeExchangeError;
  const instance::ElyByProviderConfig& config = provider.config();
  // OAuth 2.0 expects the same redirect URI here as in the authorize request, so the caller passes
  // the one of the running sign-in. Encoding the form keeps a character such as "&" inside a value
  // from starting a new field.
  std::string form = utils::serialize_form_urlencoded({
      {"client_id", config.client_id},
      {"client_secret", config.client_secret},
      {"redirect_uri", std::string(redirect_uri)},
      {"grant_type", "authorization_code"},
      {"code", std::string(code)},
  });
  // Sent without the status check that elyby_account_info uses, because the body of a refusal is
  // needed below to recognise "invalid_request".
  auto response = send_request(
      client,
      http::Request::post(provider.account_url(kElyByTokenPath), kFormContentType, std::move(form)),
      std::move(stop));
  if (!response) return std::unexpected(Error(Error::Network{std::move(response).error()}));
  auto answer = decode_free_json_body(*response);
  if (!answer) return std::unexpected(Error(Error::Network{std::move(answer).error()}));

  // Tested before the token type, since a refusal need not have one and would otherwise end as
  // InvalidTokenType. A 400 with "invalid_request" gives InvalidCode; a 400 with another error and
  // no token type falls through to InvalidTokenType.
  if (response->status() != 200 && is_string_equal(member(*answer, "error"), "invalid_request")) {
    return std::unexpected(Error(Error::InvalidCode{}));
  }
  if (!is_string_equal(member(*answer, "token_type"), "Bearer")) {
    return std::unexpected(Error(Error::InvalidTokenType{}));
  }
  const json::FreeValue* access_token = member(*answer, "access_token");
  if (access_token == nullptr || !access_token->is_string()) {
    return std::unexpected(Error(Error::MissingAccessToken{}));
  }
  return access_token->get<std::string>();
}

std::expected<UserInfo, ElyByAuthError> elyby_account_info(const http::Client& client,
                                                           const ElyByAuthProvider& provider,
                                                           std::string_view access_token,
                                                           std::stop_token stop) {
  using Error = ElyByAuthError;
  auto request = http::Request::get(provider.account_url(kElyByAccountInfoPath))
                     .with_header("Authorization", "Bearer " + std::string(access_token));
  // The checked send turns a refusal into an error that keeps its status. A 401 thus becomes
  // Network, network_status() returns 401, and run_auth_flow moves to Refresh, which gets no
  // tokens from this provider and leads to a new sign-in.
  auto response = send_request_checked(client, request, std::move(stop));
  if (!response) return std::unexpected(Error(Error::Network{std::move(response).error()}));
  auto info = decode_json_body<UserInfo>(*response);
  if (!info) return std::unexpected(Error(Error::Network{std::move(info).error()}));
  return std::move(*info);
}

std::unique_ptr<AuthProvider> make_provider(const instance::ElyByProviderConfig& config,
                                            const utils::Endpoints& endpoints,
                                            std::shared_ptr<utils::platform::LinkOpener> opener) {
  if (!opener) opener = utils::platform::system_link_opener();
  // The configuration and the account URL are copied into the provider, so it does not depend on
  // `config` or `endpoints` afterwards. The callback wait keeps its default of 120 seconds.
  return std::make_unique<ElyByAuthProvider>(
      config, ElyByServices{.account = endpoints.elyby_account, .opener = std::move(opener)});
}

}  // namespace tarvin::auth::providers
