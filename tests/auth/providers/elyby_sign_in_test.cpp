/*
 * Runs the Ely.by browser sign-in end to end against a fake account service and a scripted
 * browser. The sign-in listens on a loopback port and opens the authorize page; the script, acting
 * as the browser, visits that page or calls the port directly, and the sign-in exchanges the code
 * it receives for a token. Tests read the port and state out of the authorize URL, as these differ
 * from one sign-in to the next. The browser works on a thread of its own, so a test must join the
 * opener before it reads what the browser saw. The last tests run the sign-in itself on a second
 * thread in order to cancel it.
 */
#include "auth/providers/elyby_sign_in.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "auth/flow.hpp"
#include "auth/providers/elyby.hpp"
#include "auth/sign_in_test_support.hpp"
#include "support/eventually.hpp"
#include "support/fake_http_server.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/net/http.hpp"
#include "utils/url/url.hpp"

namespace tarvin::auth::providers {
namespace {

using test::FakeHttpServer;
using test::RawConnection;
using test::RecordingCallbacks;
using test::ScriptedOpener;
namespace http = utils::http;

// Must match the literals in the fake service's answers, and so must the UUID below.
constexpr std::string_view kToken = "ely-token";
constexpr std::string_view kPlayerUuid = "ffc8fdc9-5824-509e-8a57-c99b940fb996";

// What the authorize URL tells the browser about the running sign-in.
struct Authorize {
  std::string redirect_uri;
  std::string state;
  std::uint16_t port = 0;
};

Authorize read_authorize(const std::string& url) {
  Authorize out;
  auto parsed = utils::Url::parse(url);
  if (!parsed || !parsed->query()) return out;
  for (auto& [key, value] : utils::parse_form_urlencoded(*parsed->query())) {
    if (key == "redirect_uri") out.redirect_uri = value;
    if (key == "state") out.state = value;
  }
  if (auto redirect = utils::Url::parse(out.redirect_uri)) out.port = redirect->port().value_or(0);
  return out;
}

// What a browser got back from the loopback server.
struct BrowserView {
  std::uint16_t status = 0;
  std::string location;
  std::string body;
};

// Redirects are not followed, so that the 302 answers and their `Location` can be examined and
// each hop is made by the script.
http::Client browser_client() { return *http::Client::build({.follow_redirects = false}); }

// Empty when no HTTP answer came back at all; an error status is still an answer and is returned
// as a view.
std::optional<BrowserView> browser_get(const std::string& url) {
  auto response = browser_client().get(url);
  if (!response) return std::nullopt;
  return BrowserView{.status = response->status(),
                     .location = std::string(response->head.header("Location").value_or("")),
                     .body = response->body};
}

// The Ely.by account service: the authorize page sends the browser back with the next code of
// `codes`, the token endpoint knows "good" (and "broken", which answers HTML), the account-info
// endpoint knows the token "good" yields.
class ElyByService {
 public:
  // `codes` must not be empty, as the authorize route hands one out on every visit.
  explicit ElyByService(std::vector<std::string> codes = {"good"}) : codes_(std::move(codes)) {
    server.route("GET", "/oauth2/v1", [this](const FakeHttpServer::Request& request) {
      std::string redirect_uri;
      std::string state;
      for (auto& [key, value] : utils::parse_form_urlencoded(request.query)) {
        if (key == "redirect_uri") redirect_uri = value;
        if (key == "state") state = value;
      }
      std::string code = next_code();
      // Echoes the state it was given, as an authorization server does in OAuth. The redirect URI
      // already ends in "/", so the browser is sent to "/?code=good&state=..." on the loopback
      // port.
      return FakeHttpServer::Response{
          .status = 302,
          .headers = {{"Location", redirect_uri + "?code=" + code + "&state=" + state}}};
    });
    server.route("POST", "/api/oauth2/v1/token", [](const FakeHttpServer::Request& request) {
      std::string code;
      for (auto& [key, value] : utils::parse_form_urlencoded(request.body)) {
        if (key == "code") code = value;
      }
      if (code == "good") {
        return FakeHttpServer::Response{
            .body =
                R"({"access_token":"ely-token","refresh_token":"unused","token_type":"Bearer","expires_in":86400})",
            .content_type = "application/json"};
      }
      // Comes with the same default status as the answer to "good", so the exchange can only fail
      // on reading the body.
      if (code == "broken") return FakeHttpServer::Response{.body = "<html></html>"};
      return FakeHttpServer::Response{
          .status = 400,
          .body = R"({"error":"invalid_request","message":"Authorization code is invalid."})",
          .content_type = "application/json"};
    });
    server.route("GET", "/api/account/v1/info", [](const FakeHttpServer::Request& request) {
      // A wrong or missing token gets a 401, so a flow that reads the account proves that it sent
      // the token from the exchange.
      if (request.header("Authorization") != "Bearer ely-token") {
        return FakeHttpServer::Response{.status = 401, .body = "{}"};
      }
      return FakeHttpServer::Response{
          .body =
              R"({"id":1,"uuid":"ffc8fdc9-5824-509e-8a57-c99b940fb996","username":"ErickSkrauch","registeredAt":1470566470})",
          .content_type = "application/json"};
    });
  }

