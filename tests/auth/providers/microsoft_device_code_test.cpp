/*
 * Runs the device code sign-in against fake Microsoft services: it asks for a code, shows it to
 * the user, polls the token endpoint, then trades the Microsoft token for a Minecraft one through
 * the user, XSTS and login steps. Tests script the answers first, then call the fixture's
 * sign_in(), which hands its members to sign_in_with_device_code(). Afterwards they read the
 * recordings: sleeps from the clock, pages from the opener, events from the callbacks and requests
 * from the services. Waits pass on a virtual clock, so exact lists of seconds can be compared.
 */
#include "auth/providers/microsoft_device_code.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/microsoft_fakes.hpp"
#include "utils/net/http.hpp"

namespace tarvin::auth::providers {
namespace {

using namespace test_fakes;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// GoogleTest builds a new fixture for each TEST_F, so recordings do not carry over between tests.
// Within one test they can, which matters to those that loop over cases.
class DeviceCodeSignInTest : public ::testing::Test {
 protected:
  // Takes the clock and opener as they are at the moment of the call, so a test can swap them
  // beforehand. The empty stop token can never ask for a stop.
  std::expected<AuthTokens, MicrosoftAuthError> sign_in() {
    DeviceCodeSignIn settings{
        .endpoints = services.endpoints(), .oauth = {}, .clock = clock, .opener = opener};
    return sign_in_with_device_code(client, callbacks, settings, {});
  }
  // Answers of the token endpoint, in turn.
  void poll_answers(std::vector<Response> answers) {
    // The last answer is repeated once the list runs out: the time-out test scripts a single one
    // and polls 61 times.
    services.script("POST", kTokenPath, std::move(answers));
  }
  std::size_t polls() const { return services.requests_to(kTokenPath).size(); }

