/*
 * Signs a stored account in through backend_launch_instance against fake Microsoft services and
 * checks which account comes back, whether it counts as refreshed and whether the launch is
 * online. A test first scripts the profile answers it needs, then runs the sign-in, and only then
 * reads the request paths, the callbacks or the event channel. The fixture shares one client and
 * one set of fakes within a test; the last test builds its own set for each scenario because it
 * may stop the server.
 */
#include "backend/launch/sign_in.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/backend_event.hpp"
#include "support/log_capture.hpp"
#include "support/microsoft_fakes.hpp"
#include "utils/runtime.hpp"
#include "utils/uuid.hpp"

namespace tarvin::backend {
namespace {

using namespace auth::test_fakes;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Collects events until try_recv first comes back empty, so call it after the sign-in has
// returned. The events are moved out, and a second call sees only newer ones.
std::vector<bridge::BackendEvent> drain(bridge::EventReceiver& events) {
  std::vector<bridge::BackendEvent> out;
  while (auto event = events.try_recv()) out.push_back(std::move(*event));
  return out;
}

// The starting point of the tests. Its tokens differ from the mc-access-1 and ms-refresh-1 that a
// renewal yields, so a comparison tells stored data from renewed data. The parse result is
// dereferenced unchecked, so kPlayerId has to be a valid UUID.
auth::AuthResultData stored_account(std::string access = "mc-stored") {
  return {.access_token = std::move(access),
          .refresh_token = "ms-refresh-0",
          .user_info = {.uuid = *utils::Uuid::parse(kPlayerId), .username = "Notch"}};
}

class LaunchSignInTest : public ::testing::Test {
 protected:
  std::expected<LaunchSignIn, LaunchSignInError> sign_in(instance::AuthProviderConfig provider) {
    return backend_launch_instance(stored_account(), std::move(provider), services.endpoints(),
                                   client, callbacks, events_tx);
  }

  FakeMicrosoftServices services;
  utils::http::Client client = *utils::http::Client::build();
  std::shared_ptr<RecordingCallbacks> callbacks = std::make_shared<RecordingCallbacks>();
  // Both ends are joined into one channel only in SetUp, so nothing can be sent through them
  // before it has run.
  bridge::EventSender events_tx;
  bridge::EventReceiver events_rx;

