/*
 * Checks how choose_endpoints turns an optional file name into hosts, an optional agent download
 * and an update key. The tests write small JSON documents into the fixture's temporary folder,
 * pass the path in, and look at either the parsed contents or the text from error_report. Keys
 * left out of a file are compared with default-constructed values, and refusals are recognised by
 * the reason in the error chain, so the wording of those messages is part of what is checked.
 */
#include "launcher/endpoints_file.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tarvin::launcher {
namespace {

class EndpointsFile : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps GoogleTest from running the test body, so no test here needs its
  // own check of the build option.
  void SetUp() override {
    if (!endpoints_file_enabled()) GTEST_SKIP() << "built without TARVIN_ENDPOINTS_FROM_FILE";
  }
  // GoogleTest builds a new fixture object for each test, so tests can reuse the name
  // endpoints.json without sharing a folder.
  test::TempDir temp_;
};

TEST_F(EndpointsFile, UnsetOrEmptyVariableKeepsThePublicHostsAndThePinnedAgent) {
  EXPECT_EQ(choose_endpoints(std::nullopt), EndpointsFileContents{});
  EXPECT_EQ(choose_endpoints(std::string()), EndpointsFileContents{});
}

TEST_F(EndpointsFile, NamedFileReplacesTheRecord) {
  const auto file = temp_.path() / "endpoints.json";
  test::write_file(
      file, R"({"home_server": "http://127.0.0.1:4242", "log_paste": "http://127.0.0.1:4243"})");
  auto contents = choose_endpoints(file.string());
  ASSERT_TRUE(contents) << utils::error_report(contents.error());
  // Starts from the defaults and changes the two named hosts, so comparing whole records also
  // proves that hosts the file leaves out keep their built-in values.
  utils::Endpoints expected;
  expected.home_server = *utils::Url::parse("http://127.0.0.1:4242");
  expected.log_paste = *utils::Url::parse("http://127.0.0.1:4243");
  EXPECT_EQ(contents->endpoints, expected);
  EXPECT_FALSE(contents->agent.has_value());
}

TEST_F(EndpointsFile, AgentKeepsThePinnedNameWithTheNamedDownload) {
  const auto file = temp_.path() / "endpoints.json";
  // The SHA-1 is given in mixed case on purpose: the check below expects it back in lower case.
  test::write_file(file, R"({"fabric_meta": "http://127.0.0.1:4242", "agent": {)"
                         R"("sha1": "0123456789ABCDEF0123456789abcdef01234567", "size": 1234,)"
                         R"( "url": "http://127.0.0.1:4242/files/agent.jar"}})");
  auto contents = choose_endpoints(file.string());
  ASSERT_TRUE(contents) << utils::error_report(contents.error());
  EXPECT_EQ(contents->endpoints.fabric_meta, *utils::Url::parse("http://127.0.0.1:4242"));
  ASSERT_TRUE(contents->agent.has_value());
  // The file gives no name for the agent, so this value has to come from the launcher itself.
  EXPECT_EQ(contents->agent->name, "moe.yushi:authlibinjector:1.2.8");
  ASSERT_TRUE(contents->agent->downloads && contents->agent->downloads->artifact);
  const instance::Download& artifact = *contents->agent->downloads->artifact;
  EXPECT_EQ(artifact.url.href(), "http://127.0.0.1:4242/files/agent.jar");
  EXPECT_EQ(artifact.size, 1234u);
  EXPECT_EQ(artifact.sha1, "0123456789abcdef0123456789abcdef01234567");
  EXPECT_FALSE(contents->agent->downloads->classifiers.has_value());
}

TEST_F(EndpointsFile, BadAgentStopsTheStartNamingTheReason) {
  // Well-formed pieces shared by the cases, so that each object has one thing wrong. The digest
  // ending in "g", for example, has the full 40 characters and can only fail on its last digit.
  const std::string sha1 = R"("sha1": "0123456789abcdef0123456789abcdef01234567")";
  const std::string url = R"("url": "http://127.0.0.1:1/a.jar")";
  const struct {
    std::string agent;
    std::string reason;
  } cases[] = {
      {"{" + url + R"(, "size": 1, "sha1": "0123"})", "expected a SHA-1 of 40 hex digits"},
      {"{" + url + R"(, "size": 1, "sha1": "0123456789abcdef0123456789abcdef0123456g"})",
       "expected a SHA-1 of 40 hex digits"},
      {"{" + url + R"(, "size": -1, )" + sha1 + "}", "invalid value: integer `-1`"},
      {R"({"url": "a.jar", "size": 1, )" + sha1 + "}", "a.jar"},
      {"{" + url + ", " + sha1 + "}", "missing field `size`"},
      {"{" + url + R"(, "size": 1, "name": "x", )" + sha1 + "}", "unknown field `name`"},
      {"{" + url + R"(, "size": 1, "size": 2, )" + sha1 + "}", "duplicate field `size`"},
      {R"("http://127.0.0.1:1/a.jar")", "invalid type: string"},
  };
  for (const auto& [agent, reason] : cases) {
    SCOPED_TRACE(agent);
    const auto file = temp_.path() / "endpoints.json";
    // The host beside the agent is valid, which leaves the agent as the cause of the refusal.
    test::write_file(file, R"({"log_paste": "http://127.0.0.1:1", "agent": )" + agent + "}");
    auto refused = choose_endpoints(file.string());
    ASSERT_FALSE(refused);
    EXPECT_NE(utils::error_report(refused.error()).find(reason), std::string::npos)
        << utils::error_report(refused.error());
  }
  // The file's own key, given twice.
  const auto twice = temp_.path() / "twice.json";
  // This agent is valid by itself, so the repeated key is the only reason to refuse the file.
  const std::string agent = "{" + url + R"(, "size": 1, )" + sha1 + "}";
  test::write_file(twice, R"({"agent": )" + agent + R"(, "agent": )" + agent + "}");
  auto refused = choose_endpoints(twice.string());
  ASSERT_FALSE(refused);
  EXPECT_NE(utils::error_report(refused.error()).find("duplicate field `agent`"),
            std::string::npos);
}

TEST_F(EndpointsFile, UpdateKeyIsAPublicKeyInPemForm) {
  const auto file = temp_.path() / "endpoints.json";
  // Holds real line breaks, while the raw string below holds backslash-n pairs that the JSON
  // parser turns into line breaks; the two must be equal after parsing.
  const std::string pem =
      "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n-----END PUBLIC KEY-----\n";
  test::write_file(file, R"({"update_key": "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n)"
                         R"(-----END PUBLIC KEY-----\n"})");
  auto contents = choose_endpoints(file.string());
  ASSERT_TRUE(contents) << utils::error_report(contents.error());
  EXPECT_EQ(contents->update_key, pem);
  EXPECT_EQ(contents->endpoints, utils::Endpoints{});

  // The first member is raw JSON text, quotes included: two strings that are not PEM, one of them
  // empty, and a bare number that fails on its type.
  for (const auto& [value, reason] :
       {std::pair{R"("MCowBQYDK2VwAyEA")", "expected a public key in PEM form"},
        std::pair{R"("")", "expected a public key in PEM form"},
        std::pair{"42", "invalid type: integer `42`"}}) {
    SCOPED_TRACE(value);
    test::write_file(file, std::string(R"({"update_key": )") + value + "}");
    auto refused = choose_endpoints(file.string());
    ASSERT_FALSE(refused);
    EXPECT_NE(utils::error_report(refused.error()).find(reason), std::string::npos)
        << utils::error_report(refused.error());
  }
}

TEST_F(EndpointsFile, MissingOrBadFileIsAnErrorNamingTheFileAndTheReason) {
  const auto missing = temp_.path() / "none.json";
  auto absent = choose_endpoints(missing.string());
  ASSERT_FALSE(absent);
  // The system's own text for a missing file (code 2 on both systems).
  const std::string not_found = utils::IoError::from_os(2).message();
  // The whole report is compared. The system's text appears twice because cause 0 includes the
  // message of the cause below it, and cause 1 is that message alone.
  EXPECT_EQ(utils::error_report(absent.error()),
            "cannot take the fixed hosts from " + utils::debug_quote(missing.string()) +
                " (named by TARVIN_LAUNCHER_ENDPOINTS)\n\nCaused by:\n"
                "    0: failed to read JSON file from disk: " +
                not_found + "\n    1: " + not_found);

  const auto bad = temp_.path() / "bad.json";
  // Column 29 in the expected text is the closing quote of the value: the opening quote is at
  // column 10 and the 18 characters of the address fill 11 to 28.
  test::write_file(bad, R"({"zulu": "http://127.0.0.1:1"})");
  auto refused = choose_endpoints(bad.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      utils::error_report(refused.error()),
      "cannot take the fixed hosts from " + utils::debug_quote(bad.string()) +
          " (named by TARVIN_LAUNCHER_ENDPOINTS)\n\nCaused by:\n"
          "    0: failed to parse JSON file from disk: unknown field `zulu` at line 1 column 29\n"
          "    1: unknown field `zulu` at line 1 column 29");
}

}  // namespace
}  // namespace tarvin::launcher
