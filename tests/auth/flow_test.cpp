/*
 * Runs the sign-in flow against a provider that answers from scripts, and checks the order of the
 * calls it makes and how it ends. A test loads queues of sign-ins, refreshes and checks, runs the
 * flow, then compares the provider's record of calls with the expected list and looks at the
 * returned tokens or error. The flow's steps show through those calls: a stored token is checked,
 * a refused one is refreshed or replaced by a new sign-in, and the new token is checked in turn.
 * Queues and record live in the provider, so a test that runs the flow again must replace the
 * provider first. The offline case uses the real provider instead.
 */
#include "auth/flow.hpp"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth/providers/offline.hpp"
#include "auth/sign_in_callbacks.hpp"
#include "utils/net/http.hpp"
#include "utils/runtime.hpp"

namespace tarvin::auth {
namespace {

using ::testing::ElementsAreArray;
using utils::http::HttpError;

// A provider service's failure: the HTTP client's error as `Network`, or an answer that did not
// decode.
struct ServiceError
    : utils::VariantError<utils::ErrorCase<"Network", "network request failed: {}", HttpError>,
                          utils::ErrorText<"Decode", "answer did not decode">> {
  TARVIN_ERROR_CASES(Network, Decode);
  // A `Decode` failure has no HTTP error behind it and so gives no status. A `Network` failure
  // passes on whatever the HTTP client's error holds, which is itself optional.
  std::optional<std::uint16_t> network_status() const noexcept {
    const auto* network = get_if<Network>();
    return network ? network->cause.status() : std::nullopt;
  }
};

// An answer with an error status, reported as Telegram's. The provider picked here shows in the
// error text, so the scenarios that use this helper expect "telegram authentication flow failed".
AuthProviderError status_error(std::uint16_t status) {
  return AuthProviderError::telegram(ServiceError(
      ServiceError::Network{HttpError::status_error("http://auth/login/profile", status)}));
}

// A failure before any answer arrived, reported as Microsoft's. The `Connecting` phase is what
// `is_connect()` is expected to recognise at the end of the cause chain.
AuthProviderError connect_error() {
  return AuthProviderError::microsoft(ServiceError(ServiceError::Network{
      HttpError::transport("http://auth/login/profile", 7, "Failed to connect", ECONNREFUSED,
                           HttpError::Phase::Connecting)}));
}

// An answer that came but made no sense, reported as Ely.by's. With three helpers under three
// providers, the expected texts also show which failure reached the caller.
AuthProviderError decode_error() {
  return AuthProviderError::elyby(ServiceError(ServiceError::Decode{}));
}

AuthTokens tokens(std::string access, std::optional<std::string> refresh = std::nullopt) {
  return AuthTokens{.access_token = std::move(access), .refresh_token = std::move(refresh)};
}

// The identity depends on the token alone: "new" gives "user of new" and the UUID derived from
// "new". A result's user info therefore proves which token the flow checked last.
UserInfo identity_of(std::string_view access) {
  return UserInfo{.uuid = providers::offline_player_uuid(access),
                  .username = "user of " + std::string(access)};
}

// Answers each operation from its own script, in order, and writes down every call. A check
// whose script has run out accepts the token.
class ScriptedProvider final : public AuthProvider {
 public:
  // The provider's operations are const, yet each call uses up a scripted answer and adds to the
  // record, so these members have to be mutable.
  mutable std::deque<std::expected<AuthTokens, AuthProviderError>> sign_ins;
  mutable std::deque<std::expected<std::optional<AuthTokens>, AuthProviderError>> refreshes;
  // An empty optional in the queue accepts the token just as an exhausted queue does. It is needed
  // where acceptance has to be spelled out after a run of refusals.
  mutable std::deque<std::optional<AuthProviderError>> checks;  // none: accepted
  mutable std::vector<std::string> calls;

  std::expected<AuthTokens, AuthProviderError> authenticate(
      const utils::http::Client&, std::shared_ptr<AuthUiCallbacks> callbacks,
      std::stop_token) const override {
    // Lost callbacks are recorded under another name, so a flow that passes a null pointer fails
    // the comparison of calls.
    calls.push_back(callbacks ? "authenticate" : "authenticate without callbacks");
    return take(sign_ins);
  }
  std::expected<std::optional<AuthTokens>, AuthProviderError> refresh(
      const utils::http::Client&, std::string refresh_token, std::stop_token) const override {
    // The token is part of the record, which lets a scenario see that the flow handed over the
    // stored refresh token and not the access token.
    calls.push_back("refresh " + refresh_token);
    return take(refreshes);
  }
  std::expected<UserInfo, AuthProviderError> fetch_user_info(const utils::http::Client&,
                                                             std::string_view access_token,
                                                             std::stop_token) const override {
    calls.push_back("check " + std::string(access_token));
    // The queue has to be tested before `take`, which reports an empty script as a test failure.
    // Sign-ins and refreshes have no such default: each one needs a scripted answer.
    if (checks.empty()) return identity_of(access_token);
    std::optional<AuthProviderError> refusal = take(checks);
    if (refusal) return std::unexpected(*refusal);
    return identity_of(access_token);
  }
  std::optional<std::string> authlib_injector_url() const override { return std::nullopt; }