  utils::Endpoints endpoints() const {
    return utils::Endpoints::all_at(*utils::Url::parse(server.base_url()));
  }

  // Picks the code exchanges out of all recorded requests. Their number shows whether a callback's
  // code was used.
  std::vector<FakeHttpServer::Request> token_requests() const {
    std::vector<FakeHttpServer::Request> found;
    for (auto& request : server.requests()) {
      if (request.path == "/api/oauth2/v1/token") found.push_back(request);
    }
    return found;
  }

  FakeHttpServer server;

 private:
  // Hands the codes out in order and then keeps repeating the last one: {"bad", "good"} gives
  // "bad", "good", "good". The lock keeps concurrent requests from changing the list at the same
  // time.
  std::string next_code() {
    std::lock_guard lock(mutex_);
    std::string code = codes_.front();
    if (codes_.size() > 1) codes_.erase(codes_.begin());
    return code;
  }
  std::mutex mutex_;
  std::vector<std::string> codes_;
};

// The secret contains "&" and "=", which would split the form body if they were not
// percent-encoded.
instance::ElyByProviderConfig config_abc() {
  return instance::ElyByProviderConfig{.client_id = "abc", .client_secret = "s3cr&t=x"};
}

ElyByAuthProvider provider_for(const ElyByService& service,
                               std::shared_ptr<utils::platform::LinkOpener> opener,
                               instance::ElyByProviderConfig config = config_abc()) {
  return ElyByAuthProvider(
      std::move(config),
      ElyByServices{.account = service.endpoints().elyby_account, .opener = std::move(opener)});
}

// Signs in with `opener` as the browser; what the sign-in ended with, once the browser is done.
std::expected<AuthTokens, AuthProviderError> sign_in(
    const ElyByService& service, const std::shared_ptr<ScriptedOpener>& opener,
    instance::ElyByProviderConfig config = config_abc()) {
  auto client = *http::Client::build();
  auto tokens = provider_for(service, opener, std::move(config))
                    .authenticate(client, std::make_shared<RecordingCallbacks>(), {});
  // The opener's script may still be waiting for its last answer when the sign-in returns. Joining
  // it here lets callers read what the script wrote without a lock, and keeps the locals it refers
  // to alive long enough.
  opener->join();
  return tokens;
}

// A browser that lets the user sign in: it follows the authorize page to the loopback server
// and keeps what that answered.
struct FollowingBrowser {
  std::mutex mutex;
  std::vector<BrowserView> answers;
  std::string callback_url;

