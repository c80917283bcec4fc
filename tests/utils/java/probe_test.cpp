#include "utils/java/probe.hpp"

#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_java_files.hpp"
#include "utils/java/fake_java_test.hpp"

namespace tarvin::utils {
namespace {

using test::FakeJavaBehaviour;
using test::place_fake_java;

struct OutputCase {
  std::string_view what;
  std::string standard_error;
  std::optional<std::string> version;
};

TEST(JavaVersionPattern, TakesTheFirstLineWithTwoQuotes) {
  const OutputCase cases[] = {
      {"java 8",
       "java version \"1.8.0_392\"\nJava(TM) SE Runtime Environment (build 1.8.0_392-b08)\n",
       "1.8.0_392"},
      {"openjdk 17", "openjdk version \"17.0.9\" 2023-10-17\nOpenJDK Runtime Environment\n",
       "17.0.9"},
      {"bare major", "openjdk version \"21\" 2023-09-19\n", "21"},
      {"early access", "openjdk version \"21-ea\" 2023-09-19\n", "21-ea"},
      {"an earlier quoted notice wins",
       "Picked up JAVA_TOOL_OPTIONS: -Dfile.encoding=\"UTF-8\"\nopenjdk version \"17.0.9\"\n",
       "UTF-8"},
      {"first to last quote of the line", "x \"a\" y \"b\" z\n", "a\" y \"b"},
      {"a lone quote is skipped", "one \" quote\nopenjdk version \"17\"\n", "17"},
      {"nothing between the quotes", "version \"\"\n", ""},
      {"a carriage return is inside the line", "version \"17\r\" x\r\n", "17\r"},
      {"never across a line feed", "version \"17\nrest\"\n", std::nullopt},
      {"invalid UTF-8 is replaced",
       "version \"1\xff"
       "7\"\n",
       "1\xEF\xBF\xBD"
       "7"},
      {"no quotes", "Error: could not find java.dll\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(java_version_from_output(c.standard_error), c.version) << c.what;
  }
}

TEST(JavaVersionMatches, PrefixOfTheWantedTextOrOfItsOldNumbering) {
  struct Case {
    std::string_view version, wanted;
    bool matches;
  };
  const Case cases[] = {
      {"1.8.0_392", "8", true},  {"17.0.9", "17", true}, {"21-ea", "21", true},
      {"1.7.0_80", "17", false}, {"21.0.1", "2", true},  {"11.0.21", "1", true},
      {"", "8", false},          {"17.0.9", "", true},   {"", "", true},
      {"1.17", "17", true},      {"8", "8", true},       {"17.0.9", "8", false},
      {"1.8.0", "18", false},    {"UTF-8", "8", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(java_version_matches(c.version, c.wanted), c.matches)
        << c.version << " / " << c.wanted;
  }
}

TEST_F(FakeJavaTest, ProbeReadsStandardErrorOnly) {
  place_fake_java(java_at("seventeen"), "17.0.9");
  EXPECT_EQ(probe_java_executable(java_at("seventeen")), "17.0.9");

  place_fake_java(java_at("stdout"),
                  FakeJavaBehaviour{.standard_output = "openjdk version \"17.0.9\"\n"});
  EXPECT_EQ(probe_java_executable(java_at("stdout")), std::nullopt);

  // A failure status does not hide the version.
  place_fake_java(
      java_at("failing"),
      FakeJavaBehaviour{.standard_error = "java version \"1.8.0_392\"\n", .exit_code = 1});
  EXPECT_EQ(probe_java_executable(java_at("failing")), "1.8.0_392");

  EXPECT_EQ(probe_java_executable(dir_.path() / "missing"), std::nullopt);
}

TEST_F(FakeJavaTest, EveryProbeStartsTheProgramAnew) {
  place_fake_java(java_at("counted"), "17.0.9");
  EXPECT_TRUE(probe_java_executable(java_at("counted")));
  EXPECT_TRUE(probe_java_executable(java_at("counted")));
  EXPECT_EQ(test::fake_java_runs(java_at("counted")), 2);
  std::ifstream runs(java_at("counted").string() + ".runs");
  std::string argument;
  std::getline(runs, argument);
  EXPECT_EQ(argument, "-version");
}

TEST_F(FakeJavaTest, AValidatedRuntimeMustReportTheWantedMajor) {
  place_fake_java(java_at("seventeen"), "17.0.9");
  EXPECT_TRUE(validate_java_executable("17", java_at("seventeen"), options()));
  EXPECT_FALSE(validate_java_executable("21", java_at("seventeen"), options()));
  EXPECT_FALSE(validate_java_executable("8", java_at("seventeen"), options()));

  place_fake_java(java_at("eight"),
                  FakeJavaBehaviour{.standard_error = "java version \"1.8.0_392\"\n"});
  EXPECT_TRUE(validate_java_executable("8", java_at("eight"), options()));

  // Not Java at all, yet it says a matching version: that is all that is judged.
  place_fake_java(java_at("pretender"), FakeJavaBehaviour{.standard_error = "I am \"21.0.1\"\n"});
  EXPECT_TRUE(validate_java_executable("21", java_at("pretender"), options()));
  place_fake_java(java_at("silent"), FakeJavaBehaviour{});
  EXPECT_FALSE(validate_java_executable("17", java_at("silent"), options()));

  // A folder or a missing file is no Java unless the command search finds one under that text.
  EXPECT_FALSE(validate_java_executable("17", dir_.path() / "seventeen", options()));
  EXPECT_FALSE(validate_java_executable("17", dir_.path() / "nothing" / "java", options()));
  EXPECT_EQ(test::fake_java_runs(java_at("seventeen")), 3);
}

TEST_F(FakeJavaTest, AStoppedProbeIsAbsent) {
  place_fake_java(java_at("hanging"), FakeJavaBehaviour{.hang = true});
  std::stop_source stop;
  stop.request_stop();
  JavaProbeOptions stopped = options();
  stopped.stop = stop.get_token();
  EXPECT_EQ(probe_java_executable(java_at("hanging"), stopped), std::nullopt);
}

TEST_F(FakeJavaTest, AResolutionThatFindsNothingStartsNoProcess) {
  place_fake_java(java_at("counted"), "17.0.9");
  EXPECT_EQ(read_java_version(dir_.path() / "counted" / "bin" / "javac", options()), std::nullopt);
  EXPECT_FALSE(validate_java_executable("17", dir_.path() / "counted" / "bin", options()));
  EXPECT_EQ(test::fake_java_runs(java_at("counted")), 0);
}

}  // namespace
}  // namespace tarvin::utils
