/*
 * Checks the stored LWJGL override tables and the two functions that apply them to a library list.
 * apply_library_overrides looks a version id up among the known ones; on a hit it patches the
 * list, drops the libraries of the LWJGL groups and appends the replacement set of that LWJGL
 * version, while an unknown id gets the patches alone. Expected lists are mostly built from the
 * same tables through replacement_set, so they prove order and membership, and StoredTablesRead is
 * what pins the tables' content.
 */
#include "instance/version/overrides.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace tarvin::instance {
namespace {

using utils::log::Level;

// Downloads, natives and rules stay absent, which is enough where a test turns on the name alone.
Library named(std::string name) { return Library{.name = std::move(name)}; }

// The artifact lets comparisons of whole libraries notice a download that got lost or replaced on
// the way.
Library with_download(std::string name) {
  // The URL is built before the name is moved into the library, as it needs the name's text.
  auto url = utils::Url::parse("https://libraries.example/" + name);
  return Library{.name = std::move(name),
                 .downloads = LibraryDownloads{.artifact = Download{"0123", *url, 7}}};
}

std::vector<std::string> names_of(const std::vector<Library>& libraries) {
  std::vector<std::string> names;
  for (const Library& library : libraries) names.push_back(library.name);
  return names;
}

// Returns a reference into the table, and callers hold on to libraries inside it. A version
// without a set marks the test as failed but lets it go on with an empty set.
const Replacement& replacement_set(const std::string& version) {
  for (const Replacement& set : library_overrides().overrides) {
    if (set.version == version) return set;
  }
  ADD_FAILURE() << "no set " << version;
  // Static, because the function returns a reference and a plain local would be gone by the time
  // the caller reads it.
  static const Replacement none;
  return none;
}

// The head comes in by value, so the caller's list stays as it was while the copy grows.
std::vector<Library> concat(std::vector<Library> head, const std::vector<Library>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Without an argument the rule has no Os at all, which makes it apply on every platform.
Rule allow(std::optional<std::string> os = std::nullopt) {
  Rule rule{.action = "allow"};
  if (os) rule.os = Os{.name = std::move(os)};
  return rule;
}
Rule disallow(std::string os) {
  return Rule{.action = "disallow", .os = Os{.name = std::move(os)}};
}

// Sizes and positions are pinned here, so adding, removing or reordering table entries means
// changing these numbers too.
TEST(LibraryOverrideTables, StoredTablesRead) {
  EXPECT_EQ(lwjgl_version_matches().size(), 867u);
  EXPECT_EQ(lwjgl_version_matches().at("1.20.1"), "3.3.1");
  EXPECT_EQ(lwjgl_version_matches().at("3D Shareware v1.34"), "3.2.1");

  const LibraryOverrides& overrides = library_overrides();
  EXPECT_EQ(overrides.lwjgl_group_ids,
            (std::unordered_set<std::string>{"org.lwjgl", "org.lwjgl.lwjgl", "net.java.jinput",
                                             "net.java.jutils"}));
  std::vector<std::pair<std::string, std::size_t>> sets;
  for (const Replacement& set : overrides.overrides)
    sets.emplace_back(set.version, set.libraries.size());
  EXPECT_EQ(sets,
            (std::vector<std::pair<std::string, std::size_t>>{{"3.3.3", 72},
                                                              {"3.1.2", 48},
                                                              {"3.3.2", 72},
                                                              {"3.2.1", 48},
                                                              {"3.1.6", 48},
                                                              {"3.2.2", 56},
                                                              {"3.3.1", 63},
                                                              {"2.9.4-nightly-20150209", 6}}));

  // The LWJGL 2 set carries its native files as classifiers: natives maps a platform key to a
  // classifier name, and this library has no main artifact.
  const Library& jinput = replacement_set("2.9.4-nightly-20150209").libraries.front();
  EXPECT_EQ(jinput.name, "net.java.jinput:jinput-platform:2.0.5");
  ASSERT_TRUE(jinput.downloads);
  EXPECT_FALSE(jinput.downloads->artifact);
  ASSERT_TRUE(jinput.downloads->classifiers);
  EXPECT_EQ(jinput.downloads->classifiers->size(), 6u);
  ASSERT_TRUE(jinput.natives);
  EXPECT_EQ(jinput.natives->at("osx-arm64"), "natives-osx-arm64");

  // The library is fetched by position, 48 of 0 to 62, so this also holds the order inside the
  // set.
  const Library& core = replacement_set("3.3.1").libraries.at(48);
  EXPECT_EQ(core.name, "org.lwjgl:lwjgl:3.3.1");
  ASSERT_TRUE(core.downloads && core.downloads->artifact);
  EXPECT_EQ(core.downloads->artifact->url.href(),
            "https://libraries.minecraft.net/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar");
  EXPECT_EQ(core.downloads->artifact->sha1.size(), 40u);
  EXPECT_FALSE(core.rules);

  // Patches are addressed by position as well. The last one only sets rules, the same two that
  // ObjcBridge expects on version 1.1, and adds neither downloads nor companions.
  const std::vector<LibraryPatches>& patches = library_patches();
  ASSERT_EQ(patches.size(), 3u);
  EXPECT_EQ(patches[1].match.size(), 7u);
  ASSERT_TRUE(patches[2].override_patch);
  EXPECT_EQ(patches[2].override_patch->rules,
            (std::vector<Rule>{allow("osx"), allow("osx-arm64")}));
  EXPECT_FALSE(patches[2].override_patch->downloads);
  EXPECT_FALSE(patches[2].additional_libraries);
}

// A name without a colon is its own group, and a name that is empty or starts with a colon has the
// empty group; none of them is an error.
TEST(LibraryGroupId, UpToTheFirstColon) {
  EXPECT_EQ(library_group_id(named("org.lwjgl.lwjgl:lwjgl:2.9.4")), "org.lwjgl.lwjgl");
  EXPECT_EQ(library_group_id(named("a:b:c:d")), "a");
  EXPECT_EQ(library_group_id(named("no-colon")), "no-colon");
  EXPECT_EQ(library_group_id(named("")), "");
  EXPECT_EQ(library_group_id(named(":artifact:1")), "");
}

// Two of the three inputs belong to LWJGL groups and go, so the one left plus the 6 of the set
// makes 7.
TEST(ApplyLibraryOverrides, LwjglTwoVersionKeepsOthersThenTheSet) {
  const std::vector<Library> input = {named("org.lwjgl.lwjgl:lwjgl:2.9.1"),
                                      named("net.java.jinput:jinput:2.0.5"),
                                      with_download("com.example:other:1.0")};
  const std::vector<Library> result = apply_library_overrides(input, "1.12.2");
  EXPECT_EQ(result, concat({input[2]}, replacement_set("2.9.4-nightly-20150209").libraries));
  EXPECT_EQ(result.size(), 7u);
}

// Removal goes by group and not by position or LWJGL generation: indexes 1, 4 and 7 stay in their
// order, and with the 63 of the set that makes 66. The org.lwjgl3 entry stays because it only
// shares a prefix with a listed group.
TEST(ApplyLibraryOverrides, EveryLwjglLibraryGoesWhereverItStands) {
  const std::vector<Library> input = {named("org.lwjgl:lwjgl:3.3.1"),
                                      with_download("com.example:first:1"),
                                      named("org.lwjgl:lwjgl-glfw:3.3.1"),
                                      named("net.java.jutils:jutils:1.0.0"),
                                      with_download("com.example:second:2"),
                                      named("org.lwjgl.lwjgl:lwjgl_util:2.9.4"),
                                      named("net.java.jinput:jinput:2.0.5"),
                                      named("org.lwjgl3:lookalike:1"),
                                      named("org.lwjgl:lwjgl:3.3.1:natives-windows")};
  const std::vector<Library> result = apply_library_overrides(input, "1.20.1");
  EXPECT_EQ(result, concat({input[1], input[4], input[7]}, replacement_set("3.3.1").libraries));
  EXPECT_EQ(result.size(), 66u);
}

TEST(ApplyLibraryOverrides, GroupMatchIsExact) {
  // "1.16.5" uses 3.2.2: an LWJGL 2 group library is removed there too.
  const std::vector<Library> input = {named("org.lwjgl.lwjgl:lwjgl:2.9.4"), named("org.lwjgl3:x:1"),
                                      named("Org.lwjgl:lwjgl:3.2.2"), named("org"), named("")};
  const std::vector<Library> result = apply_library_overrides(input, "1.16.5");
  EXPECT_EQ(result,
            concat({input[1], input[2], input[3], input[4]}, replacement_set("3.2.2").libraries));
}

// Ids are looked up as they stand: no trimming of blanks or line ends and no cutting off of loader
// or release candidate suffixes. On a miss the LWJGL libraries stay too. Only names are compared
// with the input, since the patch for the bridge may change its rules.
TEST(ApplyLibraryOverrides, UnknownIdsOnlyPatch) {
  const std::vector<Library> input = {named("org.lwjgl:lwjgl:3.3.1"),
                                      named("ca.weblite:java-objc-bridge:1.1"),
                                      named("net.java.jinput:jinput:2.0.5")};
  for (const char* id : {"24w41a", "1.20.1 ", " 1.20.1", "1.20.1-forge-47.4.23",
                         "fabric-loader-0.16.5-1.20.1", "1.20.1-rc9", "", "1.20.1\n"}) {
    SCOPED_TRACE(id);
    // A new capture for each id keeps the messages of one round from satisfying the checks of the
    // next.
    test::LogCapture logs;
    const std::vector<Library> result = apply_library_overrides(input, id);
    EXPECT_EQ(result, apply_library_patches(input));
    EXPECT_EQ(names_of(result), names_of(input));
    EXPECT_TRUE(logs.contains(Level::Debug, kOverridesLogTarget, "No main lwjgl version found"));
    EXPECT_FALSE(logs.contains(Level::Debug, kOverridesLogTarget, "Found main lwjgl version"));
  }
}

// With nothing to keep, a known id yields exactly its replacement set and an unknown one yields
// nothing. The known ids include a snapshot and a pre-release.
TEST(ApplyLibraryOverrides, EmptyInput) {
  EXPECT_EQ(apply_library_overrides({}, "23w33a"), replacement_set("3.3.1").libraries);
  EXPECT_EQ(apply_library_overrides({}, "1.13-pre3"), replacement_set("3.1.2").libraries);
  EXPECT_TRUE(apply_library_overrides({}, "24w41a").empty());
  EXPECT_TRUE(apply_library_patches({}).empty());
}

// The first summary counts 2 because the LWJGL library is still in the list while patches run. It
// is dropped afterwards, and the 1 left plus the 63 added gives 64.
TEST(ApplyLibraryOverrides, LogsFoundVersionAndBothSummaries) {
  test::LogCapture logs;
  const std::vector<Library> input = {named("com.example:a:1"), named("org.lwjgl:lwjgl:3.3.1")};
  apply_library_overrides(input, "1.20.1");
  std::vector<std::string> lines;
  for (const test::CapturedRecord& record : logs.with_target(kOverridesLogTarget)) {
    EXPECT_EQ(record.level, Level::Debug) << record.message;
    lines.push_back(record.message);
  }
  // The whole list is compared, so an extra debug message on this log target would fail the test
  // as well.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Found main lwjgl version: 3.3.1",
                       "Processed 2 libraries with mojang overrides",
                       "Adding override libraries for version 3.3.1",
                       "Processed 64 libraries with overrides",
                   }));
}

