/*
 * Runs the Telegram sign-in against a fake HTTP server on this machine. A login reads the bot from
 * /info, gets a code and an intermediate token from /login/start, shows and opens a deep link, and
 * polls /login/poll until a user arrives; run_auth_flow then reads /login/profile with the token.
 * Short head timeouts turn delayed answers into time-outs, and an injected sleeper stands in for
 * the pause between polls. The tests then compare the recorded requests, links and pauses with the
 * expected order.
 */
#include "auth/providers/telegram.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth/flow.hpp"
#include "auth/sign_in_test_support.hpp"
#include "support/fake_http_server.hpp"
#include "support/loopback_only.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/net/http.hpp"

namespace tarvin::auth::providers {
namespace {

using test::FakeHttpServer;
using test::RecordingCallbacks;
using test::ScriptedOpener;
namespace http = utils::http;
using namespace std::chrono_literals;

using Response = FakeHttpServer::Response;

constexpr std::string_view kProfile =
    R"({"uuid":"0f6b8e2d4c1a4b7e9d3c2b1a0f9e8d7c","username":"TgPlayer","extra":true})";

// The launcher's Telegram auth server. Polls are answered in turn from `polls` (the last one
// repeats); the profile accepts the tokens of `accepted`.
class TelegramServer {
 public:
  // The handlers capture this object and read its scripted fields at request time, so a test can
  // change `polls` after construction and still affect the answers.
  TelegramServer() {
    server.serve("/info", {.body = R"({"bot_username":"tarvin_bot"})"});
    server.route("POST", "/login/start", [](const FakeHttpServer::Request&) {
      // The awkward characters are deliberate test input: the quote in the token must be escaped
      // when it is sent back as JSON, while the ampersand and space in the code must reach the
      // link unchanged.
      return Response{.body = R"({"code":"c&d=1 x","intermediate_token":"it\"1","ttl":300})"};
    });
    server.route("POST", "/login/poll", [this](const FakeHttpServer::Request&) {
      // Choosing an answer and advancing the count happen under one lock, so two overlapping polls
      // cannot take the same step of the script.
      std::lock_guard lock(mutex_);
      // With three scripted answers, counts 0, 1 and 2 pick their own entry, and count 3 or higher
      // stays at index 2. The list must hold at least one answer, because at() throws on an empty
      // one.
      Response answer = polls.at(std::min(poll_count_, polls.size() - 1));
      ++poll_count_;
      return answer;
    });
    server.route("GET", "/login/profile", [this](const FakeHttpServer::Request& request) {
      std::lock_guard lock(mutex_);
      for (const std::string& token : accepted) {
        if (request.header("Authorization") == "Bearer " + token) {
          return Response{.body = std::string(kProfile)};
        }
      }
      // Reached when the bearer token matches no entry of `accepted`; this 403 is what makes a
      // stored token count as refused.
      return Response{.status = 403, .body = R"({"error":"forbidden"})"};
    });
  }

  // "GET /info", "POST /login/poll", … in arrival order.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& request : server.requests())
      out.push_back(request.method + " " + request.path);
    return out;
  }

  // Set this before the login starts: handlers read it under the mutex, but tests assign it
  // without locking.
  std::vector<Response> polls{{.body = R"({"user":{"access_token":"tg-token"}})"}};
  std::vector<std::string> accepted{"tg-token"};
  FakeHttpServer server;

 private:
  std::mutex mutex_;
  std::size_t poll_count_ = 0;
};

// Writes down each pause and returns at once.
struct RecordedPauses {
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> pauses;
  // The returned function points back to this object, which must therefore outlive the provider
  // holding it. Returning true reports a pause that ran to its end; false would end the login as
  // cancelled.
  TelegramSleeper sleeper() {
    return [this](std::chrono::milliseconds pause, std::stop_token) {
      std::lock_guard lock(mutex);
      pauses.push_back(pause);
      return true;
    };
  }
};

