/*
 * Checks the data that passes between providers, flow and storage: how a player's identity is read
 * from and written to JSON, how a provider's failure is wrapped, and what the diagnostic texts
 * reveal. The JSON tests go through the UUID parser, so they also fix which text forms it takes
 * and which one is written back. The error tests wrap a stand-alone fake failure and follow it
 * through message, status and cause. The last test guards the rule that tokens do not appear in
 * debug output or in the output of a failing assertion.
 */
#include "auth/provider.hpp"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth/flow.hpp"
#include "auth/provider_json.hpp"
#include "auth/storage.hpp"
#include "utils/json/json.hpp"

namespace tarvin::auth {
namespace {

namespace json = utils::json;
using ::testing::HasSubstr;
using ::testing::Not;

// The form expected on output: lower case and hyphenated, whichever form was read.
constexpr std::string_view kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The four inputs have the accepted lengths of 36, 32, 38 and 45 characters, the last being the
// nine of "urn:uuid:" plus 36. Two are in upper case, so the comparison also covers the change to
// lower case.
TEST(UserInfoJson, ReadsEveryStandardUuidFormAndWritesTheHyphenatedOne) {
  const std::string forms[] = {
      "0f8fad5b-d9cb-469f-a165-70867728950e",
      "0F8FAD5BD9CB469FA16570867728950E",
      "{0f8fad5b-d9cb-469f-a165-70867728950e}",
      "urn:uuid:0F8FAD5B-D9CB-469F-A165-70867728950E",
  };
  for (const std::string& form : forms) {
    SCOPED_TRACE(form);
    // The fields come in the other order and with an unknown one between them: the reader must not
    // depend on order and must skip `extra`.
    auto info = json::read<UserInfo>(R"({"username":"Steve","extra":1,"uuid":")" + form + R"("})");
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->username, "Steve");
    // The output puts `uuid` first and has no trace of `extra`. Doubled braces are fmt's way of
    // writing a literal brace.
    EXPECT_EQ(json::write(*info), fmt::format(R"({{"uuid":"{}","username":"Steve"}})", kUuid));
  }
}

// The first bad UUID lacks its last digit and has 35 characters. The second has the URN prefix
// before 32 plain digits, 41 characters in all, because the prefix is accepted only with the
// hyphenated form. A null or a number is a wrong type, not a missing field, and a repeated field
// is refused rather than letting the last value win.
TEST(UserInfoJson, RefusesUnreadableIdentities) {
  struct Case {
    std::string json;
    std::string text;
  };
  const Case cases[] = {
      {R"({"uuid":"0f8fad5b-d9cb-469f-a165-70867728950e"})", "missing field `username`"},
      {R"({"username":"Steve"})", "missing field `uuid`"},
      {R"({"uuid":"0f8fad5b-d9cb-469f-a165-70867728950","username":"Steve"})",
       "UUID parsing failed"},
      {R"({"uuid":"urn:uuid:0f8fad5bd9cb469fa16570867728950e","username":"Steve"})",
       "UUID parsing failed"},
      {R"({"uuid":7,"username":"Steve"})", "invalid type"},
      {R"({"uuid":"0f8fad5b-d9cb-469f-a165-70867728950e","username":null})", "invalid type"},
      {R"({"uuid":"0f8fad5b-d9cb-469f-a165-70867728950e","username":"a","username":"b"})",
       "duplicate field `username`"},
  };
  for (const Case& c : cases) {
    auto info = json::read<UserInfo>(c.json);
    ASSERT_FALSE(info) << c.json;
    EXPECT_THAT(info.error().message(), HasSubstr(c.text)) << c.json;
  }
}

// A failure with the shape every provider error has.
struct FakeProviderError final : utils::Error {
  // Without an argument it stands for a failure that has no HTTP status.
  explicit FakeProviderError(std::optional<std::uint16_t> status = std::nullopt) : status(status) {}
  std::optional<std::uint16_t> status;
  std::string message() const override { return "the service said no"; }
  std::string debug() const override { return "Network(Status)"; }
  std::optional<std::uint16_t> network_status() const noexcept { return status; }
};

TEST(AuthProviderError, NamesTheProviderAndKeepsItsErrorAsCause) {
  struct Case {
    AuthProviderError error;
    std::string message;
    std::string debug;
  };
  // All three cases wrap the same failure, so any difference in their texts comes from the
  // wrapper.
  const FakeProviderError refused(401);
  const Case cases[] = {
      {AuthProviderError::telegram(refused),
       "telegram authentication flow failed: the service said no", "Telegram(Network(Status))"},
      {AuthProviderError::microsoft(refused),
       "microsoft authentication flow failed: the service said no", "Microsoft(Network(Status))"},
      {AuthProviderError::elyby(refused), "ely.by authentication flow failed: the service said no",
       "ElyBy(Network(Status))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.network_status(), 401);
    ASSERT_NE(c.error.provider_error_as<FakeProviderError>(), nullptr);
    // Compares addresses: the cause must be the very object the wrapper holds, not another copy of
    // it.
    EXPECT_EQ(c.error.source(), c.error.provider_error_as<FakeProviderError>());
  }
  // A missing status stays missing; the wrapper must not turn it into a number such as 0.
  EXPECT_EQ(AuthProviderError::telegram(FakeProviderError{}).network_status(), std::nullopt);
}

// A present refresh token shows as `Some(<redacted>)` and an absent one as `None`, so the text
// still tells whether there was one.
TEST(TokenTypes, DiagnosticFormsNeverShowTokens) {
  const AuthTokens tokens{.access_token = "secret-access", .refresh_token = "secret-refresh"};
  const AuthResultData result{
      .access_token = "secret-access",
      .refresh_token = std::nullopt,
      .user_info = UserInfo{.uuid = *utils::Uuid::parse(kUuid), .username = "Steve"}};
  const StorageAccountEntry entry{.provider_id = *utils::Uuid::parse(kUuid),
                                  .access_token = "secret-access",
                                  .refresh_token = "secret-refresh",
                                  .user_info = result.user_info};
  AuthStorageData data;
  data.accounts.push_back(entry);

  EXPECT_EQ(tokens.debug(),
            "AuthTokens { access_token: <redacted>, refresh_token: Some(<redacted>) }");
  EXPECT_EQ(result.debug(),
            "AuthResultData { access_token: <redacted>, refresh_token: None, user_info: UserInfo { "
            "uuid: 0f8fad5b-d9cb-469f-a165-70867728950e, username: \"Steve\" } }");
  // An empty access token is printed as it is, which keeps "no token" apart from a hidden one.
  EXPECT_EQ(AuthTokens{}.debug(), "AuthTokens { access_token: \"\", refresh_token: None }");
  // What a failing assertion would print.
  for (const std::string& printed :
       {::testing::PrintToString(tokens), ::testing::PrintToString(result),
        ::testing::PrintToString(entry), ::testing::PrintToString(data), entry.debug()}) {
    // Both sample tokens begin with "secret", so one search finds either. The check for the
    // placeholder below it rules out a text that passes merely because it leaves the tokens out.
    EXPECT_THAT(printed, Not(HasSubstr("secret"))) << printed;
    EXPECT_THAT(printed, HasSubstr("<redacted>"));
  }
}

}  // namespace
}  // namespace tarvin::auth
