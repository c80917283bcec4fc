/*
 * Tests version parsing, ordering and the check against the running launcher, whose version the
 * expectations place at 0.2.0. parse_semver takes strict text only, compare_semver orders two
 * parsed results, and is_newer_version adds tolerance for one leading "v" and an error for text
 * that is no version.
 */
#include "backend/update/semver.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/update/update.hpp"

namespace tarvin::backend {
namespace {

TEST(SemVer, ParsesOnlyWholeSemanticVersions) {
  auto full = parse_semver("1.20.3-rc.1+build.7");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (SemVer{1, 20, 3, "rc.1", "build.7"}));
  // The largest 64-bit number still parses; one more, in the list below, must fail rather than
  // wrap to 0.
  auto big = parse_semver("18446744073709551615.0.0");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->major, 18446744073709551615ULL);

  for (const char* text : {"", "0.3", "1.2.3.4", "0.02.0", "v0.2.0", " 0.2.0", "0.2.0 ", "0.2.0-",
                           "0.2.0+", "0.2.0-01", "0.2.0-a..b", "0.2.0-é",
                           "18446744073709551616.0.0", "1.-2.3", "+1.2.3", "1.2.3-a+b+c"}) {
    EXPECT_FALSE(parse_semver(text)) << text;
  }
}

// Numeric parts compare as numbers, so beta.2 is below beta.11. Build text, which the SemVer
// standard ignores for precedence, breaks ties here, and a version without it comes first.
TEST(SemVer, OrdersByPrecedenceThenBuild) {
  // Each entry is below the next.
  const std::vector<std::string> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                              "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                              "1.0.0-rc.1",  "1.0.0",         "1.0.0+0",
                                              "1.0.0+00",    "1.0.0+2",       "1.0.0+10",
                                              "1.0.0+a",     "1.0.0+a.1",     "1.0.1",
                                              "1.1.0",       "2.0.0",         "10.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto low = parse_semver(ascending[i]);
    auto high = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(low && high) << ascending[i] << " " << ascending[i + 1];
    EXPECT_TRUE(compare_semver(*low, *high) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_semver(*high, *low) > 0) << ascending[i + 1] << " > " << ascending[i];
    EXPECT_TRUE(compare_semver(*low, *low) == 0) << ascending[i];
  }
}

TEST(SemVer, NewerThanTheRunningLauncher) {
  // 0.2.0+1 counts as newer because of that build tie-break, and 0.3.0-beta because its minor
  // number already decides.
  for (const char* text : {"0.2.1", "v0.3.0", "0.3.0-beta", "0.2.0+1", "1.0.0"}) {
    auto newer = is_newer_version(text);
    ASSERT_TRUE(newer) << text;
    EXPECT_TRUE(*newer) << text;
  }
  // 0.2.0-rc.1 is a pre-release of the running version and so ranks below it.
  for (const char* text : {"0.2.0", "v0.2.0", "0.1.9", "0.2.0-rc.1"}) {
    auto newer = is_newer_version(text);
    ASSERT_TRUE(newer) << text;
    EXPECT_FALSE(*newer) << text;
  }
  // Text that is no version is a failed check, never an update.
  for (const char* text : {"V0.3.0", "vv0.2.0", "0.3", "0.02.0", "", "garbage", "<html>"}) {
    auto newer = is_newer_version(text);
    ASSERT_FALSE(newer) << text;
    EXPECT_EQ(newer.error().kind(), UpdateError::Kind::NotSemver) << text;
  }
}

}  // namespace
}  // namespace tarvin::backend