 private:
  template <class T>
  static T take(std::deque<T>& script) {
    EXPECT_FALSE(script.empty()) << "an operation was called more often than scripted";
    // The answer is moved out before `pop_front` destroys the element it came from.
    T next = std::move(script.front());
    script.pop_front();
    return next;
  }
};

// GoogleTest builds a new fixture for each test, so scripts and recorded calls do not leak from
// one test to the next. Within one test they do, unless the provider is replaced.
class AuthFlow : public ::testing::Test {
 protected:
  std::expected<AuthResultData, AuthFlowError> run(std::optional<AuthTokens> stored) {
    return run_auth_flow(provider, client, callbacks, std::move(stored), {});
  }

  ScriptedProvider provider;
  // The flow needs a client to pass along, but the scripted provider ignores it, so no scenario
  // that uses this provider touches the network.
  utils::http::Client client = *utils::http::Client::build();
  std::shared_ptr<AuthUiCallbacks> callbacks =
      std::make_shared<AddAccountAuthCallbacks>(bridge::EventSender());
};

// One scenario: the scripts of the three operations, the calls the flow must make and its end.
struct Scenario {
  std::string name;
  std::optional<AuthTokens> stored{};
  // Vectors here and deques in the provider: the scenario stays const and is copied into the
  // queues, while the provider consumes its copy.
  std::vector<std::expected<AuthTokens, AuthProviderError>> sign_ins{};
  std::vector<std::expected<std::optional<AuthTokens>, AuthProviderError>> refreshes{};
  std::vector<std::optional<AuthProviderError>> checks{};  // none: accepted
  std::vector<std::string> calls{};
  // Read by the test of the usual paths; the test of failures reads `failure` instead. A scenario
  // fills in the one its test looks at.
  AuthTokens result{};    // when it succeeds
  std::string failure{};  // else the start of the error text
};

// Assigning a new provider first clears the recorded calls and any answers the previous scenario
// left unused; only then are the queues filled.
void script(ScriptedProvider& provider, const Scenario& scenario) {
  provider = ScriptedProvider();
  provider.sign_ins.assign(scenario.sign_ins.begin(), scenario.sign_ins.end());
  provider.refreshes.assign(scenario.refreshes.begin(), scenario.refreshes.end());
  provider.checks.assign(scenario.checks.begin(), scenario.checks.end());
}

// The statuses 400, 401, 403 and 499 all count as a refused token and lead on to a refresh or a
// sign-in. For "refused with 401, renewed", the check of "stored" takes the 401, the refresh is
// given "r", and the check of "renewed" finds its queue empty and accepts. When the renewal brings
// no new refresh token, the result has none either: the old "r" is not carried over.
TEST_F(AuthFlow, FollowsTheUsualPaths) {
  const std::vector<Scenario> scenarios = {
      {.name = "new sign-in",
       .sign_ins = {tokens("new")},
       .calls = {"authenticate", "check new"},
       .result = tokens("new")},
      {.name = "stored tokens still valid",
       .stored = tokens("stored", "r"),
       .calls = {"check stored"},
       .result = tokens("stored", "r")},
      {.name = "refused with 401, renewed",
       .stored = tokens("stored", "r"),
       .refreshes = {tokens("renewed", "r2")},
       .checks = {status_error(401)},
       .calls = {"check stored", "refresh r", "check renewed"},
       .result = tokens("renewed", "r2")},
      {.name = "renewed without a new refresh token",
       .stored = tokens("stored", "r"),
       .refreshes = {tokens("renewed")},
       .checks = {status_error(401)},
       .calls = {"check stored", "refresh r", "check renewed"},
       .result = tokens("renewed")},
      {.name = "refused with 403 and no refresh token",
       .stored = tokens("stored"),
       .sign_ins = {tokens("new")},
       .checks = {status_error(403)},
       .calls = {"check stored", "authenticate", "check new"},
       .result = tokens("new")},
      {.name = "refused, refresh gives no new tokens",
       .stored = tokens("stored", "r"),
       .sign_ins = {tokens("new")},
       .refreshes = {std::optional<AuthTokens>()},
       .checks = {status_error(401)},
       .calls = {"check stored", "refresh r", "authenticate", "check new"},
       .result = tokens("new")},
      {.name = "refused with 400",
       .stored = tokens("stored", "r"),
       .refreshes = {tokens("renewed", "r2")},
       .checks = {status_error(400)},
       .calls = {"check stored", "refresh r", "check renewed"},
       .result = tokens("renewed", "r2")},
      {.name = "refused with 499",
       .stored = tokens("stored", "r"),
       .refreshes = {tokens("renewed", "r2")},
       .checks = {status_error(499)},
       .calls = {"check stored", "refresh r", "check renewed"},
       .result = tokens("renewed", "r2")},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    script(provider, s);
    auto result = run(s.stored);
    // A fatal check, because the lines below dereference the result. It also leaves the test, so
    // the scenarios after a failing one do not run.
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_THAT(provider.calls, ElementsAreArray(s.calls));
    EXPECT_EQ(result->access_token, s.result.access_token);
    EXPECT_EQ(result->refresh_token, s.result.refresh_token);
    // Holds only if the identity was fetched with the final token, not with the one that was
    // refused.
    EXPECT_EQ(result->user_info, identity_of(s.result.access_token));
  }
}

// The counterpart of the refused token: a 5xx status, a failed connection or an undecodable answer
// to a check ends the flow without a refresh, even though "r" is at hand. A failing refresh does
// not fall back to a sign-in, and a 401 from the sign-in itself is final, since the rule for
// refused tokens applies to checks alone.
TEST_F(AuthFlow, EndsAtOnceOnEveryFailureButARefusedToken) {
  const std::string failed = "authentication provider failed: ";
  const std::vector<Scenario> scenarios = {
      {.name = "check answers 500",
       .stored = tokens("stored", "r"),
       .checks = {status_error(500)},
       .calls = {"check stored"},
       .failure = failed + "telegram authentication flow failed: network request failed: "},
      {.name = "check answers 503",
       .stored = tokens("stored", "r"),
       .checks = {status_error(503)},
       .calls = {"check stored"},
       .failure = failed + "telegram authentication flow failed: "},
      {.name = "check cannot connect",
       .stored = tokens("stored", "r"),
       .checks = {connect_error()},
       .calls = {"check stored"},
       .failure = failed + "microsoft authentication flow failed: "},
      {.name = "check answer does not decode",
       .stored = tokens("stored", "r"),
       .checks = {decode_error()},
       .calls = {"check stored"},
       .failure = failed + "ely.by authentication flow failed: answer did not decode"},
      {.name = "a fresh token's check fails",
       .sign_ins = {tokens("new")},
       .checks = {status_error(502)},
       .calls = {"authenticate", "check new"},
       .failure = failed},
      {.name = "refresh fails: no sign-in follows",
       .stored = tokens("stored", "r"),
       .refreshes = {std::unexpected(connect_error())},
       .checks = {status_error(401)},
       .calls = {"check stored", "refresh r"},
       .failure = failed + "microsoft authentication flow failed: "},
      {.name = "sign-in fails",
       .sign_ins = {std::unexpected(status_error(401))},
       .calls = {"authenticate"},
       .failure = failed + "telegram authentication flow failed: "},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    script(provider, s);
    auto result = run(s.stored);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<AuthFlowError::AuthProvider>());
    EXPECT_THAT(provider.calls, ElementsAreArray(s.calls));
    // Just the start is compared, because the HTTP client's own wording follows the provider's
    // prefix in most of these texts.
    EXPECT_THAT(result.error().message(), ::testing::StartsWith(s.failure));
  }
}

// `find_cause` has to pass through the flow's error, the provider's error and the service's error
// to reach the HTTP one. A layer that kept its cause as mere text would make it return null.
TEST_F(AuthFlow, KeepsTheHttpFailureInTheCauseChain) {
  provider.checks = {connect_error()};
  auto result = run(tokens("stored"));
  ASSERT_FALSE(result);
  const auto* http = utils::find_cause<HttpError>(result.error());
  ASSERT_NE(http, nullptr);
  EXPECT_TRUE(http->is_connect());
  EXPECT_THAT(result.error().debug(), ::testing::StartsWith("AuthProvider(Microsoft(Network("));
}

TEST_F(AuthFlow, StopsAfterTenSteps) {
  // Every check refuses the token it is given.
  const auto refuse_all = [](ScriptedProvider& p, std::size_t checks) {
    for (std::size_t i = 0; i < checks; ++i) p.checks.push_back(status_error(401));
  };

  // Check, Refresh, Authenticate three times over, then a tenth step that checks.
  refuse_all(provider, 4);
  // With no refresh token in play, the refresh steps count towards the bound but call nothing. The
  // ten steps starting from a stored token thus leave seven calls: four checks and three sign-ins.
  for (int i = 1; i <= 3; ++i) {
    provider.sign_ins.push_back(tokens("new" + std::to_string(i)));
  }
  auto from_stored = run(tokens("stored"));
  ASSERT_FALSE(from_stored);
  EXPECT_EQ(from_stored.error().message(), "authentication loop exceeded max iterations");
  EXPECT_THAT(provider.calls,
              ElementsAreArray({"check stored", "authenticate", "check new1", "authenticate",
                                "check new2", "authenticate", "check new3"}));

  // Without stored tokens the tenth step is a fourth sign-in.
  provider = ScriptedProvider();
  // Steps 1, 4, 7 and 10 are sign-ins, 2, 5 and 8 are checks, and 3, 6 and 9 are refreshes without
  // a call. Three refusals are therefore enough.
  refuse_all(provider, 3);
  for (int i = 1; i <= 4; ++i) provider.sign_ins.push_back(tokens("new" + std::to_string(i)));
  auto from_nothing = run(std::nullopt);
  ASSERT_FALSE(from_nothing);
  EXPECT_TRUE(from_nothing.error().is<AuthFlowError::InfiniteAuthLoop>());
  EXPECT_EQ(std::count(provider.calls.begin(), provider.calls.end(), "authenticate"), 4);
  // Four sign-ins and three checks: the token from the fourth sign-in is never checked.
  EXPECT_EQ(provider.calls.size(), 7u);
}

TEST_F(AuthFlow, TheEndStateTakesAStepToo) {
  // Check and Refresh alternate; the fifth check is step 9, its success step 10.
  const auto renew_each_time = [](ScriptedProvider& p, std::size_t refusals) {
    // Each renewal hands out "r" again, so the next refusal leads to another refresh and not to a
    // sign-in.
    for (std::size_t i = 0; i < refusals; ++i) {
      p.checks.push_back(status_error(401));
      p.refreshes.push_back(tokens("renewed" + std::to_string(i + 1), "r"));
    }
    p.checks.push_back(std::nullopt);
  };
  // Four refusals and four refreshes take steps 1 to 8, the accepted check is step 9 and the end
  // state step 10, which is still within the bound.
  renew_each_time(provider, 4);
  auto in_time = run(tokens("stored", "r"));
  ASSERT_TRUE(in_time) << in_time.error().message();
  EXPECT_EQ(in_time->access_token, "renewed4");
  EXPECT_EQ(provider.calls.size(), 9u);

  // One more refusal puts the accepting check at step 11: the bound ends the flow first.
  provider = ScriptedProvider();
  renew_each_time(provider, 5);
  // Drops the accepting entry, which is not reached. An eleventh step would be accepted anyway by
  // the empty queue, so it is the bound that produces the error.
  provider.checks.pop_back();
  auto too_late = run(tokens("stored", "r"));
  ASSERT_FALSE(too_late);
  EXPECT_TRUE(too_late.error().is<AuthFlowError::InfiniteAuthLoop>());
  // Five checks and five refreshes fill the ten steps; the last renewed token is never checked.
  EXPECT_EQ(provider.calls.size(), 10u);
  EXPECT_EQ(provider.calls.back(), "refresh r");
}

TEST_F(AuthFlow, OfflineSignInAsksForTheNicknameOnce) {
  class CountingCallbacks final : public AuthUiCallbacks {
   public:
    int nickname_questions = 0;
    // An offline sign-in has no page to show, so opening or finishing a prompt fails the test.
    void show_auth_prompt(AuthPrompt) override { ADD_FAILURE(); }
    std::optional<AuthPrompt> current_auth_prompt() override { return std::nullopt; }
    void finish_auth_prompt() override { ADD_FAILURE(); }
    std::string offline_nickname() override {
      ++nickname_questions;
      return "Steve";
    }
    void empty_hook() override {}
    void set_offline_nickname(std::string) override {}
  };
  auto counting = std::make_shared<CountingCallbacks>();
  // This overload takes the account's configuration and the endpoints in place of a ready
  // provider, so the real offline provider is under test here.
  auto result = run_auth_flow(AuthProviderConfig(instance::OfflineProviderConfig{}),
                              utils::Endpoints{}, client, counting, std::nullopt, {});
  ASSERT_TRUE(result);
  // The nickname becomes the access token, and the identity matches it without a second question
  // to the user.
  EXPECT_EQ(counting->nickname_questions, 1);
  EXPECT_EQ(result->access_token, "Steve");
  EXPECT_EQ(result->refresh_token, std::nullopt);
  EXPECT_EQ(result->user_info, providers::offline_user_info("Steve"));
  // The flow let go of the callbacks when it ended.
  EXPECT_EQ(counting.use_count(), 1);
}

}  // namespace
}  // namespace tarvin::auth