// The rules split the platforms between the two libraries: the original is allowed everywhere but
// on osx-arm64, the companion only there, so no platform gets both.
TEST(ApplyLibraryPatches, TextToSpeechGetsRulesAndACompanionBeforeIt) {
  Library speech = with_download("com.mojang:text2speech:1.10.3");
  speech.natives = std::unordered_map<std::string, std::string>{{"linux", "natives-linux"}};
  test::LogCapture logs;
  const std::vector<Library> result = apply_library_patches(std::vector{speech});
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].name, "com.mojang:text2speech:1.11.3");
  EXPECT_EQ(result[0].rules, (std::vector<Rule>{allow("osx-arm64")}));
  ASSERT_TRUE(result[0].downloads && result[0].downloads->artifact);
  EXPECT_EQ(result[0].downloads->artifact->url.href(),
            "https://libraries.minecraft.net/com/mojang/text2speech/1.11.3/text2speech-1.11.3.jar");
  // Comparing with a copy that differs in its rules alone shows that the patch left downloads and
  // natives in place.
  Library expected = speech;
  expected.rules = std::vector<Rule>{allow(), disallow("osx-arm64")};
  EXPECT_EQ(result[1], expected);
  EXPECT_TRUE(logs.contains(Level::Debug, kOverridesLogTarget,
                            "Modifying library: com.mojang:text2speech:1.10.3"));
  EXPECT_TRUE(logs.contains(Level::Debug, kOverridesLogTarget,
                            "Adding additional libraries for com.mojang:text2speech:1.10.3"));
  // The summary counts the result and not the input: one library went in and two came out.
  EXPECT_TRUE(logs.contains(Level::Debug, kOverridesLogTarget,
                            "Processed 2 libraries with mojang overrides"));
}