// A null opener is passed only by tests that do no login. Tests that leave out `sleep` either do
// no login or receive the user at the first poll, so they never come to a pause.
TGAuthProvider provider_at(std::string base, std::shared_ptr<utils::platform::LinkOpener> opener,
                           TelegramSleeper sleep = {}) {
  return TGAuthProvider(instance::TGProviderConfig{.auth_base_url = std::move(base)},
                        TelegramServices{.opener = std::move(opener), .sleep = std::move(sleep)});
}

// Counts the refresh calls of the provider it wraps.
class CountingRefreshes final : public AuthProvider {
 public:
  // Only a reference is kept, so the wrapped provider must outlive this object.
  explicit CountingRefreshes(const AuthProvider& inner) : inner_(inner) {}
  std::expected<AuthTokens, AuthProviderError> authenticate(
      const http::Client& client, std::shared_ptr<AuthUiCallbacks> callbacks,
      std::stop_token stop) const override {
    return inner_.authenticate(client, std::move(callbacks), stop);
  }
  std::expected<std::optional<AuthTokens>, AuthProviderError> refresh(
      const http::Client& client, std::string token, std::stop_token stop) const override {
    ++refreshes;
    return inner_.refresh(client, std::move(token), stop);
  }
  std::expected<UserInfo, AuthProviderError> fetch_user_info(const http::Client& client,
                                                             std::string_view token,
                                                             std::stop_token stop) const override {
    return inner_.fetch_user_info(client, token, stop);
  }
  std::optional<std::string> authlib_injector_url() const override {
    return inner_.authlib_injector_url();
  }
  // Mutable because refresh is const in the interface. It is a plain int, so read it after the
  // flow has returned.
  mutable int refreshes = 0;

 private:
  const AuthProvider& inner_;
};

// The first two polls are delayed by 2 s against a head timeout of 150 ms, so the client gives up
// on both, pauses after each and tries again. The third is answered at once and carries the user.
TEST(TelegramSignIn, SendsTheUserToTheBotAndPollsThroughTimeOuts) {
  TelegramServer service;
  // The first two polls outlast the client's wait for an answer.
  service.polls = {{.body = "{}", .delay = 2s},
                   {.body = "{}", .delay = 2s},
                   {.body = R"({"user":{"access_token":"tg-token","extra":1}})"}};
  RecordedPauses pauses;
  // A browser that cannot be opened changes nothing.
  auto opener = std::make_shared<ScriptedOpener>(ScriptedOpener::Script{}, /*fails=*/true);
  auto callbacks = std::make_shared<RecordingCallbacks>();
  TGAuthProvider provider = provider_at(service.server.base_url(), opener, pauses.sleeper());
  auto client = *http::Client::build({.response_head_timeout = 150ms});

  // No stored tokens are given, so the flow starts with the login instead of a profile check.
  auto result = run_auth_flow(provider, client, callbacks, std::nullopt, {});

  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->access_token, "tg-token");
  EXPECT_EQ(result->refresh_token, std::nullopt);
  EXPECT_EQ(result->user_info.username, "TgPlayer");
  // The profile sends the UUID as 32 hex digits without hyphens; parsing accepts that form and
  // to_string writes the hyphenated one.
  EXPECT_EQ(result->user_info.uuid.to_string(), "0f6b8e2d-4c1a-4b7e-9d3c-2b1a0f9e8d7c");
  // Neither the flow nor the provider may hold on to the callbacks once the result is there.
  EXPECT_EQ(callbacks.use_count(), 1);

  // The deep link carries the bot and the code exactly as the server sent them.
  const std::string deep_link = "https://t.me/tarvin_bot?start=c&d=1 x";
  // The prompt is shown although the opener fails, so the user still has a link to follow by hand.
  EXPECT_EQ(callbacks->prompts(), std::vector<AuthPrompt>{AuthPrompt::Link{deep_link}});
  EXPECT_EQ(opener->links(), std::vector<std::string>{deep_link});

  EXPECT_EQ(service.calls(), (std::vector<std::string>{"GET /info", "POST /login/start",
                                                       "POST /login/poll", "POST /login/poll",
                                                       "POST /login/poll", "GET /login/profile"}));
  for (const auto& request : service.server.requests()) {
    if (request.path == "/login/start") {
      // The start request is a POST with neither a body nor a content type, unlike the poll.
      EXPECT_EQ(request.body, "");
      EXPECT_EQ(request.header("Content-Type"), "");
    }
    if (request.path == "/login/poll") {
      // The intermediate token was decoded to it"1 when the start answer was read, so its quote
      // has to be escaped afresh here.
      EXPECT_EQ(request.body, R"({"intermediate_token":"it\"1"})");
      EXPECT_EQ(request.header("Content-Type"), "application/json");
    }
    if (request.path == "/login/profile") {
      EXPECT_EQ(request.header("Authorization"), "Bearer tg-token");
    }
  }
  // Three polls give two pauses: one second after each time-out and none after the answer that
  // ends the loop.
  EXPECT_EQ(pauses.pauses, (std::vector<std::chrono::milliseconds>{1s, 1s}));
}

