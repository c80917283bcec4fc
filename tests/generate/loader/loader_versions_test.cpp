/*
 * Checks how loader versions are split into typed components, ordered, filtered for a game version
 * and looked up. The first two tests pin the parser and the comparison, and the newest-first order
 * expected in the collection table rests on both. The table feeds one version list and one game
 * version at a time to the collector. Forge lookups work differently: they walk the metadata's own
 * list backwards and do not compare versions.
 */
#include "generate/loader/loader_versions.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarvin::generate {
namespace {

namespace vc = version_component;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Components = std::vector<VersionComponent>;

// A run of digits becomes numeric only while it fits 64 bits: 18446744073709551615 is the largest
// such value, and the next number stays text. Separators at the ends or side by side leave empty
// text components, so ".a..01-" gives five components, with 01 read as 1.
TEST(VersionComponents, SplitAtDotsDashesAndPluses) {
  EXPECT_EQ(parse_version_components("20.4.80-beta"),
            (Components{vc::Numeric{20}, vc::Numeric{4}, vc::Numeric{80}, vc::Beta{}}));
  EXPECT_EQ(parse_version_components("1.0+ALPHA-Snapshot"),
            (Components{vc::Numeric{1}, vc::Numeric{0}, vc::Alpha{}, vc::Snapshot{}}));
  EXPECT_EQ(parse_version_components(".a..01-"),
            (Components{vc::Text{""}, vc::Text{"a"}, vc::Text{""}, vc::Numeric{1}, vc::Text{""}}));
  EXPECT_EQ(parse_version_components("18446744073709551615.18446744073709551616"),
            (Components{vc::Numeric{18446744073709551615u}, vc::Text{"18446744073709551616"}}));
  EXPECT_EQ(parse_version_components(""), (Components{vc::Text{""}}));
  EXPECT_EQ(parse_version_components("25w14craftmine"), (Components{vc::Text{"25w14craftmine"}}));
}

TEST(VersionComponents, OrderAlphaBetaSnapshotTextNumeric) {
  // Each entry is smaller than the next.
  const std::vector<VersionComponent> ascending = {
      vc::Alpha{},    vc::Beta{},     vc::Snapshot{}, vc::Text{""},
      vc::Text{"a"},  vc::Text{"ab"}, vc::Text{"b"},  vc::Text{"\xC3\xA9"},
      vc::Numeric{0}, vc::Numeric{2}, vc::Numeric{10}};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(ascending[i], ascending[i + 1]);
    EXPECT_GT(ascending[i + 1], ascending[i]);
  }
  EXPECT_EQ(VersionComponent(vc::Beta{}), VersionComponent(vc::Beta{}));
  // Lists: element by element, a prefix is smaller.
  EXPECT_LT(parse_version_components("20.4.80"), parse_version_components("20.4.80-beta"));
  // The third component decides, 80 against 237, before the extra beta component is reached.
  EXPECT_LT(parse_version_components("20.4.80-beta"), parse_version_components("20.4.237"));
  // Text sorts below numbers, so x comes before 1.
  EXPECT_LT(parse_version_components("21.0.x"), parse_version_components("21.0.1"));
  EXPECT_EQ(parse_version_components("20.4.01"), parse_version_components("20.4.1"));
}

TEST(CollectLoaderVersions, Table) {
  struct Case {
    std::vector<std::string> versions;
    std::string game_version;
    std::vector<std::string> expected;
  };
  // The rows show which leading components a game version selects: 1.20.4 takes 20.4, 1.21 takes
  // 21.0, and 25w14craftmine takes 0.25w14craftmine. Whole components must match, which keeps
  // 20.40.1 out of 20.4. Since a prefix is the smaller list, 20.4.80-beta is listed ahead of
  // 20.4.80.
  const std::vector<Case> cases = {
      {{"20.4.80-beta", "20.4.237", "20.2.88"}, "1.20.4", {"20.4.237", "20.4.80-beta"}},
      {{"20.4.80", "20.4.80-beta"}, "1.20.4", {"20.4.80-beta", "20.4.80"}},
      {{"20.4.237", "20.40.1", "20.4", "120.4.1"}, "1.20.4", {"20.4.237", "20.4"}},
      {{"21.0.1-beta", "21.1.5", "21.0.10", "21.0.9"},
       "1.21",
       {"21.0.10", "21.0.9", "21.0.1-beta"}},
      {{"0.25w14craftmine.3-beta", "0.25w14craftmine.5", "25.1.0", "0.25w14craftmine2.1"},
       "25w14craftmine",
       {"0.25w14craftmine.5", "0.25w14craftmine.3-beta"}},
      {{"24w14a.0.1", "24w14a.1"}, "24w14a", {"24w14a.0.1"}},
      // Equal component lists come out in the reverse of their list order; duplicates stay.
      {{"20.4.01", "20.4.1", "20.4.1"}, "1.20.4", {"20.4.1", "20.4.1", "20.4.01"}},
      {{"20.2.88"}, "1.20.4", {}},
      {{}, "1.20.4", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.game_version);
    EXPECT_EQ(collect_loader_versions(c.versions, c.game_version), c.expected);
  }
  EXPECT_EQ(latest_neoforge_version({"20.4.80-beta", "20.4.237"}, "1.20.4"), "20.4.237");
  EXPECT_EQ(latest_neoforge_version({"20.2.88"}, "1.20.4"), std::nullopt);
}

TEST(VersionListContains, ExactTextOnly) {
  const std::vector<std::string> list = {"20.4.237", "21.0.1-beta"};
  EXPECT_TRUE(version_list_contains(list, "21.0.1-beta"));
  // Case matters here, although the component parser accepts ALPHA and Snapshot in mixed case.
  EXPECT_FALSE(version_list_contains(list, "21.0.1-BETA"));
  EXPECT_FALSE(version_list_contains(list, "20.4"));
}

TEST(LookupForgeVersions, ReverseDocumentOrderWithoutThePrefix) {
  const ForgeMavenMetadata metadata = {
      {"1.20.1", {"1.20.1-47.0.1", "1.20.1-47.2.0", "1.19.4-45.0.1", "1.20.1-", "1.20.1-47.1.0"}},
      {"1.7.10", {"1.7.10-10.13.4.1614-1.7.10"}},
  };
  // Walking backwards puts 47.1.0 ahead of the higher 47.2.0. The 1.19.4 entry lacks the 1.20.1-
  // prefix and is dropped, while the entry that is nothing but the prefix yields an empty string.
  EXPECT_THAT(lookup_forge_versions(metadata, "1.20.1"),
              ElementsAre("47.1.0", "", "47.2.0", "47.0.1"));
  // Only the leading 1.7.10- is cut; the same text at the end stays.
  EXPECT_THAT(lookup_forge_versions(metadata, "1.7.10"), ElementsAre("10.13.4.1614-1.7.10"));
  EXPECT_THAT(lookup_forge_versions(metadata, "1.21"), IsEmpty());
}

}  // namespace
}  // namespace tarvin::generate