// Two different patches meet here. Version 1.0.0 stays as it is and gets a companion in front of
// it, while 1.1 gets rules and no companion, so three libraries become four.
TEST(ApplyLibraryPatches, ObjcBridge) {
  const Library old_bridge = with_download("ca.weblite:java-objc-bridge:1.0.0");
  const Library bridge = with_download("ca.weblite:java-objc-bridge:1.1");
  const std::vector<Library> result =
      apply_library_patches(std::vector{named("com.example:a:1"), old_bridge, bridge});
  ASSERT_EQ(result.size(), 4u);
  EXPECT_EQ(result[0].name, "com.example:a:1");
  // Only the start of the companion's version is checked, so the rest of it may change in the
  // table.
  EXPECT_TRUE(result[1].name.starts_with("ca.weblite:java-objc-bridge:1.1.0-")) << result[1].name;
  EXPECT_EQ(result[1].rules, (std::vector<Rule>{allow("osx-arm64")}));
  ASSERT_TRUE(result[1].downloads);
  EXPECT_TRUE(result[1].downloads->artifact);
  EXPECT_FALSE(result[1].downloads->classifiers);
  EXPECT_EQ(result[2], old_bridge);
  Library expected = bridge;
  expected.rules = std::vector<Rule>{allow("osx"), allow("osx-arm64")};
  EXPECT_EQ(result[3], expected);
}

