/*
 * Checks the Ely.by sign-in pieces: trading a code for a token, reading the account's identity
 * with that token, building the pages the browser visits, and the wording of errors. provider_at()
 * points a provider's account service at a given address, mostly that of a fake HTTP server, so
 * the code under test builds its own paths and the server records what was really sent. The last
 * two tests compare plain strings without a server. Failures are compared by variant and by text,
 * so rewording a message breaks tests here.
 */
#include "auth/providers/elyby.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "auth/providers/elyby_sign_in.hpp"
#include "support/fake_http_server.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/net/http.hpp"
#include "utils/url/url.hpp"

namespace tarvin::auth::providers {
namespace {

using test::FakeHttpServer;
namespace http = utils::http;

// Long and distinctive, so that finding it in an error text cannot be a coincidence.
constexpr std::string_view kSecret = "very-secret-value";

// `base` must parse as a URL, because the result is dereferenced at once. The default config
// carries kSecret, which the search for the secret in error texts relies on; tests about encoding
// or names pass their own config.
ElyByAuthProvider provider_at(std::string_view base,
                              instance::ElyByProviderConfig config = {
                                  .client_id = "abc", .client_secret = std::string(kSecret)}) {
  return ElyByAuthProvider(std::move(config), ElyByServices{.account = *utils::Url::parse(base)});
}

TEST(ElyByExchange, ReadsOnlyTheErrorTheTokenTypeAndTheToken) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string expected;  // the token, or the error's variant name
  };
  // The cases show the order of the checks: a refusal first, then the token type, which must be
  // exactly `Bearer`, then the token. `invalid_request` counts as a refusal with status 400 but
  // not with 200, where the absent token type is reported instead. The status alone does not
  // decide: 500 with a good body yields the token, while 200 with an empty body is a Network
  // error.
  const Case cases[] = {
      {"a good answer", 200,
       R"({"access_token":"tok","refresh_token":"r","token_type":"Bearer","expires_in":86400})",
       "tok"},
      {"invalid_request wins over a token", 400,
       R"({"error":"invalid_request","token_type":"Bearer","access_token":"tok"})", "InvalidCode"},
      {"invalid_request with status 200 is no refusal", 200, R"({"error":"invalid_request"})",
       "InvalidTokenType"},
      {"another error", 401, R"({"error":"invalid_client"})", "InvalidTokenType"},
      {"a token type in lower case", 200, R"({"token_type":"bearer","access_token":"tok"})",
       "InvalidTokenType"},
      {"a token that is a number", 200, R"({"token_type":"Bearer","access_token":5})",
       "MissingAccessToken"},
      {"no token", 200, R"({"token_type":"Bearer"})", "MissingAccessToken"},
      {"a JSON array", 200, R"(["Bearer","tok"])", "InvalidTokenType"},
      {"an empty body", 200, "", "Network"},
      {"an HTML page", 502, "<html>Bad gateway</html>", "Network"},
      {"an error status that carries a token", 500,
       R"({"token_type":"Bearer","access_token":"tok"})", "tok"},
      {"a later duplicate wins", 200,
       R"({"token_type":"Bearer","access_token":"first","access_token":"second"})", "second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server per case keeps the route of one case from answering another. The handler
    // borrows `c`, which outlives the server.
    FakeHttpServer server;
    server.route("POST", "/api/oauth2/v1/token", [&](const FakeHttpServer::Request&) {
      return FakeHttpServer::Response{.status = c.status, .body = c.body};
    });
    auto client = *http::Client::build();
    auto token = exchange_elyby_code(client, provider_at(server.base_url()),
                                     "http://localhost:1234/", "the-code", {});
    // Folds both outcomes into one string to fit one table column, so a token in the table must
    // not be spelled like a variant name.
    EXPECT_EQ(token ? *token : std::string(token.error().variant_name()), c.expected);
  }
}

// The body is compared as one string, so the order of the pairs counts as well as their values.
// Form encoding turns the spaces of `id with space` into `+` and `a&b=c` into `a%26b%3Dc`; left
// raw, the `&` would start a new pair and cut the secret to `a`.
TEST(ElyByExchange, PostsTheFiveFormPairsInOrder) {
  FakeHttpServer server;
  server.route("POST", "/api/oauth2/v1/token", [](const FakeHttpServer::Request&) {
    return FakeHttpServer::Response{.body = R"({"token_type":"Bearer","access_token":"tok"})"};
  });
  auto client = *http::Client::build();
  // With a slash at the end of the base, the path must still come out with a single leading slash,
  // not as `//api/...`.
  auto provider = provider_at(server.base_url() + "/",
                              {.client_id = "id with space", .client_secret = "a&b=c"});
  ASSERT_TRUE(exchange_elyby_code(client, provider, "http://localhost:1234/", "", {}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/oauth2/v1/token");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // An empty code is sent as it is: the token endpoint decides.
  EXPECT_EQ(requests[0].body,
            "client_id=id+with+space&client_secret=a%26b%3Dc&redirect_uri=http%3A%2F%2Flocalhost%"
            "3A1234%2F&grant_type=authorization_code&code=");
}

TEST(ElyByExchange, AnUnreachableEndpointIsANetworkFailureThatNeverShowsTheSecret) {
  auto client = *http::Client::build();
  // Nothing listens on this port, so the connection itself fails and there is no HTTP answer to
  // judge.
  auto provider = provider_at("http://127.0.0.1:" + std::to_string(test::closed_loopback_port()));
  auto token = exchange_elyby_code(client, provider, "http://localhost:1234/", "code", {});
  ASSERT_FALSE(token);
  ASSERT_TRUE(token.error().is<ElyByCodeExchangeError::Network>());
  EXPECT_TRUE(token.error().get_if<ElyByCodeExchangeError::Network>()->cause.http()->is_connect());
  EXPECT_TRUE(
      token.error().message().starts_with("network request failed while exchanging Ely.by code: "));
  // The secret is part of the request that failed, so it is looked for both in the full report and
  // in the debug text.
  EXPECT_EQ(utils::error_report(token.error()).find(kSecret), std::string::npos);
  EXPECT_EQ(token.error().debug().find(kSecret), std::string::npos);
}

TEST(ElyByAccountInfo, ChecksTheTokenAndReadsTheIdentity) {
  FakeHttpServer server;
  // Answers are handed out in this order, one per call of fetch_user_info() below, so adding or
  // moving a call shifts what the later ones get.
  server.serve_sequence(
      "/api/account/v1/info",
      {{.body =
            R"({"id":1,"uuid":"FFC8FDC95824509E8A57C99B940FB996","username":"Erick","lang":"ru"})"},
       {.status = 401, .body = R"({"name":"Unauthorized"})"},
       {.status = 503},
       {.body = R"({"uuid":"ffc8fdc9-5824-509e-8a57-c99b940fb996"})"}});
  auto client = *http::Client::build();
  auto provider = provider_at(server.base_url());

  auto info = provider.fetch_user_info(client, "tok", {});
  ASSERT_TRUE(info) << info.error().message();
  // The UUID arrives as 32 upper-case hex digits and prints in the hyphenated lower-case form.
  EXPECT_EQ(info->uuid.to_string(), "ffc8fdc9-5824-509e-8a57-c99b940fb996");
  EXPECT_EQ(info->username, "Erick");
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer tok");

  auto refused = provider.fetch_user_info(client, "tok", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().network_status(), 401);
  // The status can be read from the outer error, while the Ely.by error inside it is a plain
  // Network variant: a refused token gets no variant of its own.
  EXPECT_TRUE(refused.error().provider_error_as<ElyByAuthError>()->is<ElyByAuthError::Network>());

  auto unavailable = provider.fetch_user_info(client, "tok", {});
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().network_status(), 503);

  auto undecodable = provider.fetch_user_info(client, "tok", {});
  ASSERT_FALSE(undecodable);
  // The answer did arrive, so there is no failing status to report; its body could not be used.
  // message() stops at the decoding error, and the missing field shows up in error_report().
  EXPECT_EQ(undecodable.error().network_status(), std::nullopt);
  EXPECT_EQ(undecodable.error().message(),
            "ely.by authentication flow failed: network request failed while fetching Ely.by "
            "profile: error decoding response body");
  EXPECT_NE(utils::error_report(undecodable.error()).find("missing field `username`"),
            std::string::npos);
}

TEST(ElyByProvider, NeverRenewsAndNamesTheSiteRootAsTheAgentServer) {
  FakeHttpServer server;
  auto client = *http::Client::build();
  // Points the endpoints at the fake server, so that a renewal sent over the network would be
  // counted in requests().
  auto endpoints = utils::Endpoints::all_at(*utils::Url::parse(server.base_url()));
  AuthProviderConfig config(
      instance::ElyByProviderConfig{.client_id = "abc", .client_secret = "s"});
  std::unique_ptr<AuthProvider> provider = make_auth_provider(config, endpoints);

  auto renewed = provider->refresh(client, "anything", {});
  ASSERT_TRUE(renewed);
  // Two layers: the call succeeds, and the value inside is empty, so a caller must tell "nothing
  // renewed" from an error.
  EXPECT_EQ(*renewed, std::nullopt);
  EXPECT_EQ(server.requests().size(), 0u);
  // Stays the public address although the endpoints point at the fake server. The length pins the
  // slash at the end: 14 characters without it, 15 with it.
  EXPECT_EQ(provider->authlib_injector_url(), "https://ely.by/");
  EXPECT_EQ(provider->authlib_injector_url()->size(), 15u);
  EXPECT_EQ(provider_authlib_url(config, utils::Endpoints{}), "https://ely.by/");
  EXPECT_EQ(utils::Endpoints{}.elyby_account.href(), "https://account.ely.by/");
}

TEST(ElyByProvider, PagesAndEndpointsHangOffTheAccountService) {
  auto provider =
      provider_at("https://account.ely.by",
                  {.client_id = "abc", .client_secret = "s", .launcher_name = "Мой лаунчер"});
  EXPECT_EQ(elyby_redirect_uri(50123), "http://localhost:50123/");
  // The redirect address goes into the query unescaped, unlike in the form body of the token
  // request, while the blank between the scopes becomes `%20`.
  EXPECT_EQ(elyby_authorize_url(provider, elyby_redirect_uri(50123), "st"),
            "https://account.ely.by/oauth2/v1?client_id=abc&redirect_uri=http://localhost:50123/"
            "&response_type=code&scope=account_info%20minecraft_server_session"
            "&prompt=select_account&state=st");
  // The launcher name is put in as it is, Cyrillic letters and blank included.
  EXPECT_EQ(elyby_success_url(provider),
            "https://account.ely.by/oauth2/code/success?appName=Мой лаунчер");
  EXPECT_EQ(provider.account_url(kElyByTokenPath), "https://account.ely.by/api/oauth2/v1/token");
}

TEST(ElyByErrors, ReadAsTheirTexts) {
  using E = ElyByAuthError;
  using X = ElyByCodeExchangeError;
  auto io = utils::IoError::custom(utils::IoError::Kind::Other, "boom");
  EXPECT_EQ(E(E::RequestChannelClosed{}).message(), "request channel closed unexpectedly");
  EXPECT_EQ(E(E::AuthTimeout{}).message(), "authentication timed out");
  EXPECT_EQ(E(E::BindListener{io}).message(), "failed to bind local callback server: boom");
  EXPECT_EQ(E(E::LocalAddr{io}).message(), "failed to read local callback listener address: boom");
  EXPECT_EQ(E(E::AcceptConnection{io}).message(), "failed to accept callback connection: boom");
  EXPECT_EQ(E(E::CallbackServer{LoopbackServerError::IncompleteRequest{}}).message(),
            "callback server failed: connection closed before the request was complete");
  EXPECT_EQ(E(E::ExchangeCode{X::InvalidCode{}}).message(),
            "failed to exchange Ely.by auth code: invalid code");
  EXPECT_EQ(X(X::InvalidTokenType{}).message(), "invalid token type");
  EXPECT_EQ(X(X::MissingAccessToken{}).message(), "missing access token");
  // A failed account request passes its status up, a failed code exchange does not: the same 401
  // wrapped in ExchangeCode gives nullopt.
  EXPECT_EQ(E(E::Network{http::HttpError::status_error("https://account.ely.by/api", 401)})
                .network_status(),
            401);
  EXPECT_EQ(E(E::ExchangeCode{X::Network{http::HttpError::status_error("https://x", 401)}})
                .network_status(),
            std::nullopt);
  EXPECT_EQ(AuthProviderError::elyby(E(E::AuthTimeout{})).debug(), "ElyBy(AuthTimeout)");
  EXPECT_EQ(ElyByCallbackError(ElyByCallbackError::MissingQueryString{}).message(),
            "missing query string");
  EXPECT_EQ(
      ElyByCallbackError(ElyByCallbackError::QueryParse{utils::TextError("missing field `code`")})
          .message(),
      "failed to parse auth callback query: missing field `code`");
  EXPECT_EQ(ElyByCallbackError(ElyByCallbackError::Http{ResponseBuildError("Location")}).message(),
            "failed to build callback response: invalid header `Location`");
}

}  // namespace
}  // namespace tarvin::auth::providers
