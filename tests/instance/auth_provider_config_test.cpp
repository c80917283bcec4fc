/*
 * Checks how the configuration of an auth provider is read from JSON, written back, compared and
 * printed for diagnostics. The type field selects one of four kinds, and that kind decides which
 * other fields are required, ignored or filled with a default. Accepted inputs go through a round
 * trip against an exact output, and refused ones are compared with an exact message or its
 * beginning. The last test keeps the client secret out of both the debug text and the read errors.
 */
#include "instance/auth_provider_config.hpp"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "instance/record_checks.hpp"
#include "utils/auth_provider_config_json.hpp"

namespace tarvin::instance {
namespace {

using testing::expect_round_trip;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::read_as;
using testing::refusal;

// The tag may stand anywhere in the input but is written first. Fields the chosen kind does not
// use are dropped, even one that belongs to another kind, such as auth_base_url under microsoft. A
// missing launcher_name is filled in and then written out, and the address keeps its capital
// letter.
TEST(AuthProviderConfig, ReadsEachKindAndWritesTheTagFirst) {
  struct Case {
    std::string_view json;
    std::string_view written;
  };
  const Case cases[] = {
      {R"({"type":"microsoft"})", R"({"type":"microsoft"})"},
      {R"({"type":"offline","extra":1})", R"({"type":"offline"})"},
      {R"({"type":"microsoft","auth_base_url":"x"})", R"({"type":"microsoft"})"},
      {R"({"auth_base_url":"https://Auth.example/","type":"telegram"})",
       R"({"type":"telegram","auth_base_url":"https://Auth.example/"})"},
      {R"({"client_secret":"s","type":"ely.by","client_id":"id"})",
       R"({"type":"ely.by","client_id":"id","client_secret":"s","launcher_name":"Tarvin Launcher"})"},
      {R"({"type":"ely.by","client_id":"id","client_secret":"s","launcher_name":"Мой"})",
       R"({"type":"ely.by","client_id":"id","client_secret":"s","launcher_name":"Мой"})"},
  };
  for (const Case& c : cases) expect_round_trip<AuthProviderConfig>(c.json, c.written);
  // The compact form of the type object is exactly 20 characters, so added spaces or a line end
  // would be noticed.
  EXPECT_EQ(utils::json::write(AuthProviderConfig(MicrosoftProviderConfig{})).size(), 20u);
}

TEST(AuthProviderConfig, RefusesUnreadableConfigurations) {
  struct Case {
    std::string_view json;
    std::string_view text;
  };
  // A null is refused as a wrong type and is not treated as an absent field. Repeated fields are
  // refused even with equal values, and kind names must match exactly: neither Offline nor elyby
  // is accepted.
  const Case cases[] = {
      {R"({"type":"ely.by","client_id":"id"})", "missing field `client_secret`"},
      {R"({"type":"telegram"})", "missing field `auth_base_url`"},
      {R"({"type":"telegram","auth_base_url":null})", "invalid type: null, expected a string"},
      {R"({"auth_base_url":"x"})", "missing field `type`"},
      {R"({"type":"offline","type":"offline"})", "duplicate field `type`"},
      {R"({"type":"telegram","auth_base_url":"a","auth_base_url":"a"})",
       "duplicate field `auth_base_url`"},
      {R"({"type":"Offline"})",
       "unknown variant `Offline`, expected one of `microsoft`, `telegram`, `ely.by`, `offline`"},
      {R"({"type":"elyby","client_id":"a","client_secret":"b"})",
       "unknown variant `elyby`, expected one of `microsoft`, `telegram`, `ely.by`, `offline`"},
      {R"({"type":3})", "invalid type: integer `3`, expected variant identifier"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal<AuthProviderConfig>(c.json), c.text) << c.json;
  for (std::string_view json : {R"("microsoft")", "5", "true", "null"}) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; the rest of the message depends on the value.
    EXPECT_EQ(refusal<AuthProviderConfig>(json).rfind("invalid type: ", 0), 0u) << json;
  }
  // Only an object holds a configuration: the tag-first array form is refused.
  for (std::string_view json : {R"(["offline"])", R"(["telegram","https://auth.example"])"}) {
    EXPECT_EQ(refusal<AuthProviderConfig>(json),
              "invalid type: sequence, expected internally tagged enum AuthProviderConfig")
        << json;
  }
}

TEST(AuthProviderConfig, EqualityComparesKindAndEveryText) {
  const AuthProviderConfig ely(ElyByProviderConfig{"id", "secret", "A"});
  EXPECT_EQ(ely, AuthProviderConfig(ElyByProviderConfig{"id", "secret", "A"}));
  EXPECT_NE(ely, AuthProviderConfig(ElyByProviderConfig{"id", "secret", "B"}));
  EXPECT_NE(ely, AuthProviderConfig(ElyByProviderConfig{"id", "other", "A"}));
  // Addresses are compared as plain text, so a trailing slash makes two configurations different.
  EXPECT_NE(AuthProviderConfig(TGProviderConfig{"https://a"}),
            AuthProviderConfig(TGProviderConfig{"https://a/"}));
  // Kinds without fields are equal whenever the kind is the same.
  EXPECT_EQ(AuthProviderConfig(MicrosoftProviderConfig{}),
            AuthProviderConfig(MicrosoftProviderConfig{}));
  EXPECT_NE(AuthProviderConfig(MicrosoftProviderConfig{}),
            AuthProviderConfig(OfflineProviderConfig{}));
}

TEST(AuthProviderConfig, DiagnosticFormsNeverShowTheClientSecret) {
  const AuthProviderConfig ely(ElyByProviderConfig{"client", "hunter2-secret", "Tarvin Launcher"});
  // The secret is replaced by an unquoted marker while the neighbouring fields are still shown, so
  // the output remains useful for diagnosis.
  EXPECT_EQ(
      ely.debug(),
      R"(ElyBy(ElyByAuthProvider { client_id: "client", client_secret: <redacted>, launcher_name: "Tarvin Launcher" }))");
  EXPECT_EQ(AuthProviderConfig(TGProviderConfig{"https://auth"}).debug(),
            R"(Telegram(TGAuthProvider { auth_base_url: "https://auth" }))");
  EXPECT_EQ(AuthProviderConfig(MicrosoftProviderConfig{}).debug(),
            "Microsoft(MicrosoftAuthProvider)");
  EXPECT_EQ(AuthProviderConfig(OfflineProviderConfig{}).debug(), "Offline(OfflineAuthProvider)");

  // A refused secret is not quoted back either, whatever stood there.
  for (std::string_view json :
       {R"({"type":"ely.by","client_id":"a","client_secret":12345678})",
        R"({"type":"ely.by","client_id":"a","client_secret":["hunter2"]})"}) {
    // The whole error is needed here and not just its text, because the message and the debug form
    // are searched separately. For other fields a wrong value may be quoted, as with the integer 3
    // given as type above; for the secret it must not be.
    auto read = read_as<AuthProviderConfig>(json);
    // Stops the test if the value was accepted, since there would be no error to inspect.
    ASSERT_FALSE(read.has_value()) << json;
    EXPECT_THAT(read.error().message(), Not(HasSubstr("12345678")));
    EXPECT_THAT(read.error().message(), Not(HasSubstr("hunter2")));
    EXPECT_THAT(read.error().debug(), Not(HasSubstr("hunter2")));
  }
}

}  // namespace
}  // namespace tarvin::instance
