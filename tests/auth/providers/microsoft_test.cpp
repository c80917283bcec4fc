/*
 * Runs the Microsoft provider against fake login, Xbox and Minecraft services, from a first
 * sign-in to a launch with stored tokens. run_auth_flow is given either no tokens or stored ones,
 * and the scripted answers decide whether it prompts, checks or renews. Afterwards the tests read
 * back the recorded requests, events, opened addresses and file contents. Single steps, namely
 * refresh, profile fetch and the error forms, are tested on their own. Error texts are compared
 * with the prefixes of the layers they pass through.
 */
#include "auth/providers/microsoft.hpp"

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth/flow.hpp"
#include "auth/sign_in_callbacks.hpp"
#include "auth/storage.hpp"
#include "bridge/bridge.hpp"
#include "support/log_capture.hpp"
#include "support/microsoft_fakes.hpp"
#include "support/temp_dir.hpp"
#include "utils/net/http.hpp"
#include "utils/runtime.hpp"

namespace tarvin::auth::providers {
namespace {

using namespace test_fakes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The normal form of the id: lower case with hyphens. Other spellings sent by the profile service
// have to come out as this text.
constexpr std::string_view kPlayerUuid = "069a79f4-44e9-4726-a5be-fca90e38aaf5";

// Every token text the services hand out in these tests.
const std::vector<std::string> kSecrets = {"device-secret-1", "ms-access-1",  "ms-refresh-1",
                                           "ms-access-2",     "ms-refresh-2", "xbl-user-token",
                                           "xsts-token",      "mc-access-1",  "mc-access-2"};

// Takes what is queued and stops at the first empty receive without waiting, so it must be called
// after the flow has returned. The events leave the channel, and a second call would not see them
// again.
std::vector<bridge::BackendEvent> drain(bridge::EventReceiver& events) {
  std::vector<bridge::BackendEvent> out;
  while (auto event = events.try_recv()) out.push_back(std::move(*event));
  return out;
}

// The fakes live as long as one test. Requests, opened addresses and sleeps therefore add up over
// the calls within a test, which is why some checks compare with an earlier count.
class MicrosoftProvider : public ::testing::Test {
 protected:
  // Every call makes a new provider on the same endpoints, clock and opener. A later step thus
  // cannot rely on anything an earlier provider object remembered; only the tokens passed in carry
  // over, as they would after a restart.
  MicrosoftAuthProvider provider() const {
    return MicrosoftAuthProvider(
        {.endpoints = services.endpoints(), .clock = clock, .opener = opener});
  }

