#include "launcher/endpoints_file.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tarvin::launcher {
namespace {

class EndpointsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!endpoints_file_enabled()) GTEST_SKIP() << "built without TARVIN_ENDPOINTS_FROM_FILE";
  }
  test::TempDir temp_;
};

TEST_F(EndpointsFile, UnsetOrEmptyVariableKeepsThePublicHosts) {
  EXPECT_EQ(choose_endpoints(std::nullopt), utils::Endpoints{});
  EXPECT_EQ(choose_endpoints(std::string()), utils::Endpoints{});
}

TEST_F(EndpointsFile, NamedFileReplacesTheRecord) {
  const auto file = temp_.path() / "endpoints.json";
  test::write_file(
      file, R"({"home_server": "http://127.0.0.1:4242", "log_paste": "http://127.0.0.1:4243"})");
  auto endpoints = choose_endpoints(file.string());
  ASSERT_TRUE(endpoints) << utils::error_report(endpoints.error());
  utils::Endpoints expected;
  expected.home_server = *utils::Url::parse("http://127.0.0.1:4242");
  expected.log_paste = *utils::Url::parse("http://127.0.0.1:4243");
  EXPECT_EQ(*endpoints, expected);
}

TEST_F(EndpointsFile, MissingOrBadFileIsAnErrorNamingTheFileAndTheReason) {
  const auto missing = temp_.path() / "none.json";
  auto absent = choose_endpoints(missing.string());
  ASSERT_FALSE(absent);
  EXPECT_EQ(
      utils::error_report(absent.error()),
      "cannot take the fixed hosts from \"" + missing.string() +
          "\" (named by TARVIN_LAUNCHER_ENDPOINTS)\n\nCaused by:\n"
          "    0: failed to read JSON file from disk: No such file or directory (os error 2)\n"
          "    1: No such file or directory (os error 2)");

  const auto bad = temp_.path() / "bad.json";
  test::write_file(bad, R"({"zulu": "http://127.0.0.1:1"})");
  auto refused = choose_endpoints(bad.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      utils::error_report(refused.error()),
      "cannot take the fixed hosts from \"" + bad.string() +
          "\" (named by TARVIN_LAUNCHER_ENDPOINTS)\n\nCaused by:\n"
          "    0: failed to parse JSON file from disk: unknown field `zulu` at line 1 column 29\n"
          "    1: unknown field `zulu` at line 1 column 29");
}

}  // namespace
}  // namespace tarvin::launcher