  FakeMicrosoftServices services;
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  RecordingCallbacks callbacks;
  utils::http::Client client = *utils::http::Client::build();
};

TEST_F(DeviceCodeSignInTest, ShowsTheCodeThenPollsUntilApproved) {
  // The first poll comes without a wait, so four answers make three sleeps. Both pending answers
  // are followed by the current wait of 5 s, and slow_down raises it by 5 s to 10 s before the
  // next poll.
  poll_answers({oauth_error("authorization_pending"), oauth_error("authorization_pending"),
                oauth_error("slow_down"), token_answer("ms-access-1", "ms-refresh-1")});
  auto tokens = sign_in();
  ASSERT_TRUE(tokens) << tokens.error().message();
  // The pair is mixed: the access token is the Minecraft one from the end of the chain, the
  // refresh token the Microsoft one from the token endpoint.
  EXPECT_EQ(tokens->access_token, "mc-access-1");
  EXPECT_EQ(tokens->refresh_token, "ms-refresh-1");

  const std::string url = "https://www.microsoft.com/link?otc=HXKQ7F2M";
  EXPECT_THAT(opener->opened(), ElementsAre(url));
  EXPECT_THAT(callbacks.events(),
              ElementsAre(fmt::format(R"(show LinkCode {{ url: "{}", code: "HXKQ7F2M" }})", url),
                          "finish"));
  EXPECT_THAT(clock->sleeps(), ElementsAre(5s, 5s, 10s));
  EXPECT_EQ(polls(), 4u);
  // Ties the two halves together: the token from the last poll is what the first step of the chain
  // sends.
  EXPECT_THAT(services.requests_to(kUserAuthPath).at(0).body,
              HasSubstr(R"("RpsTicket":"ms-access-1")"));
  EXPECT_THAT(services.paths(), ElementsAre(kDevicePath, kTokenPath, kTokenPath, kTokenPath,
                                            kTokenPath, kUserAuthPath, kXstsPath, kLoginPath));
}

TEST_F(DeviceCodeSignInTest, WaitsFollowTheAnswers) {
  struct Case {
    std::string name;
    std::string device_extra;  // members added to the device answer
    std::vector<Response> polls;
    std::vector<std::chrono::seconds> sleeps;
  };
  const Response pending = oauth_error("authorization_pending");
  const Response slow = oauth_error("slow_down");
  // The body would be a token, but the connection is cut before it is delivered, so the poll
  // counts as unanswered, not as approved or refused.
  const Response cut = Response{.body = "{\"access_token\":\"x\"}", .cut_after = 0};
  const Response approved = token_answer("ms-access-1", "ms-refresh-1");
  // slow_down adds 5 s for good: 5 becomes 10, then 15, and a pending answer leaves it there. A
  // missing answer doubles the wait up to 10 s: 3 becomes 6, then 12 is cut to 10. The same cap
  // lowers an interval of 15, as 30 is cut to 10 too. An interval of 0 is raised to 1, without
  // which doubling would stay at 0: 1, 2, 4.
  const std::vector<Case> cases = {
      {"no interval: 5 s", "", {pending, pending, approved}, {5s, 5s}},
      {"interval 3", R"(,"interval":3)", {pending, pending, approved}, {3s, 3s}},
      {"two slow-downs, then pending keeps the wait",
       "",
       {slow, slow, pending, pending, approved},
       {10s, 15s, 15s, 15s}},
      {"no answer doubles the wait", "", {cut, pending, approved}, {10s, 10s}},
      {"no answer caps the wait at 10 s",
       R"(,"interval":15)",
       {cut, pending, approved},
       {10s, 10s}},
      {"no answer from 3 s", R"(,"interval":3)", {cut, cut, cut, approved}, {6s, 10s, 10s}},
      {"interval 0 waits a second, and backs off from there",
       R"(,"interval":0)",
       {pending, cut, cut, approved},
       {1s, 2s, 4s}},
      {"first poll approved", "", {approved}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The standard answers go in first and the case's own scripts after them, so that the case's
    // device and token answers are the ones in force.
    services.answer_everything();
    // A new clock per case, or sleeps() would still hold the waits of the cases before.
    clock = std::make_shared<VirtualClock>();
    services.script("POST", kDevicePath, {device_answer(c.device_extra)});
    poll_answers(c.polls);
    auto tokens = sign_in();
    ASSERT_TRUE(tokens) << tokens.error().message();
    EXPECT_THAT(clock->sleeps(), ElementsAreArray(c.sleeps));
  }
}

TEST_F(DeviceCodeSignInTest, PendingForeverTimesOutAfterThePollingWindow) {
  // The code itself would live for 900 s, so it is the polling window and not the code's expiry
  // that ends this run.
  services.script("POST", kDevicePath, {device_answer(R"(,"interval":5)")});  // expires_in 900
  poll_answers({oauth_error("authorization_pending")});
  auto tokens = sign_in();
  ASSERT_FALSE(tokens);
  EXPECT_TRUE(tokens.error().is<MicrosoftAuthError::AuthTimeout>());
  EXPECT_EQ(tokens.error().message(), "authentication timed out");
  // Polls at 0, 5, ..., 300 s; the look at 305 s ends it.
  EXPECT_EQ(polls(), 61u);
  // As many sleeps as polls, because the 61st sleep leads from 300 s to 305 s, where no poll
  // follows.
  EXPECT_EQ(clock->sleeps().size(), 61u);
  // The prompt stays for the caller to end.
  EXPECT_EQ(callbacks.events().size(), 1u);
  EXPECT_EQ(services.requests_to(kUserAuthPath).size(), 0u);
}

TEST_F(DeviceCodeSignInTest, EndsOfPolling) {
  struct Case {
    std::string name;
    Response answer;
    std::string text;
  };
  // These answers end the sign-in at the first poll. expired_token is reported as a time-out, not
  // as an exchange failure. A description follows the error code when the server sends one, here
  // `access_denied (test)` from oauth_error(). The text/html case carries a well-formed JSON body,
  // so it is the content type that rejects it.
  const std::vector<Case> cases = {
      {"expired code", oauth_error("expired_token"), "authentication timed out"},
      {"denied with description", oauth_error("access_denied"),
       "OAuth token exchange failed: Server returned error response: access_denied: "
       "access_denied (test)"},
      {"denied without description", json_answer(R"({"error":"access_denied"})", 400),
       "OAuth token exchange failed: Server returned error response: access_denied"},
      {"unknown code", json_answer(R"({"error":"bad_verification_code"})", 400),
       "OAuth token exchange failed: Server returned error response: bad_verification_code"},
      {"error answer that does not parse", json_answer("{\"error\":", 400),
       "OAuth token exchange failed: Failed to parse server response"},
      {"empty error answer", json_answer("", 400),
       "OAuth token exchange failed: Other error: server returned empty error response"},
      {"token of another type",
       Response{.body = R"({"access_token":"a","token_type":"bearer"})",
                .content_type = "text/html"},
       "OAuth token exchange failed: Other error: unexpected response Content-Type: "
       "\"text/html\", should be `application/json`"},
      {"empty token answer", json_answer(""),
       "OAuth token exchange failed: Other error: server returned empty response body"},
      {"token answer without its type", json_answer(R"({"access_token":"a"})"),
       "OAuth token exchange failed: Failed to parse server response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services.answer_everything();
    // Taken per case, so that polls recorded for earlier cases do not count.
    std::size_t before = polls();
    poll_answers({c.answer});
    auto tokens = sign_in();
    ASSERT_FALSE(tokens);
    EXPECT_EQ(tokens.error().message(), c.text);
    EXPECT_EQ(polls(), before + 1);  // ends at once
    EXPECT_EQ(tokens.error().source(), nullptr);
  }
  // The cases share one clock, so a single empty list covers them: no wait is spent once an answer
  // has ended polling.
  EXPECT_TRUE(clock->sleeps().empty());
  EXPECT_EQ(services.requests_to(kUserAuthPath).size(), 0u);
}

TEST_F(DeviceCodeSignInTest, DeviceCodeRequestFailuresComeBeforeBrowserAndPrompt) {
  struct Case {
    std::string name;
    Response answer;
    std::string text;
  };
  // `microsoft.com/link` has no scheme, so the whole device answer is refused as unparsable and
  // the address does not reach the browser.
  const std::vector<Case> cases = {
      {"verification URI not absolute",
       json_answer(
           R"({"device_code":"d","user_code":"C","verification_uri":"microsoft.com/link","expires_in":900})"),
       "OAuth device code request failed: Failed to parse server response"},
      {"client refused",
       json_answer(R"({"error":"invalid_client","error_description":"no such client"})", 400),
       "OAuth device code request failed: Server returned error response: invalid_client: no such "
       "client"},
      {"empty answer", json_answer(""),
       "OAuth device code request failed: Other error: server returned empty response body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services.script("POST", kDevicePath, {c.answer});
    auto tokens = sign_in();
    ASSERT_FALSE(tokens);
    EXPECT_TRUE(tokens.error().is<MicrosoftAuthError::DeviceCodeRequest>());
    EXPECT_EQ(tokens.error().message(), c.text);
  }
  // Checked once after the loop, as these recordings add up over the cases.
  EXPECT_TRUE(opener->opened().empty());
  EXPECT_TRUE(callbacks.events().empty());
  EXPECT_EQ(polls(), 0u);
}

// Stands outside the fixture because it needs no fake services: the endpoints point at a port
// where nothing listens. The opener can be null here, since the sign-in fails before the browser
// step.
TEST(DeviceCodeSignInOffline, UnreachableServiceIsARequestFailure) {
  auto clock = std::make_shared<VirtualClock>();
  RecordingCallbacks callbacks;
  auto client = *utils::http::Client::build();
  DeviceCodeSignIn settings{.endpoints = utils::Endpoints::all_at(*utils::Url::parse(
                                fmt::format("http://127.0.0.1:{}", test::closed_loopback_port()))),
                            .oauth = {},
                            .clock = clock,
                            .opener = nullptr};
  auto tokens = sign_in_with_device_code(client, callbacks, settings, {});
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error().message(), "OAuth device code request failed: Request failed");
}

TEST_F(DeviceCodeSignInTest, BrowserThatCannotStartLeavesThePrompt) {
  // Set before sign_in(), which copies the pointer into the settings. The opener records the
  // attempt even when it fails, and the sign-in goes on, because the prompt still gives the user
  // the link and the code.
  opener = std::make_shared<RecordingOpener>(/*fails=*/true);
  auto tokens = sign_in();
  ASSERT_TRUE(tokens) << tokens.error().message();
  EXPECT_EQ(opener->opened().size(), 1u);
  ASSERT_EQ(callbacks.prompts().size(), 1u);
  EXPECT_EQ(callbacks.prompts()[0],
            AuthPrompt(AuthPrompt::LinkCode{.url = "https://www.microsoft.com/link?otc=HXKQ7F2M",
                                            .code = "HXKQ7F2M"}));
}

TEST_F(DeviceCodeSignInTest, MissingRefreshTokenIsReportedAfterTheChain) {
  // Without a refresh token the chain still runs to its end, as the one login request shows, and
  // the error comes after it.
  poll_answers({token_answer("ms-access-1", std::nullopt)});
  auto tokens = sign_in();
  ASSERT_FALSE(tokens);
  EXPECT_TRUE(tokens.error().is<MicrosoftAuthError::MissingRefreshToken>());
  EXPECT_EQ(tokens.error().message(), "microsoft token response did not include refresh token");
  EXPECT_EQ(services.requests_to(kLoginPath).size(), 1u);
  EXPECT_THAT(callbacks.events().back(), "finish");
}

TEST_F(DeviceCodeSignInTest, ChainFailureAfterApprovalEndsThePromptFirst) {
  // No token answer is scripted, so the standard one approves the sign-in and the failure comes
  // from the XSTS step. The XErr value is above 2147483647, so a signed 32-bit integer could not
  // hold it.
  services.script(
      "POST", kXstsPath,
      {json_answer(R"({"Identity":"0","XErr":2148916233,"Message":"","Redirect":""})", 401)});
  auto tokens = sign_in();
  ASSERT_FALSE(tokens);
  EXPECT_TRUE(tokens.error().is<MicrosoftAuthError::MinecraftAuth>());
  EXPECT_EQ(tokens.error().message(),
            "minecraft token exchange failed: Account does not have xbox");
  // The prompt is finished although the sign-in failed, since the code had been approved by then.
  // After a time-out, by contrast, ending it is left to the caller.
  EXPECT_THAT(callbacks.events().back(), "finish");
}

TEST_F(DeviceCodeSignInTest, StopDuringAWaitEndsPolling) {
  poll_answers({oauth_error("authorization_pending")});
  std::stop_source stop;
  // Requests the stop from inside the first wait, so the test needs no second thread and no
  // timing. now() stands still, so the polling window cannot run out and hide the effect of the
  // stop.
  class StoppingClock final : public PollClock {
   public:
    explicit StoppingClock(std::stop_source& stop) : stop_(stop) {}
    std::chrono::system_clock::time_point now() const override { return {}; }
    bool sleep_for(std::chrono::seconds, std::stop_token) const override {
      stop_.request_stop();
      return false;
    }

   private:
    // Borrowed, so the source must outlive the clock; in this test it is declared before the
    // settings that hold the clock and is destroyed after them.
    std::stop_source& stop_;
  };
  DeviceCodeSignIn settings{.endpoints = services.endpoints(),
                            .oauth = {},
                            .clock = std::make_shared<StoppingClock>(stop),
                            .opener = opener};
  auto tokens = sign_in_with_device_code(client, callbacks, settings, stop.get_token());
  ASSERT_FALSE(tokens);
  // A stop comes back as TokenExchange, not as AuthTimeout, and neither a second poll nor the
  // chain follows it.
  EXPECT_TRUE(tokens.error().is<MicrosoftAuthError::TokenExchange>());
  EXPECT_EQ(polls(), 1u);
  EXPECT_EQ(services.requests_to(kUserAuthPath).size(), 0u);
}

}  // namespace
}  // namespace tarvin::auth::providers