// Each name misses a patched one by a little: another version, a classifier, an extension, a
// trailing blank, letter case or no version. None may be patched, so the output equals the input
// in full.
TEST(ApplyLibraryPatches, MatchesOnlyTheWholeName) {
  const std::vector<Library> input = {with_download("com.mojang:text2speech:1.11.3"),
                                      named("com.mojang:text2speech:1.10.3:natives-linux"),
                                      named("com.mojang:text2speech:1.10.3@jar"),
                                      named("ca.weblite:java-objc-bridge:1.1 "),
                                      named("CA.weblite:java-objc-bridge:1.1"),
                                      named("com.mojang:text2speech")};
  EXPECT_EQ(apply_library_patches(input), input);
}

TEST(ApplyLibraryPatches, InputUntouchedAndCallsRepeatable) {
  const std::vector<Library> input = {named("org.lwjgl:lwjgl:3.3.1"),
                                      named("com.mojang:text2speech:1.7"),
                                      named("ca.weblite:java-objc-bridge:1.0.0")};
  // Kept apart from the input so that a change made through the const list's elements would show.
  const std::vector<Library> copy = input;
  std::vector<Library> first = apply_library_overrides(input, "1.20.1");
  EXPECT_EQ(input, copy);
  EXPECT_EQ(apply_library_overrides(input, "1.20.1"), first);
  // What a caller receives is its own: changing it leaves the tables as they were.
  const std::vector<Library> pristine = first;
  for (Library& library : first) library.name += "-changed";
  EXPECT_EQ(apply_library_overrides(input, "1.20.1"), pristine);
  EXPECT_EQ(apply_library_patches(input), apply_library_patches(copy));
}

}  // namespace
}  // namespace tarvin::instance