  FakeMicrosoftServices services;
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  utils::http::Client client = *utils::http::Client::build();
};

// A new account through the whole flow, stored; then a launch whose stored token is refused
// renews it without the user and rewrites the file.
TEST_F(MicrosoftProvider, SignsInStoresAndRenewsARefusedToken) {
  // Set up before the first flow so that the sign-in, the storing and the renewal are all captured
  // for the search for tokens at the end.
  test::LogCapture logs;
  test::TempDir dir;
  const AuthProviderConfig config = instance::MicrosoftProviderConfig{};
  auto [events_tx, events_rx] = utils::runtime::channel<bridge::BackendEvent>();
  auto callbacks = std::make_shared<AddAccountAuthCallbacks>(events_tx);

  // Three refusals come before the tokens, and polling has to go on after each, including
  // slow_down. That makes four requests to the token path, the four entries expected in the path
  // list below.
  services.script("POST", kTokenPath,
                  {oauth_error("authorization_pending"), oauth_error("authorization_pending"),
                   oauth_error("slow_down"), token_answer("ms-access-1", "ms-refresh-1")});
  // With nullopt there is no stored token to check, so the first request is the one for a device
  // code and not a profile fetch.
  auto signed_in = run_auth_flow(provider(), client, callbacks, std::nullopt, {});
  ASSERT_TRUE(signed_in) << utils::error_report(signed_in.error());
  // The two tokens come from different services: the access token is the Minecraft one that the
  // profile request carries, the refresh token is the Microsoft one. The Microsoft access token
  // ms-access-1 is used up on the way and is not returned.
  EXPECT_EQ(signed_in->access_token, "mc-access-1");
  EXPECT_EQ(signed_in->refresh_token, "ms-refresh-1");
  EXPECT_EQ(signed_in->user_info.uuid.to_string(), kPlayerUuid);
  EXPECT_EQ(signed_in->user_info.username, "Notch");

  auto events = drain(events_rx);
  // The count has to be confirmed before indexing. std::get below throws if an event is of another
  // kind, which also fails the test.
  ASSERT_EQ(events.size(), 2u);
  const auto& shown = std::get<bridge::AuthPromptEvent>(events[0]);
  const auto& link_code = std::get<AuthPrompt::LinkCode>(shown.prompt);
  // The shown address already contains the code as otc, and the browser is opened at exactly this
  // address; the code is also given separately.
  EXPECT_EQ(link_code.url, "https://www.microsoft.com/link?otc=HXKQ7F2M");
  EXPECT_EQ(link_code.code, "HXKQ7F2M");
  EXPECT_TRUE(std::holds_alternative<bridge::AuthFinished>(events[1]));
  EXPECT_THAT(opener->opened(), ElementsAre(link_code.url));
  // The order is fixed because each step needs the result of the one before: device code, token,
  // Xbox user token, XSTS token, Minecraft login, then the profile.
  EXPECT_THAT(services.paths(),
              ElementsAre(kDevicePath, kTokenPath, kTokenPath, kTokenPath, kTokenPath,
                          kUserAuthPath, kXstsPath, kLoginPath, kProfilePath));

  // No file has been written at this path yet, and loading must still succeed so that a first
  // account can be added.
  auto storage = load_auth_storage(dir.path() / "auth_data.json");
  ASSERT_TRUE(storage);
  auto key = upsert_account(*storage, config, *signed_in);
  ASSERT_TRUE(key);
  // The id is not known in advance, so it is taken from the returned key. It must appear twice in
  // the file: as the key under providers and as provider_id in the account.
  const std::string provider_id = key->provider_id.to_string();
  // The file is read straight after upsert_account with no separate save, so that call has to
  // write it. In the expected text doubled braces stand for single ones because of fmt.
  EXPECT_EQ(test::read_file(dir.path() / "auth_data.json"),
            fmt::format(R"({{"providers":{{"{}":{{"type":"microsoft"}}}},"accounts":[{{)"
                        R"("provider_id":"{}","access_token":"mc-access-1","refresh_token":)"
                        R"("ms-refresh-1","user_info":{{"uuid":"{}","username":"Notch"}}}}]}})",
                        provider_id, provider_id, kPlayerUuid));

  // The launch: the stored token is refused once, renewed, and the new one accepted.
  auto reloaded = load_auth_storage(dir.path() / "auth_data.json");
  ASSERT_TRUE(reloaded);
  const StorageAccountEntry& account = reloaded->data.accounts.at(0);
  // The server's log still holds the sign-in. Entries from this index on belong to the launch.
  std::size_t requests_before = services.server.requests().size();
  // The first profile request gets the 401 that starts the renewal, the second is the check of the
  // new token. Without the second answer the flow could not finish.
  services.script("GET", kProfilePath,
                  {json_answer(R"({"error":"UNAUTHORIZED"})", 401), profile_answer()});
  services.script("POST", kTokenPath, {token_answer("ms-access-2", "ms-refresh-2")});
  services.script("POST", kLoginPath, {login_answer("mc-access-2")});
  auto launch_callbacks = std::make_shared<RecordingCallbacks>();
  // With stored tokens the flow begins at the profile. After the refusal it goes through token,
  // Xbox, XSTS and login again, skipping the device code, and ends with another profile fetch.
  auto renewed = run_auth_flow(
      provider(), client, launch_callbacks,
      AuthTokens{.access_token = account.access_token, .refresh_token = account.refresh_token}, {});
  ASSERT_TRUE(renewed) << utils::error_report(renewed.error());
  EXPECT_EQ(renewed->access_token, "mc-access-2");
  EXPECT_EQ(renewed->refresh_token, "ms-refresh-2");
  EXPECT_EQ(renewed->user_info, signed_in->user_info);

  auto requests = services.server.requests();
  std::vector<std::string> launch_paths;
  std::vector<std::string> authorizations;
  for (std::size_t i = requests_before; i < requests.size(); ++i) {
    launch_paths.push_back(requests[i].path);
    if (requests[i].path == kProfilePath)
      authorizations.push_back(requests[i].header("Authorization"));
  }
  EXPECT_THAT(launch_paths, ElementsAre(kProfilePath, kTokenPath, kUserAuthPath, kXstsPath,
                                        kLoginPath, kProfilePath));
  // Shows that the second check used the new token and did not repeat the refused one.
  EXPECT_THAT(authorizations, ElementsAre("Bearer mc-access-1", "Bearer mc-access-2"));
  // The renewal must spend the refresh token read from the file, ms-refresh-1, and not the one it
  // is about to receive.
  EXPECT_EQ(services.requests_to(kTokenPath).back().body,
            "grant_type=refresh_token&refresh_token=ms-refresh-1"
            "&scope=service%3A%3Auser.auth.xboxlive.com%3A%3AMBI_SSL&client_id=00000000441cc96b");
  EXPECT_EQ(opener->opened().size(), 1u);  // no browser for the launch
  EXPECT_THAT(launch_callbacks->events(), IsEmpty());

  // The same provider configuration and the same player must lead to the same entry. The file
  // below therefore still has one provider and one account under the old id, with both tokens
  // replaced.
  ASSERT_TRUE(upsert_account(*reloaded, config, *renewed));
  EXPECT_EQ(test::read_file(dir.path() / "auth_data.json"),
            fmt::format(R"({{"providers":{{"{}":{{"type":"microsoft"}}}},"accounts":[{{)"
                        R"("provider_id":"{}","access_token":"mc-access-2","refresh_token":)"
                        R"("ms-refresh-2","user_info":{{"uuid":"{}","username":"Notch"}}}}]}})",
                        provider_id, provider_id, kPlayerUuid));

  // Nothing of it shows a token: no log line, no diagnostic form.
  for (const auto& record : logs.records()) {
    for (const auto& secret : kSecrets) EXPECT_THAT(record.line, ::testing::Not(HasSubstr(secret)));
  }
  for (const auto& secret : kSecrets) {
    EXPECT_THAT(renewed->debug(), ::testing::Not(HasSubstr(secret)));
    EXPECT_THAT(reloaded->data.accounts.at(0).debug(), ::testing::Not(HasSubstr(secret)));
  }
}

// No answers are scripted, so the fakes reply with their standard ones. Success shows that the
// factory passes the given endpoints on to both the profile fetch and the refresh.
TEST_F(MicrosoftProvider, FactoryReachesTheGivenHosts) {
  auto made = make_auth_provider(AuthProviderConfig(instance::MicrosoftProviderConfig{}),
                                 services.endpoints());
  EXPECT_EQ(made->authlib_injector_url(), std::nullopt);
  auto identity = made->fetch_user_info(client, "mc-access-1", {});
  ASSERT_TRUE(identity) << identity.error().message();
  EXPECT_EQ(identity->username, "Notch");
  auto renewed = made->refresh(client, "ms-refresh-1", {});
  ASSERT_TRUE(renewed) << renewed.error().message();
  // The result has two levels: the outer one tells whether the refresh failed, the inner one
  // whether it brought new tokens. Both are checked before the access token is read.
  ASSERT_TRUE(*renewed);
  EXPECT_EQ((*renewed)->access_token, "mc-access-1");

  // Only the default addresses are compared here; nothing is sent to them.
  utils::Endpoints defaults;
  EXPECT_EQ(defaults.microsoft_login.href(), "https://login.live.com/");
  EXPECT_EQ(defaults.xbox_user_auth.href(), "https://user.auth.xboxlive.com/");
  EXPECT_EQ(defaults.xbox_xsts.href(), "https://xsts.auth.xboxlive.com/");
  EXPECT_EQ(defaults.minecraft_services.href(), "https://api.minecraftservices.com/");
}

// Tests refresh alone, without the flow around it. Each row scripts the token and XSTS answers,
// while the Minecraft login keeps its standard one, so successful rows yield mc-access-1.
TEST_F(MicrosoftProvider, RefreshOutcomes) {
  struct Case {
    std::string name;
    Response token;
    Response xsts;
    std::string outcome;  // "<access> <refresh or none>" or the error text
  };
  const Response xsts_ok = xbox_answer("xsts-token");
  // If the service sends no new refresh token the result says none; the old ms-refresh-1 is not
  // handed back in its place. oauth_error adds a description made from the code, hence
  // "invalid_grant: invalid_grant (test)", while the plain JSON row has the code alone. In the
  // last row the tokens are granted and the failure comes later, at XSTS, so its text has the
  // Minecraft prefix and not the OAuth one.
  const std::vector<Case> cases = {
      {"new refresh token", token_answer("ms-access-2", "ms-refresh-2"), xsts_ok,
       "mc-access-1 ms-refresh-2"},
      {"no refresh token", token_answer("ms-access-2", std::nullopt), xsts_ok, "mc-access-1 none"},
      {"revoked", json_answer(R"({"error":"invalid_grant"})", 400), xsts_ok,
       "microsoft authentication flow failed: OAuth token exchange failed: Server returned error "
       "response: invalid_grant"},
      {"revoked with description", oauth_error("invalid_grant"), xsts_ok,
       "microsoft authentication flow failed: OAuth token exchange failed: Server returned error "
       "response: invalid_grant: invalid_grant (test)"},
      {"pending is no special case", oauth_error("authorization_pending"), xsts_ok,
       "microsoft authentication flow failed: OAuth token exchange failed: Server returned error "
       "response: authorization_pending: authorization_pending (test)"},
      {"no Xbox account", token_answer("ms-access-2", "ms-refresh-2"),
       json_answer(R"({"Identity":"0","XErr":2148916233,"Message":"","Redirect":""})", 401),
       "microsoft authentication flow failed: minecraft token exchange failed: Account does not "
       "have xbox"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services.answer_everything();
    services.script("POST", kTokenPath, {c.token});
    services.script("POST", kXstsPath, {c.xsts});
    // Taken anew for each row, since the loop shares one fixture and its request log.
    std::size_t before = services.requests_to(kTokenPath).size();
    auto renewed = provider().refresh(client, "ms-refresh-1", {});
    std::string outcome;
    if (renewed) {
      ASSERT_TRUE(*renewed);  // never the no-new-tokens answer
      outcome = fmt::format("{} {}", (*renewed)->access_token,
                            (*renewed)->refresh_token.value_or("none"));
    } else {
      outcome = renewed.error().message();
    }
    EXPECT_EQ(outcome, c.outcome);
    // Exactly one token request, even for authorization_pending: that code means waiting only
    // while a device code is polled, and a refresh must report it at once. The empty list of
    // sleeps after the loop confirms this.
    EXPECT_EQ(services.requests_to(kTokenPath).size(), before + 1);
  }
  EXPECT_THAT(opener->opened(), IsEmpty());
  EXPECT_THAT(clock->sleeps(), IsEmpty());
}

TEST(MicrosoftProviderOffline, UnreachableServicesAreRequestAndConnectionFailures) {
  const std::uint16_t port = static_cast<std::uint16_t>(test::closed_loopback_port());
  auto endpoints =
      utils::Endpoints::all_at(*utils::Url::parse(fmt::format("http://127.0.0.1:{}", port)));
  auto client = *utils::http::Client::build();
  // No opener is needed, because neither the refresh nor the failing check gets as far as a
  // prompt.
  MicrosoftAuthProvider provider({.endpoints = endpoints, .opener = nullptr});

  auto renewed = provider.refresh(client, "r", {});
  ASSERT_FALSE(renewed);
  EXPECT_EQ(renewed.error().message(),
            "microsoft authentication flow failed: OAuth token exchange failed: Request failed");
  // The failed refresh keeps only the description of its cause, so no HTTP status can be read from
  // it.
  EXPECT_EQ(renewed.error().network_status(), std::nullopt);

  // A check that cannot connect ends the flow; the launch finds the connection failure in the
  // cause chain and goes on with the stored account.
  auto flow = run_auth_flow(provider, client, std::make_shared<RecordingCallbacks>(),
                            AuthTokens{.access_token = "mc", .refresh_token = "r"}, {});
  ASSERT_FALSE(flow);
  const auto* http = utils::find_cause<utils::http::HttpError>(flow.error());
  // The search gives null if no HTTP error is in the chain, so this has to stop the test before
  // the pointer is used.
  ASSERT_NE(http, nullptr);
  EXPECT_TRUE(http->is_connect());
}

TEST_F(MicrosoftProvider, ProfileAnswers) {
  struct Case {
    std::string name;
    Response answer;
    std::string outcome;  // "<uuid> <name>" or "status N" or "decode"
  };
  // Plain digits, hyphens, and upper case in braces all lead to the same id, but 31 digits are
  // refused. The name is kept as sent once its JSON escape is decoded: its leading space follows
  // the separator, which is why the expected text has two spaces there. A repeated name is an
  // error, not a choice of the first or last.
  const std::vector<Case> cases = {
      {"32 digits", profile_answer("Notch"), fmt::format("{} Notch", kPlayerUuid)},
      {"hyphenated", json_answer(fmt::format(R"({{"id":"{}","name":"Notch"}})", kPlayerUuid)),
       fmt::format("{} Notch", kPlayerUuid)},
      {"upper case in braces",
       json_answer(R"({"id":"{069A79F4-44E9-4726-A5BE-FCA90E38AAF5}","name":"N"})"),
       fmt::format("{} N", kPlayerUuid)},
      {"name unchanged", profile_answer(R"( Dinnerbone\u00e9 )"),
       fmt::format("{}  Dinnerbone\u00e9 ", kPlayerUuid)},
      {"31 digits", json_answer(R"({"id":"069a79f444e94726a5befca90e38aaf","name":"N"})"),
       "decode"},
      {"no name", json_answer(fmt::format(R"({{"id":"{}"}})", kPlayerId)), "decode"},
      {"name twice", json_answer(fmt::format(R"({{"id":"{}","name":"a","name":"b"}})", kPlayerId)),
       "decode"},
      {"not JSON", Response{.body = "<html></html>", .content_type = "text/html"}, "decode"},
      {"refused", json_answer(R"({"error":"UNAUTHORIZED"})", 401), "status 401"},
      {"no profile yet", json_answer(R"({"error":"NOT_FOUND"})", 404), "status 404"},
      {"service down", json_answer("", 503), "status 503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services.script("GET", kProfilePath, {c.answer});
    auto identity = provider().fetch_user_info(client, "mc-access-1", {});
    std::string outcome;
    if (identity) {
      outcome = fmt::format("{} {}", identity->uuid.to_string(), identity->username);
    } else {
      // A refusal and an unreadable answer share this prefix and the Network kind, so callers
      // cannot tell them apart by the text.
      EXPECT_THAT(identity.error().message(),
                  ::testing::StartsWith("microsoft authentication flow failed: network request "
                                        "failed while fetching Minecraft profile: "));
      const auto* error = identity.error().provider_error_as<MicrosoftAuthError>();
      ASSERT_NE(error, nullptr);
      ASSERT_TRUE(error->is<MicrosoftAuthError::Network>());
      // The status is what separates the two: it is set when the service answered with an error
      // status and absent when a 200 could not be read. The row with an empty 503 must give the
      // status and not a decoding failure.
      auto status = identity.error().network_status();
      outcome = status ? fmt::format("status {}", *status) : "decode";
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST_F(MicrosoftProvider, ProfileRequestCarriesOnlyTheBearerToken) {
  // The token is full of symbols that an encoder might change; it has to arrive exactly as given
  // after "Bearer ".
  ASSERT_TRUE(provider().fetch_user_info(client, "eyJhbGciOi.J9-_x+/=", {}));
  auto request = services.requests_to(kProfilePath).at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.header("Authorization"), "Bearer eyJhbGciOi.J9-_x+/=");
  EXPECT_EQ(request.body, "");

  // A token that cannot be a header value is never sent, and is no refusal to renew.
  auto broken = provider().fetch_user_info(client, "mc\r\nX-Injected: 1", {});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().network_status(), std::nullopt);
  // The message may say what is wrong but must not quote the value, which is a token.
  EXPECT_THAT(broken.error().message(), ::testing::Not(HasSubstr("X-Injected")));
  // Still the one request from the first call, which shows that the second never reached the
  // server.
  EXPECT_EQ(services.requests_to(kProfilePath).size(), 1u);
}

// Compares the two texts of an error: debug() nests the names of the kinds, message() joins the
// sentences of the levels with colons.
TEST(MicrosoftAuthErrorForm, DiagnosticNamesAndCauses) {
  MicrosoftAuthError timeout = MicrosoftAuthError::AuthTimeout{};
  EXPECT_EQ(timeout.debug(), "AuthTimeout");
  MicrosoftAuthError exchange = MicrosoftAuthError::TokenExchange{"Request failed"};
  EXPECT_EQ(exchange.debug(), R"(TokenExchange("Request failed"))");
  // This kind carries only text, so there is no inner error to point to. MinecraftAuth below wraps
  // a real error, and source() must lead to it.
  EXPECT_EQ(exchange.source(), nullptr);
  MicrosoftAuthError chain = MicrosoftAuthError::MinecraftAuth{MinecraftAuthError::NoXbox{}};
  EXPECT_EQ(chain.debug(), "MinecraftAuth(NoXbox)");
  ASSERT_NE(chain.source(), nullptr);
  EXPECT_EQ(chain.source()->message(), "Account does not have xbox");
  EXPECT_EQ(chain.network_status(), std::nullopt);
  // One more layer around the same chain adds one name to the diagnostic form and one prefix to
  // the message; the innermost text stays at the end.
  auto provider_error = AuthProviderError::microsoft(chain);
  EXPECT_EQ(provider_error.debug(), "Microsoft(MinecraftAuth(NoXbox))");
  EXPECT_EQ(
      provider_error.message(),
      "microsoft authentication flow failed: minecraft token exchange failed: Account does not "
      "have xbox");
}

}  // namespace
}  // namespace tarvin::auth::providers