  // The script captures `this`, so the browser must outlive the opener's thread. `times` is the
  // number of trips through the authorize page, each of which fetches the next code.
  ScriptedOpener::Script script(int times = 1) {
    return [this, times](const std::string& url) {
      for (int i = 0; i < times; ++i) {
        auto authorize = browser_get(url);
        // Anything but a redirect gives no callback URL to follow, so the script stops there and
        // leaves `answers` short.
        if (!authorize || authorize->status != 302) return;
        auto answer = browser_get(authorize->location);
        // Taken after both requests, so the lock is not held during a wait on the network.
        std::lock_guard lock(mutex);
        callback_url = authorize->location;
        if (answer) answers.push_back(*answer);
      }
    };
  }
};

// Goes through the whole flow rather than `authenticate` alone, so the account-info request is
// covered as well.
TEST(ElyBySignIn, SignsInThroughTheBrowserAndTheFlowReadsTheAccount) {
  ElyByService service;
  FollowingBrowser browser;
  auto opener = std::make_shared<ScriptedOpener>(browser.script());
  auto callbacks = std::make_shared<RecordingCallbacks>();
  ElyByAuthProvider provider = provider_for(service, opener);
  auto client = *http::Client::build();

  auto result = run_auth_flow(provider, client, callbacks, std::nullopt, {});
  // The sign-in can end before the browser has stored its answer, and `browser.answers` is read
  // further down.
  opener->join();

  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->access_token, kToken);
  // The token endpoint did send a refresh token, "unused", but the provider drops it.
  EXPECT_EQ(result->refresh_token, std::nullopt);
  EXPECT_EQ(result->user_info.username, "ErickSkrauch");
  EXPECT_EQ(result->user_info.uuid.to_string(), kPlayerUuid);
  // The test's pointer is the only one left: neither the provider nor the finished flow keeps the
  // callbacks.
  EXPECT_EQ(callbacks.use_count(), 1);

  // The page opened is the one shown, with its query in the fixed order and a random state.
  ASSERT_EQ(opener->links().size(), 1u);
  const std::string authorize_url = opener->links().front();
  ASSERT_EQ(callbacks->prompts().size(), 1u);
  EXPECT_EQ(callbacks->prompts().front(), AuthPrompt(AuthPrompt::Link{authorize_url}));
  Authorize authorize = read_authorize(authorize_url);
  ASSERT_NE(authorize.port, 0);
  EXPECT_EQ(authorize.state.size(), 32u);
  // Compared as one string, so the order of parameters and the escaping count: the redirect URI
  // stands unescaped in the query, while the space between the two scopes is "%20".
  EXPECT_EQ(authorize_url, service.server.base_url() +
                               "/oauth2/v1?client_id=abc&redirect_uri=http://localhost:" +
                               std::to_string(authorize.port) +
                               "/&response_type=code&scope=account_info%20minecraft_server_session"
                               "&prompt=select_account&state=" +
                               authorize.state);

  // The browser was sent on to the success page with the launcher's name, unescaped.
  ASSERT_EQ(browser.answers.size(), 1u);
  EXPECT_EQ(browser.answers[0].status, 302);
  EXPECT_EQ(browser.answers[0].location,
            service.server.base_url() + "/oauth2/code/success?appName=Tarvin Launcher");
  EXPECT_EQ(browser.answers[0].body, "");

  // One exchange, its form in the fixed order, the redirect URI percent-encoded as a value.
  auto exchanges = service.token_requests();
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // Here the redirect URI is escaped, unlike in the authorize URL, and the secret "s3cr&t=x"
  // becomes "s3cr%26t%3Dx".
  EXPECT_EQ(exchanges[0].body,
            "client_id=abc&client_secret=s3cr%26t%3Dx&redirect_uri=http%3A%2F%2Flocalhost%3A" +
                std::to_string(authorize.port) + "%2F&grant_type=authorization_code&code=good");