  void SetUp() override {
    std::tie(events_tx, events_rx) = utils::runtime::channel<bridge::BackendEvent>();
  }
};

TEST_F(LaunchSignInTest, OfflineAccountComesBackWithoutARequest) {
  auto signed_in = sign_in(instance::OfflineProviderConfig{});
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(signed_in->account, stored_account());
  EXPECT_FALSE(signed_in->refreshed);
  // A sign-in can succeed and still not be online: the offline provider asks no service, so
  // nothing confirmed the account.
  EXPECT_FALSE(signed_in->online);
  EXPECT_THAT(services.paths(), IsEmpty());
  EXPECT_THAT(drain(events_rx), IsEmpty());
}

TEST_F(LaunchSignInTest, AcceptedTokenIsNotReportedAsRefreshed) {
  auto signed_in = sign_in(instance::MicrosoftProviderConfig{});
  ASSERT_TRUE(signed_in) << utils::error_report(signed_in.error());
  EXPECT_EQ(signed_in->account, stored_account());
  EXPECT_FALSE(signed_in->refreshed);
  EXPECT_TRUE(signed_in->online);
  // One profile request is the whole check of an accepted token; the token and Xbox steps are not
  // touched.
  EXPECT_THAT(services.paths(), ElementsAre(std::string(kProfilePath)));
}

TEST_F(LaunchSignInTest, ARenamedPlayerIsReportedAsRefreshed) {
  // Only the name differs from the stored Notch. So refreshed is set although the token is still
  // mc-stored: it reports changed account data, not just a renewed token.
  services.script("GET", kProfilePath, {profile_answer("Jeb")});
  auto signed_in = sign_in(instance::MicrosoftProviderConfig{});
  ASSERT_TRUE(signed_in) << utils::error_report(signed_in.error());
  ASSERT_TRUE(signed_in->refreshed);
  EXPECT_EQ(signed_in->refreshed->user_info.username, "Jeb");
  EXPECT_EQ(signed_in->refreshed->access_token, "mc-stored");
}

// A refused token: check, refresh (token, Xbox, XSTS, game services), check, success.
TEST_F(LaunchSignInTest, RefusedTokenIsRenewedWithoutTheUser) {
  // The answers are used in order: the 401 meets the first check, the good profile meets the check
  // after the renewal.
  services.script("GET", kProfilePath, {json_answer("{}", 401), profile_answer()});
  auto signed_in = sign_in(instance::MicrosoftProviderConfig{});
  ASSERT_TRUE(signed_in) << utils::error_report(signed_in.error());
  EXPECT_THAT(services.paths(),
              ElementsAreArray({std::string(kProfilePath), std::string(kTokenPath),
                                std::string(kUserAuthPath), std::string(kXstsPath),
                                std::string(kLoginPath), std::string(kProfilePath)}));
  ASSERT_TRUE(signed_in->refreshed);
  EXPECT_EQ(signed_in->refreshed->access_token, "mc-access-1");
  EXPECT_EQ(signed_in->refreshed->refresh_token, "ms-refresh-1");
  EXPECT_EQ(signed_in->account, *signed_in->refreshed);
  EXPECT_TRUE(signed_in->online);
  EXPECT_THAT(callbacks->events(), IsEmpty());
}

TEST_F(LaunchSignInTest, AServiceThatRefusesEveryTokenHitsTheStepLimit) {
  // This relies on the single 401 being repeated for later checks. If the fake went back to a good
  // profile, the second check would succeed and the limit would not be reached.
  services.script("GET", kProfilePath, {json_answer("{}", 401)});
  auto signed_in = sign_in(instance::MicrosoftProviderConfig{});
  ASSERT_FALSE(signed_in);
  EXPECT_EQ(signed_in.error().message(),
            "authentication failed: authentication loop exceeded max iterations");
}

// Unreachable services fall back to the stored data with one notice; other failures stop.
TEST_F(LaunchSignInTest, OnlyAnUnreachableServiceFallsBackToStoredData) {
  // A 524 is handled like a dead connection and falls back, while a 503 ends the launch with an
  // error.
  struct Case {
    std::string name;
    std::optional<int> status;  // none: the server is stopped
    bool falls_back;
  };
  for (const Case& scenario : std::vector<Case>{
           {"stopped", std::nullopt, true}, {"524", 524, true}, {"503", 503, false}}) {
    SCOPED_TRACE(scenario.name);
    FakeMicrosoftServices local;
    auto recording = std::make_shared<RecordingCallbacks>();
    auto [tx, rx] = utils::runtime::channel<bridge::BackendEvent>();
    if (scenario.status) {
      local.script("GET", kProfilePath, {json_answer("{}", *scenario.status)});
    }
    // Taken before the stop, so the stopped case gets the address of a server that has just gone
    // away.
    auto endpoints = local.endpoints();
    if (!scenario.status) local.server.stop();
    test::LogCapture logs;

    auto signed_in = backend_launch_instance(stored_account(), instance::MicrosoftProviderConfig{},
                                             endpoints, client, recording, tx);
    auto events = drain(rx);
    if (!scenario.falls_back) {
      ASSERT_FALSE(signed_in);
      EXPECT_TRUE(signed_in.error().message().starts_with(
          "authentication failed: authentication provider failed: "))
          << signed_in.error().message();
      EXPECT_THAT(events, IsEmpty());
      continue;
    }
    ASSERT_TRUE(signed_in) << utils::error_report(signed_in.error());
    EXPECT_EQ(signed_in->account, stored_account());
    EXPECT_FALSE(signed_in->refreshed);
    EXPECT_FALSE(signed_in->online);
    // The callbacks are told to finish exactly once, even though the sign-in ended in the
    // fallback.
    EXPECT_THAT(recording->events(), ElementsAre("finish"));
    ASSERT_EQ(events.size(), 1u);
    const auto& notice = std::get<bridge::Notify>(events[0]);
    EXPECT_EQ(notice.text,
              "Could not reach the auth server. Launching with saved account data instead.");
    EXPECT_EQ(notice.level, bridge::NotificationLevel::Warning);
    EXPECT_TRUE(logs.contains(utils::log::Level::Warn, kLaunchLogTarget,
                              "Online auth failed due to network error; falling back to stored "
                              "account data: authentication provider failed: "));
  }
}

}  // namespace
}  // namespace tarvin::backend