TEST(TelegramSignIn, AStoredTokenRefusedWith403LeadsToANewLoginWithoutARefresh) {
  TelegramServer service;
  auto opener = std::make_shared<ScriptedOpener>();
  TGAuthProvider provider = provider_at(service.server.base_url(), opener);
  // Refresh sends no request, so the server's call list could not reveal it; the wrapper makes an
  // unwanted call visible.
  CountingRefreshes counting(provider);
  auto client = *http::Client::build();

  // The token `old` is not in `accepted`, so the first profile request gets 403. The full login
  // follows, and the profile is read a second time with the new token.
  auto result = run_auth_flow(counting, client, std::make_shared<RecordingCallbacks>(),
                              AuthTokens{.access_token = "old", .refresh_token = std::nullopt}, {});

  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->access_token, "tg-token");
  EXPECT_EQ(result->refresh_token, std::nullopt);
  EXPECT_EQ(counting.refreshes, 0);
  EXPECT_EQ(service.calls(),
            (std::vector<std::string>{"GET /login/profile", "GET /info", "POST /login/start",
                                      "POST /login/poll", "GET /login/profile"}));
}

TEST(TelegramSignIn, EndsAtTheFirstFailureWithoutRetrying) {
  struct Case {
    std::string name;
    std::function<void(TelegramServer&)> arrange;
    std::string cause;  // part of the whole error report
    // Set only when the server's status caused the failure; decoding errors and time-outs leave it
    // empty.
    std::optional<std::uint16_t> status;
    // Number of poll requests expected; 0 shows that the login ended before polling began.
    std::size_t polls;
  };
  const Case cases[] = {
      {"a start answer without its intermediate token",
       [](TelegramServer& s) {
         // Registering the path again takes the place of the route set up by the constructor.
         s.server.route("POST", "/login/start",
                        [](auto&) { return Response{.body = R"({"code":"c"})"}; });
       },
       "missing field `intermediate_token`", std::nullopt, 0},
      {"a code sent as a number",
       [](TelegramServer& s) {
         s.server.route("POST", "/login/start", [](auto&) {
           return Response{.body = R"({"code":5,"intermediate_token":"it"})"};
         });
       },
       "invalid type: integer `5`, expected a string", std::nullopt, 0},
      {"bot info of the wrong length",
       [](TelegramServer& s) { s.server.serve("/info", {.body = "[]"}); },
       "invalid length 0, expected struct BotInfo with 1 element", std::nullopt, 0},
      {"a poll whose user is null",
       [](TelegramServer& s) { s.polls = {{.body = R"({"user":null})"}}; },
       "expected struct LoginPollResponseUser", std::nullopt, 1},
      {"a poll answered 408", [](TelegramServer& s) { s.polls = {{.status = 408}}; }, "408", 408,
       1},
      {"a poll answered 504", [](TelegramServer& s) { s.polls = {{.status = 504}}; }, "504", 504,
       1},
      {"bot info that times out",
       [](TelegramServer& s) { s.server.serve("/info", {.body = "{}", .delay = 2s}); }, "",
       std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server, because changed routes, the poll count and the recorded
    // requests would otherwise carry over into the next one.
    TelegramServer service;
    c.arrange(service);
    RecordedPauses pauses;
    auto opener = std::make_shared<ScriptedOpener>();
    TGAuthProvider provider = provider_at(service.server.base_url(), opener, pauses.sleeper());
    auto client = *http::Client::build({.response_head_timeout = 150ms});

    auto tokens = provider.authenticate(client, std::make_shared<RecordingCallbacks>(), {});

    ASSERT_FALSE(tokens);
    EXPECT_TRUE(tokens.error().message().starts_with(
        "telegram authentication flow failed: network request failed during Telegram auth: "));
    // The decoder's wording sits deeper in the chain of causes, so it is searched for in the whole
    // report and not in the outer message.
    EXPECT_NE(utils::error_report(tokens.error()).find(c.cause), std::string::npos)
        << utils::error_report(tokens.error());
    EXPECT_EQ(tokens.error().network_status(), c.status);
    std::size_t polls = 0;
    // The comparison yields 0 or 1, so the sum counts the poll requests.
    for (const auto& call : service.calls()) polls += call == "POST /login/poll";
    EXPECT_EQ(polls, c.polls);
    // No pause means no retry. Statuses 408 and 504 end the login although they speak of
    // time-outs: only the client's own time-out during a poll is retried, and the same time-out at
    // /info is final.
    EXPECT_TRUE(pauses.pauses.empty());
  }
}

TEST(TelegramSignIn, AnErrorStatusWithTheExpectedBodyIsAcceptedBeforeThePoll) {
  TelegramServer service;
  // The status of /info is not looked at as long as the body decodes, whereas an error status on a
  // poll ends the login. The body also shows that the one-field record may arrive as an array,
  // with "tarvin_bot" in first place.
  service.server.serve("/info", {.status = 500, .body = R"(["tarvin_bot"])"});
  auto opener = std::make_shared<ScriptedOpener>();
  auto client = *http::Client::build();
  auto tokens = provider_at(service.server.base_url(), opener)
                    .authenticate(client, std::make_shared<RecordingCallbacks>(), {});
  ASSERT_TRUE(tokens) << tokens.error().message();
  EXPECT_EQ(opener->links(), std::vector<std::string>{"https://t.me/tarvin_bot?start=c&d=1 x"});
}

TEST(TelegramProvider, JoinsPathsToTheBaseAsConfigured) {
  TelegramServer service;
  auto client = *http::Client::build();
  // The base ends in a slash and the path begins with one, and neither is dropped: the request
  // goes to //login/profile. The fake server is given no such route, so the test ignores the
  // result and looks at the request alone.
  auto provider = provider_at(service.server.base_url() + "/", nullptr);
  (void)provider.fetch_user_info(client, "tg-token", {});
  ASSERT_EQ(service.server.requests().size(), 1u);
  EXPECT_EQ(service.server.requests()[0].path, "//login/profile");
  EXPECT_EQ(provider.authlib_injector_url(), service.server.base_url() + "/");
}

TEST(TelegramProvider, ReachesTheAuthServerOnlyOverHttpsOrOnThisMachine) {
  struct Case {
    std::string base;
    bool allowed;
  };
  const Case cases[] = {
      {"https://auth.example.com", true},
      {"https://auth.example.com/tg", true},
      {"http://127.0.0.1:1", true},
      {"http://127.5.6.7:1", true},
      {"http://localhost:1", true},
      {"http://[::1]:1", true},
      {"http://auth.example.com", false},
      {"http://10.0.0.1", false},
      {"http://127.0.0.1.example.com", false},
      {"ftp://auth.example.com", false},
      {"not a url", false},
      {"", false},
  };
  // A client that never reaches anything: refused bases fail before it is used, allowed ones
  // fail inside it, the public host's at its lookup, which the tests' network answers here.
  test::OutsideAttempts attempts;
  auto client = *http::Client::build({.connect_timeout = 200ms});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    auto info = provider_at(c.base, nullptr).fetch_user_info(client, "tok", {});
    ASSERT_FALSE(info);
    const auto* error = utils::find_cause<http::HttpError>(info.error());
    ASSERT_NE(error, nullptr);
    // Both sides are booleans, so this checks two directions: a refused base must give
    // InvalidRequest, and an allowed one must fail with some other kind.
    EXPECT_EQ(error->kind() == http::HttpError::Kind::InvalidRequest, !c.allowed)
        << error->message();
  }
  // Only the allowed public base was looked up; no refused one got as far.
  for (const std::string& attempt : attempts.taken()) {
    EXPECT_EQ(attempt, "DNS lookup of auth.example.com");
  }
}