  // The sign-in is over: its port takes no more connections.
  RawConnection late(authorize.port);
  EXPECT_FALSE(late.connected());
  // Refused, not just unconnected: the listener is closed, which a timeout would not show.
  EXPECT_TRUE(late.refused());
}

// The state ties a callback to its own sign-in, so a fixed or repeated one would let a callback
// meant for one sign-in pass in another.
TEST(ElyBySignIn, TwoSignInsDrawDifferentStates) {
  ElyByService service;
  FollowingBrowser first;
  FollowingBrowser second;
  auto first_opener = std::make_shared<ScriptedOpener>(first.script());
  auto second_opener = std::make_shared<ScriptedOpener>(second.script());
  ASSERT_TRUE(sign_in(service, first_opener));
  ASSERT_TRUE(sign_in(service, second_opener));
  EXPECT_NE(read_authorize(first_opener->links().at(0)).state,
            read_authorize(second_opener->links().at(0)).state);
}

TEST(ElyBySignIn, AnInvalidCodeLeavesTheSignInWaitingForTheNextCallback) {
  ElyByService service({"bad", "good"});
  FollowingBrowser browser;
  // The user goes through the authorize page a second time after the first code failed.
  auto tokens = sign_in(service, std::make_shared<ScriptedOpener>(browser.script(2)));

  // The service turned down "bad" with a 400, which is not the end: the same sign-in keeps
  // listening and accepts "good" on the second trip.
  ASSERT_TRUE(tokens) << tokens.error().message();
  EXPECT_EQ(tokens->access_token, kToken);
  EXPECT_EQ(tokens->refresh_token, std::nullopt);
  ASSERT_EQ(browser.answers.size(), 2u);
  EXPECT_EQ(browser.answers[0].status, 400);
  EXPECT_EQ(browser.answers[0].body, "Invalid code");
  EXPECT_EQ(browser.answers[1].status, 302);
  // One exchange for each code, so the rejected code was really tried and was not tried again.
  EXPECT_EQ(service.token_requests().size(), 2u);
}

TEST(ElyBySignIn, ACallbackWithAnotherStateIsRefusedWithoutUsingItsCode) {
  ElyByService service;
  std::vector<std::string> forged_answers;
  FollowingBrowser browser;
  auto follow = browser.script();
  auto opener = std::make_shared<ScriptedOpener>([&](const std::string& url) {
    Authorize authorize = read_authorize(url);
    std::string base = "GET /?code=good";
    // A foreign state, no state, and the right state given twice. The last is refused too: a
    // repeated parameter does not count as a match even when both values are correct.
    const std::string queries[] = {"&state=0123456789abcdef0123456789abcdef", "",
                                   "&state=" + authorize.state + "&state=" + authorize.state};
    for (const std::string& query : queries) {
      forged_answers.push_back(test::raw_exchange(
          authorize.port, base + query + " HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    }
    // The honest callback comes after the forged ones, on the same port and with the same state,
    // and shows that they did not end the sign-in.
    follow(url);
  });

  auto tokens = sign_in(service, opener);

  ASSERT_TRUE(tokens) << tokens.error().message();
  EXPECT_EQ(tokens->access_token, kToken);
  ASSERT_EQ(forged_answers.size(), 3u);
  for (const std::string& answer : forged_answers) {
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer;
    // The body follows the blank line directly, so this pins the whole body and not just a part of
    // it.
    EXPECT_TRUE(answer.ends_with("\r\n\r\nInvalid state")) << answer;
  }
  // Only the callback that carried the sign-in's own state was exchanged.
  EXPECT_EQ(service.token_requests().size(), 1u);
}

// One browser action against the loopback port and what the sign-in must end with.
struct FailingCallback {
  std::string name;
  // Acts on the loopback port with the sign-in's state; answers what the browser saw.
  std::function<std::string(std::uint16_t port, const std::string& state)> act;
  // The expected variant's name. Comparing names lets one table cover variants of different types.
  std::string_view error;    // the ElyByAuthError variant
  std::string answer_start;  // "" for a connection closed without an answer
  instance::ElyByProviderConfig config = config_abc();
};

// Sent as raw bytes, because the HTTP client could not show the exact answer or tell a connection
// closed without one.
std::string get(std::uint16_t port, const std::string& target) {
  return test::raw_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
}

// In contrast to a bad code or a wrong state, these callbacks are final. Most get no answer, the
// connection being closed; the unreadable request gets a 400 and the failed exchange a 500. A
// connection without any request counts as `RequestChannelClosed`, not as a server failure.
TEST(ElyBySignIn, CallbacksThatEndTheSignIn) {
  instance::ElyByProviderConfig control_name = config_abc();
  // A control character cannot stand in a header value, so the redirect to the success page cannot
  // be built although the code is good. The escape ends before "L", which is no hexadecimal digit;
  // a letter from A to F there would become part of it.
  control_name.launcher_name = "Tarvin\x01Launcher";
  const FailingCallback cases[] = {
      {"an icon request without a query",
       [](auto port, auto&) { return get(port, "/favicon.ico"); }, "CallbackServer", ""},
      {"the authorize page's refusal without a code",
       [](auto port, auto& state) { return get(port, "/?error=access_denied&state=" + state); },
       "CallbackServer", ""},
      {"a code given twice",
       [](auto port, auto& state) { return get(port, "/?code=good&code=good&state=" + state); },
       "CallbackServer", ""},
      {"a success page that is no header value",
       [](auto port, auto& state) { return get(port, "/?code=good&state=" + state); },
       "CallbackServer", "", control_name},
      {"a request the server cannot read",
       [](auto port, auto&) { return test::raw_exchange(port, "NOT HTTP\r\n\r\n"); },
       "CallbackServer", "HTTP/1.1 400 Bad Request\r\n"},
      {"a token answer that is not JSON",
       [](auto port, auto& state) { return get(port, "/?code=broken&state=" + state); },
       "ExchangeCode", "HTTP/1.1 500 Internal Server Error\r\n"},
      {"a connection opened and closed without a request",
       [](auto port, auto&) {
         // Connects and sends nothing; leaving the lambda destroys the connection and closes it.
         RawConnection connection(port);
         return std::string();
       },
       "RequestChannelClosed", ""},
  };
  for (const FailingCallback& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each case, so requests and codes from one do not reach the next.
    ElyByService service;
    std::string answer;
    auto opener = std::make_shared<ScriptedOpener>([&](const std::string& url) {
      Authorize authorize = read_authorize(url);
      // Written on the browser's thread. `sign_in` joins that thread before it returns, so the
      // checks below see the final value.
      answer = c.act(authorize.port, authorize.state);
    });

    auto tokens = sign_in(service, opener, c.config);

    ASSERT_FALSE(tokens);
    const auto* error = tokens.error().provider_error_as<ElyByAuthError>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->variant_name(), c.error);
    // Every string starts with "", so an expected silence needs a comparison of its own.
    if (c.answer_start.empty()) {
      EXPECT_EQ(answer, "");
    } else {
      EXPECT_TRUE(answer.starts_with(c.answer_start)) << answer;
    }
  }
}

// Each layer puts its own text before that of its cause, so the message names the provider, the
// failing part and the reason.
TEST(ElyBySignIn, FailuresReadAsTheirWholeChain) {
  ElyByService service;
  auto opener = std::make_shared<ScriptedOpener>(
      [](const std::string& url) { get(read_authorize(url).port, "/favicon.ico"); });
  auto tokens = sign_in(service, opener);
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error().message(),
            "ely.by authentication flow failed: callback server failed: request handler failed: "
            "missing query string");
  // The failure lies in the local callback server, not in an HTTP answer, so there is no status
  // that the flow could take for a refused token.
  EXPECT_EQ(tokens.error().network_status(), std::nullopt);
}

TEST(ElyBySignIn, WithoutACallbackTheSignInTimesOutAndTheBrowserFailingChangesNothing) {
  ElyByService service;
  // This opener reports a failure and runs no script, so no callback will ever come.
  auto opener = std::make_shared<ScriptedOpener>(ScriptedOpener::Script{}, /*fails=*/true);
  auto callbacks = std::make_shared<RecordingCallbacks>();
  ElyByAuthProvider provider(config_abc(),
                             ElyByServices{.account = service.endpoints().elyby_account,
                                           .opener = opener,
                                           .callback_wait = std::chrono::milliseconds(30)});
  auto client = *http::Client::build();

  auto tokens = provider.authenticate(client, callbacks, {});

  ASSERT_FALSE(tokens);
  // The error is the timeout, not the opener's failure: a browser that does not open leaves the
  // sign-in waiting, because the link is also shown to the user.
  EXPECT_EQ(tokens.error().message(),
            "ely.by authentication flow failed: authentication timed out");
  ASSERT_EQ(callbacks->prompts().size(), 1u);
  EXPECT_EQ(callbacks->prompts()[0].url(), opener->links().at(0));
}

// A sign-in on a thread of its own, waiting for the browser's callback.
class WaitingSignIn {
 public:
  // The loopback port the sign-in listens on, once it shows its prompt; 0 when it shows none.
  std::uint16_t port() {
    // Blocks until the prompt arrives from the sign-in's thread. The prompt's URL names the port,
    // so there is no other way for the test to learn it.
    auto prompt = callbacks_->wait_for_prompt();
    return prompt ? read_authorize(prompt->url()).port : 0;
  }
  // Cancels the sign-in and waits for its end; what it ended with.
  std::expected<AuthTokens, AuthProviderError> cancel() {
    // The join has to come before the read: `result_` is written on the other thread and is set
    // once that thread has ended. Call this once, as it moves the result out and the thread cannot
    // be joined twice.
    sign_in_.request_stop();
    sign_in_.join();
    return std::move(*result_);
  }
  const ElyByService& service() const { return service_; }

 private:
  ElyByService service_;
  std::shared_ptr<ScriptedOpener> opener_ = std::make_shared<ScriptedOpener>();
  std::shared_ptr<RecordingCallbacks> callbacks_ = std::make_shared<RecordingCallbacks>();
  ElyByAuthProvider provider_ = provider_for(service_, opener_);
  http::Client client_ = *http::Client::build();
  std::optional<std::expected<AuthTokens, AuthProviderError>> result_;
  // Declared last on purpose: the thread starts while the object is being built and uses the
  // members above, which must exist by then. On destruction it goes first, and `std::jthread`
  // requests a stop and joins, so a test that leaves early on a failed assertion does not pull the
  // members away from a running sign-in.
  std::jthread sign_in_{[this](std::stop_token stop) {
    result_ = provider_.authenticate(client_, callbacks_, stop);
  }};
};

TEST(ElyBySignIn, CancellingWhileWaitingClosesThePort) {
  WaitingSignIn sign_in;
  const std::uint16_t port = sign_in.port();
  ASSERT_NE(port, 0);

  auto result = sign_in.cancel();

  ASSERT_FALSE(result);
  // The text names the accept step, which shows that the stop reached the sign-in while it was
  // waiting for a connection.
  EXPECT_EQ(result.error().message(),
            "ely.by authentication flow failed: failed to accept callback connection: the sign-in "
            "was cancelled");
  RawConnection late(port);
  EXPECT_FALSE(late.connected());
  EXPECT_TRUE(late.refused());
}

TEST(ElyBySignIn, CancellingWhileAConnectionIsServedEndsTheSignIn) {
  WaitingSignIn sign_in;
  const std::uint16_t port = sign_in.port();
  ASSERT_NE(port, 0);
  // A browser that sent half a request and went quiet, its connection taken by the sign-in.
  RawConnection stalled(port);
  // The blank line that ends the headers is missing, so the server has to go on reading.
  stalled.send("GET /?code=good HTTP/1.1\r\n");
  // Without this wait the stop could arrive before the connection was taken, and the sign-in would
  // end with the accept error of the test above.
  ASSERT_TRUE(test::eventually([&] { return test::accepted(port, stalled.local_port()); }));

  auto result = sign_in.cancel();

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "ely.by authentication flow failed: callback server failed: failed to read the "
            "request: the wait was stopped");
  // The stalled connection was dropped unanswered with the listener.
  EXPECT_EQ(stalled.read_all(), "");
  RawConnection late(port);
  EXPECT_TRUE(late.refused());
  // The half request did carry "code=good", but an unfinished request must not lead to an
  // exchange.
  EXPECT_TRUE(sign_in.service().token_requests().empty());
}

}  // namespace
}  // namespace tarvin::auth::providers
