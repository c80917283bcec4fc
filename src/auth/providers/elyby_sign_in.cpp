/*
 * Runs a browser sign-in by authorization code: it binds a loopback listener, builds the authorize
 * link from the bound port and a random state, then accepts connections until one yields a token
 * or a final failure. Each connection gets its own outcome channel and handler context.
 * serve_connection calls handle_elyby_callback in the same thread, and that handler both picks the
 * browser's answer and sends the outcome elyby_login reads afterwards. The state and redirect URI
 * are made once, before the loop, so a later callback is held to the same values the link carried.
 */
#include "auth/providers/elyby_sign_in.hpp"

#include <array>
#include <cstdint>
#include <random>
#include <utility>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "utils/platform/loopback_socket.hpp"
#include "utils/url/url.hpp"

namespace tarvin::auth::providers {
namespace {

namespace http = utils::http;
using utils::platform::AcceptEnd;
using utils::platform::LoopbackClock;
using utils::platform::LoopbackListener;
using Outcome = ElyByCallbackOutcome;

// 128 random bits; two digits for each byte give the 32 digits of the state.
constexpr std::size_t kStateBytes = 16;

// 32 hexadecimal digits from the system's cryptographic generator.
std::string random_state() {
  std::array<unsigned char, kStateBytes> bytes{};
  // RAND_bytes reports success only as 1, so any other result means the buffer must not be used as
  // it is.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // OpenSSL fails only without an entropy source; the standard device still reads the
    // kernel's generator.
    std::random_device device;
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  std::string text;
  // The zero padding keeps the length fixed: byte 10 becomes "0a", not "a". Hexadecimal digits
  // also need no escaping in the authorize URL.
  for (unsigned char byte : bytes) fmt::format_to(std::back_inserter(text), "{:02x}", byte);
  return text;
}

// Compared in constant time: the state is a secret of the running sign-in.
bool same_state(std::string_view given, std::string_view expected) {
  // The sizes must match first, because CRYPTO_memcmp reads given.size() bytes from both sides and
  // would run past a shorter expected text.
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// The value of a key that occurs exactly once; none when it is absent or repeated.
std::optional<std::string_view> single_value(const utils::FormPairs& pairs, std::string_view key) {
  // The result is a view, not a copy, so the text behind the pairs must outlive it.
  std::optional<std::string_view> found;
  for (const auto& [name, value] : pairs) {
    if (name != key) continue;
    if (found) return std::nullopt;
    found = value;
  }
  return found;
}

// Unlike single_value this tells absent from repeated, because the text ends up in the QueryParse
// error: "state=x" gives the missing-field message, "code=a&code=b" the duplicate one. A code that
// is present but empty is accepted here.
std::expected<std::string, utils::TextError> callback_code(const utils::FormPairs& pairs) {
  std::optional<std::string> code;
  for (const auto& [name, value] : pairs) {
    if (name != "code") continue;
    if (code) return std::unexpected(utils::TextError("duplicate field `code`"));
    code = value;
  }
  if (!code) return std::unexpected(utils::TextError("missing field `code`"));
  return std::move(*code);
}

std::unexpected<ElyByAuthError> fail(ElyByAuthError error) {
  return std::unexpected(std::move(error));
}

}  // namespace

std::string elyby_redirect_uri(std::uint16_t port) {
  return fmt::format("http://localhost:{}/", port);
}

std::string elyby_authorize_url(const ElyByAuthProvider& provider, std::string_view redirect_uri,
                                std::string_view state) {
  // Nothing is escaped by the formatting, so the space between the two scopes is already written
  // as %20.
  return fmt::format(
      "{}?client_id={}&redirect_uri={}&response_type=code"
      "&scope=account_info%20minecraft_server_session&prompt=select_account&state={}",
      provider.account_url(kElyByAuthorizePath), provider.config().client_id, redirect_uri, state);
}

std::string elyby_success_url(const ElyByAuthProvider& provider) {
  return fmt::format("{}?appName={}", provider.account_url(kElyBySuccessPath),
                     provider.config().launcher_name);
}

// Each path that returns a response has sent exactly one outcome first, and each path that returns
// an error has sent none. elyby_login relies on this when it looks into the channel after serving.
std::expected<CallbackResponse, ElyByCallbackError> handle_elyby_callback(
    const CallbackRequest& request, const ElyByHandlerContext& context, std::stop_token stop) {
  using Error = ElyByCallbackError;
  std::optional<std::string_view> query = request.query();
  if (!query) return std::unexpected(Error(Error::MissingQueryString{}));
  utils::FormPairs pairs = utils::parse_form_urlencoded(*query);
  auto code = callback_code(pairs);
  if (!code) return std::unexpected(Error(Error::QueryParse{std::move(code).error()}));

  std::optional<std::string_view> state = single_value(pairs, "state");
  // A missing or repeated state counts as a mismatch, so single_value's empty result takes the
  // same path as a wrong value.
  if (!state || !same_state(*state, context.state)) {
    context.outcome.send(Outcome{Outcome::StateMismatch{}});
    return CallbackResponse::text(400, "Invalid state");
  }

  // Runs while the browser is still waiting for its answer; the stop token goes along so that a
  // cancelled sign-in can end the exchange too.
  auto token = exchange_elyby_code(context.client, context.provider, context.redirect_uri, *code,
                                   std::move(stop));
  if (!token) {
    // Of the exchange errors only this one keeps the sign-in running. The others travel inside
    // Failed and end it, while the browser sees just a general 500 text.
    if (token.error().is<ElyByCodeExchangeError::InvalidCode>()) {
      context.outcome.send(Outcome{Outcome::InvalidCode{}});
      return CallbackResponse::text(400, "Invalid code");
    }
    context.outcome.send(
        Outcome{Outcome::Failed{ElyByAuthError::ExchangeCode{std::move(token).error()}}});
    return CallbackResponse::text(500, "Internal server error");
  }

  // Built before the token is sent: if the Location value is refused, the error return must leave
  // the channel without an outcome.
  auto response =
      CallbackResponse::build(302, {{"Location", elyby_success_url(context.provider)}}, "");
  if (!response) return std::unexpected(Error(Error::Http{std::move(response).error()}));
  context.outcome.send(Outcome{Outcome::Token{std::move(*token)}});
  return std::move(*response);
}

std::expected<AuthTokens, ElyByAuthError> elyby_login(const ElyByAuthProvider& provider,
                                                      const http::Client& client,
                                                      std::shared_ptr<AuthUiCallbacks> callbacks,
                                                      std::stop_token stop) {
  using Error = ElyByAuthError;
  auto listener = LoopbackListener::bind();
  if (!listener) return fail(Error::BindListener{std::move(listener).error()});
  // The port is known only once the listener is bound, so the redirect URI and the link have to be
  // made after this.
  auto port = listener->local_port();
  if (!port) return fail(Error::LocalAddr{std::move(port).error()});

  const std::string redirect_uri = elyby_redirect_uri(*port);
  const std::string state = random_state();
  const std::string authorize_url = elyby_authorize_url(provider, redirect_uri, state);
  // A browser that cannot be opened changes nothing: the prompt carries the same link.
  if (provider.services().opener) (void)provider.services().opener->open_link(authorize_url);
  if (callbacks) callbacks->show_auth_prompt(AuthPrompt::Link{authorize_url});
  callbacks.reset();

  for (;;) {
    // The deadline is computed anew on each pass, so a refused callback does not use up the time
    // left for the next one.
    auto connection =
        listener->accept(LoopbackClock::now() + provider.services().callback_wait, stop);
    if (!connection) {
      if (const auto* io = std::get_if<utils::IoError>(&connection.error())) {
        return fail(Error::AcceptConnection{*io});
      }
      if (std::get<AcceptEnd>(connection.error()) == AcceptEnd::TimedOut) {
        return fail(Error::AuthTimeout{});
      }
      // What remains after an I/O error and a time-out is a stop request, which is reported as an
      // interrupted accept.
      return fail(Error::AcceptConnection{
          utils::IoError::custom(utils::IoError::Kind::Interrupted, "the sign-in was cancelled")});
    }

    // A new channel for each connection keeps an outcome from being mistaken for that of an
    // earlier callback.
    auto [sender, outcomes] = utils::runtime::channel<Outcome>();
    std::expected<void, LoopbackServerError> served;
    {
      // The context owns the connection's one sender, so its outcome channel reads as closed
      // once the connection has been served.
      ElyByHandlerContext context{.client = client,
                                  .provider = provider,
                                  .redirect_uri = redirect_uri,
                                  .state = state,
                                  .outcome = std::move(sender)};
      // The handler captures the context by reference, which holds because serve_connection calls
      // it before returning and does not keep it.
      served = serve_connection(
          std::move(*connection),
          [&](const CallbackRequest& request) -> std::expected<CallbackResponse, utils::AnyError> {
            auto response = handle_elyby_callback(request, context, stop);
            if (!response) return std::unexpected(utils::AnyError(std::move(response).error()));
            return std::move(*response);
          },
          stop);
    }
    // Checked before the channel is read, so a serving failure ends the sign-in whatever the
    // handler has sent.
    if (!served) return fail(Error::CallbackServer{std::move(served).error()});

    // No waiting is needed: the handler ran in this thread, so its outcome is already queued or
    // will not come.
    auto outcome = outcomes.try_recv();
    if (!outcome) return fail(Error::RequestChannelClosed{});
    if (auto* token = std::get_if<Outcome::Token>(&outcome->value)) {
      return AuthTokens{.access_token = std::move(token->access_token),
                        .refresh_token = std::nullopt};
    }
    if (auto* failed = std::get_if<Outcome::Failed>(&outcome->value)) {
      return fail(std::move(failed->error));
    }
    // InvalidCode or StateMismatch: wait for the next callback, with a fresh wait.
  }
}

}  // namespace tarvin::auth::providers