TEST(TelegramProvider, ChecksTokensWithTheProfileAndNeverRenews) {
  TelegramServer service;
  service.server.route("GET", "/login/profile",
                       [](const FakeHttpServer::Request&) { return Response{.status = 401}; });
  auto client = *http::Client::build();
  auto provider = provider_at(service.server.base_url(), nullptr);

  auto refused = provider.fetch_user_info(client, "tok", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().network_status(), 401);
  // Position 0 means that the debug text begins with these words, not just that it contains them.
  EXPECT_EQ(refused.error().debug().find("Telegram(Network("), 0u);

  auto renewed = provider.refresh(client, "anything", {});
  ASSERT_TRUE(renewed);
  EXPECT_EQ(*renewed, std::nullopt);
  // The single request is the earlier profile check, so refresh answered without contacting the
  // server.
  EXPECT_EQ(service.server.requests().size(), 1u);

  AuthProviderConfig config(instance::TGProviderConfig{.auth_base_url = "https://tg.example/"});
  // The configured address comes back with its trailing slash untouched.
  EXPECT_EQ(provider_authlib_url(config, utils::Endpoints{}), "https://tg.example/");
}

TEST(TelegramProvider, AStoppedPauseEndsTheLogin) {
  TelegramServer service;
  service.polls = {{.body = "{}", .delay = 2s}};
  auto opener = std::make_shared<ScriptedOpener>();
  // The sleeper returns false, as a pause cut short by a stop request would. The first poll times
  // out after 100 ms and asks for this pause; since the last scripted answer repeats, further
  // polls would time out too, and it is the false that ends the loop.
  TGAuthProvider provider =
      provider_at(service.server.base_url(), opener,
                  [](std::chrono::milliseconds, std::stop_token) { return false; });
  auto client = *http::Client::build({.response_head_timeout = 100ms});
  auto tokens = provider.authenticate(client, std::make_shared<RecordingCallbacks>(), {});
  ASSERT_FALSE(tokens);
  // The cancellation is wrapped in the provider's own error, so it has to be looked up among the
  // causes.
  const auto* error = utils::find_cause<http::HttpError>(tokens.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind(), http::HttpError::Kind::Cancelled);
}

TEST(TelegramProvider, WritesThePollBodyCompactly) {
  EXPECT_EQ(telegram_poll_body("abc"), R"({"intermediate_token":"abc"})");
  // Quote, backslash and newline must be escaped, or the body would not be valid JSON.
  EXPECT_EQ(telegram_poll_body("a\"b\\c\n"), R"({"intermediate_token":"a\"b\\c\n"})");
  // The link is plain concatenation with no percent-encoding: the space and ampersand of the code
  // stay as they are.
  EXPECT_EQ(telegram_deep_link("bot", "a b&c"), "https://t.me/bot?start=a b&c");
}

}  // namespace
}  // namespace tarvin::auth::providers
