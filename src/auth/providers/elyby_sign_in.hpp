#pragma once

// The Ely.by browser sign-in. A listener on 127.0.0.1 lives for the length of one sign-in; the
// authorize page is opened in the browser and shown to the user; the browser's redirect back to
// "http://localhost:<port>/" brings a code, which the request handler trades for an access token
// before it answers the browser and hands the outcome to the waiting sign-in. Everything runs in
// the caller's thread, one connection at a time.
//
// The authorize URL carries a random `state`, and a callback whose `state` is not that one is
// refused before its code is used, so a page that sends the browser to the loopback port with a
// code of its own cannot sign the user in to another account.

#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "auth/provider.hpp"
#include "auth/providers/elyby.hpp"
#include "auth/providers/loopback_redirect_server.hpp"
#include "utils/error.hpp"
#include "utils/net/http.hpp"
#include "utils/runtime.hpp"

namespace tarvin::auth::providers {

// "http://localhost:<port>/": the same text in the authorize URL and in the token request.
std::string elyby_redirect_uri(std::uint16_t port);
// The authorize page: client_id, redirect_uri (both inserted unchanged), response_type, scope,
// prompt, then the sign-in's state.
std::string elyby_authorize_url(const ElyByAuthProvider& provider, std::string_view redirect_uri,
                                std::string_view state);
// The page the browser is sent to after a good code: appName is the launcher name, unchanged.
std::string elyby_success_url(const ElyByAuthProvider& provider);

// What the handling of one callback tells the waiting sign-in.
struct ElyByCallbackOutcome {
  // The exchange succeeded.
  struct Token {
    std::string access_token;
  };
  // The token endpoint refused the code as "invalid_request": wait for another callback.
  struct InvalidCode {};
  // The callback's state was not the sign-in's: its code was not used; wait for another one.
  struct StateMismatch {};
  // The exchange failed; the sign-in ends with this (always ExchangeCode).
  struct Failed {
    ElyByAuthError error;
  };

  std::variant<Token, InvalidCode, StateMismatch, Failed> value;
};

// The failure of one request's handling; the server then closes the connection unanswered.
struct ElyByCallbackError
    : utils::VariantError<
          utils::ErrorText<"MissingQueryString", "missing query string">,
          utils::ErrorCase<"QueryParse", "failed to parse auth callback query: {}",
                           utils::TextError>,
          utils::ErrorCase<"ExchangeCode", "failed to exchange Ely.by auth code: {}",
                           ElyByCodeExchangeError>,
          utils::ErrorCase<"Http", "failed to build callback response: {}", ResponseBuildError>> {
  TARVIN_ERROR_CASES(MissingQueryString, QueryParse, ExchangeCode, Http);
};

// What the handler of one connection's requests works with.
struct ElyByHandlerContext {
  const utils::http::Client& client;
  const ElyByAuthProvider& provider;
  std::string redirect_uri;
  std::string state;
  // The connection's one outcome sender; gone when the connection has been served.
  utils::runtime::Sender<ElyByCallbackOutcome> outcome;
};

// Answers one callback request: 302 to the success page for a good code, 400 "Invalid code" for a
// code refused as "invalid_request", 400 "Invalid state" for a foreign state, 500 "Internal server
// error" for any other failed exchange; a request without a query or without exactly one "code",
// and a success page URL that is no valid header value, fail.
std::expected<CallbackResponse, ElyByCallbackError> handle_elyby_callback(
    const CallbackRequest& request, const ElyByHandlerContext& context, std::stop_token stop);

// The whole sign-in: access token, no refresh token. `callbacks` is used once, to show the
// authorize page, and let go of then.
std::expected<AuthTokens, ElyByAuthError> elyby_login(const ElyByAuthProvider& provider,
                                                      const utils::http::Client& client,
                                                      std::shared_ptr<AuthUiCallbacks> callbacks,
                                                      std::stop_token stop);

}  // namespace tarvin::auth::providers
