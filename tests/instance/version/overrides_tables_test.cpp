// The stored library tables as texts: what they hold, in the order they hold it.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarvin::instance {
namespace {

using Json = nlohmann::ordered_json;

// The ordered JSON type keeps object keys in file order, which the run and layout tests depend on.
// If the file can't be opened, the check records its name and the parse then throws, which also
// fails the test.
Json load_table(const std::string& name) {
  std::ifstream in(std::string(TARVIN_SOURCE_DIR) + "/src/instance/data/" + name);
  EXPECT_TRUE(in) << name;
  return Json::parse(in);
}

// Parsed on first use and kept for the whole run, so the tests share one copy and references into
// it stay valid.
const Json& version_table() {
  static const Json table = load_table("lwjgl_version_matches.json");
  return table;
}
const Json& override_table() {
  static const Json table = load_table("library_overrides.json");
  return table;
}
const Json& patch_table() {
  static const Json table = load_table("library_patches.json");
  return table;
}

// Uppercase digits are refused, so a hash has one accepted spelling: 40 lowercase hex characters.
bool is_sha1(const std::string& text) {
  return text.size() == 40 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// "allow osx; allow osx-arm64", "allow; disallow linux-arm64", "" when there are no rules.
std::string rules_text(const Json& library) {
  // The check comes first because reading a missing key from a const JSON object is undefined
  // behaviour. The same holds for "os" below, which a rule may lack.
  if (!library.contains("rules")) return "";
  std::string text;
  for (const Json& rule : library["rules"]) {
    if (!text.empty()) text += "; ";
    text += rule["action"].get<std::string>();
    if (rule.contains("os")) text += " " + rule["os"]["name"].get<std::string>();
  }
  return text;
}

std::vector<std::string> names_of(const Json& libraries) {
  std::vector<std::string> names;
  for (const Json& library : libraries) names.push_back(library["name"].get<std::string>());
  return names;
}

const Json& replacement_set(const std::string& version) {
  for (const Json& set : override_table()["overrides"]) {
    if (set["version"] == version) return set;
  }
  ADD_FAILURE() << "no set " << version;
  static const Json none = Json::object();
  return none;
}

// A stretch of consecutive rows with the same LWJGL version. As the table lists the newest first,
// newest is the id of the first row and oldest that of the last.
struct VersionRun {
  std::string lwjgl;
  std::size_t rows;
  std::string newest;
  std::string oldest;
  bool operator==(const VersionRun&) const = default;
};

TEST(LibraryVersionTable, RowsFallIntoTheRunsNewestFirst) {
  std::vector<VersionRun> runs;
  for (const auto& [id, lwjgl] : version_table().items()) {
    // A new run opens whenever the version differs from the row before, so a version that
    // reappears further down makes a second run and breaks the expected count. Rows start at 0
    // because the next line also counts the opening row: "24w40a" opens 3.3.3 with 0 and becomes
    // 1, and "24w14a" ends that run at 33.
    if (runs.empty() || runs.back().lwjgl != lwjgl) runs.push_back({lwjgl, 0, id, id});
    ++runs.back().rows;
    runs.back().oldest = id;
  }
  const std::vector<VersionRun> expected = {
      {"3.3.3", 33, "24w40a", "24w14a"},
      {"3.3.2", 39, "24w14potato", "23w35a"},
      {"3.3.1", 73, "23w33a", "22w16a"},
      {"3.2.2", 186, "22w15a", "1.14.3-pre2"},
      {"3.2.1", 29, "1.14.3-pre1", "19w06a"},
      {"3.1.6", 38, "19w05a", "1.13-pre4"},
      {"3.1.2", 45, "1.13-pre3", "17w43a"},
      {"2.9.4-nightly-20150209", 424, "1.12.2", "rd-132211"},
  };
  // The eight run lengths add up to this: 33 + 39 + 73 + 186 + 29 + 38 + 45 + 424 = 867. A row
  // added to the table changes both.
  EXPECT_EQ(version_table().size(), 867u);
  // Stops here on a mismatch, since the loop indexes both lists by the same position.
  ASSERT_EQ(runs.size(), expected.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i], expected[i]) << "run " << i << ": " << runs[i].lwjgl << " " << runs[i].rows
                                    << " " << runs[i].newest << ".." << runs[i].oldest;
  }
}

TEST(LibraryVersionTable, TellingRowsAndIdSpellings) {
  // Many of these sit on either side of a change: "1.14.3-pre1" is still on 3.2.1 and
  // "1.14.3-pre2" already on 3.2.2. The rest pin unusual spellings, with spaces, an underscore or
  // a tilde, that must stay exactly as written to be found.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"1.14.3-pre1", "3.2.1"},
      {"1.14.3-pre2", "3.2.2"},
      {"22w15a", "3.2.2"},
      {"22w16a", "3.3.1"},
      {"23w33a", "3.3.1"},
      {"23w35a", "3.3.2"},
      {"1.13-pre3", "3.1.2"},
      {"1.13-pre4", "3.1.6"},
      {"24w13a", "3.3.2"},
      {"24w14potato", "3.3.2"},
      {"1.20.1", "3.3.1"},
      {"1.20.2-pre1", "3.3.2"},
      {"1.20.5-rc1", "3.3.3"},
      {"1.21.1", "3.3.3"},
      {"1.19", "3.3.1"},
      {"1.18.2", "3.2.2"},
      {"1.14.2 Pre-Release 4", "3.2.1"},
      {"1.18_experimental-snapshot-7", "3.2.2"},
      {"1.14_combat-212796", "3.2.2"},
      {"20w14infinite", "3.2.2"},
      {"3D Shareware v1.34", "3.2.1"},
      {"13w12~", "2.9.4-nightly-20150209"},
      {"1.0", "2.9.4-nightly-20150209"},
      {"a1.0.4", "2.9.4-nightly-20150209"},
      {"b1.7.3", "2.9.4-nightly-20150209"},
      {"c0.0.11a", "2.9.4-nightly-20150209"},
      {"inf-20100618", "2.9.4-nightly-20150209"},
      {"rd-132211", "2.9.4-nightly-20150209"},
  };
  for (const auto& [id, lwjgl] : rows) {
    // Must be an ASSERT: the lookup on the next line needs the key to exist in the const table.
    ASSERT_TRUE(version_table().contains(id)) << id;
    EXPECT_EQ(version_table()[id], lwjgl) << id;
  }
  // Ids are matched exactly. Surrounding whitespace, a loader's name or version around the game
  // id, and ids newer than the last row all miss the table.
  for (const char* id :
       {"24w41a", "1.21.2", "1.20.1 ", " 1.20.1", "1.20.1\n", "1.20.1-forge-47.4.23",
        "fabric-loader-0.16.5-1.21.1", "neoforge-21.1.248", ""}) {
    EXPECT_FALSE(version_table().contains(id)) << '"' << id << '"';
  }
}

TEST(LibraryVersionTable, EveryLwjglVersionHasExactlyOneSet) {
  std::map<std::string, int> sets;
  // Counts how often each version occurs among the sets, so that a duplicate set shows as 2.
  for (const Json& set : override_table()["overrides"]) ++sets[set["version"].get<std::string>()];
  for (const auto& [id, lwjgl] : version_table().items()) {
    ASSERT_TRUE(lwjgl.is_string()) << id;
    // A version without a set fails as well, because the map's operator[] creates the missing
    // count as 0.
    EXPECT_EQ(sets[lwjgl.get<std::string>()], 1) << id;
  }
}

TEST(LibraryOverrideTable, GroupsAndSetsInTableOrder) {
  // The JSON arrays are compared in order, so reordering the groups fails here although the reader
  // puts them in an unordered set.
  EXPECT_EQ(override_table()["lwjgl_group_ids"],
            Json::parse(R"(["org.lwjgl","org.lwjgl.lwjgl","net.java.jinput","net.java.jutils"])"));
  std::vector<std::pair<std::string, std::size_t>> sets;
  for (const Json& set : override_table()["overrides"]) {
    sets.emplace_back(set["version"].get<std::string>(), set["libraries"].size());
  }
  // The sizes follow from the layouts tested below: 72 is 8 modules with 9 entries each, 63 is 7
  // modules with 9, 48 is 6 modules with 4 pairs, and 56 is 7 modules with 4 pairs.
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"3.3.3", 72}, {"3.1.2", 48}, {"3.3.2", 72}, {"3.2.1", 48},
      {"3.1.6", 48}, {"3.2.2", 56}, {"3.3.1", 63}, {"2.9.4-nightly-20150209", 6}};
  EXPECT_EQ(sets, expected);
}

TEST(LibraryOverrideTable, EveryDownloadIsAPublishedArtifact) {
  const std::set<std::string> groups = {"org.lwjgl", "org.lwjgl.lwjgl", "net.java.jinput",
                                        "net.java.jutils"};
  // Shared by artifacts and classifiers, so both must carry a lowercase SHA-1, a non-negative
  // integer size and an https URL.
  auto check = [&](const std::string& where, const Json& download) {
    EXPECT_TRUE(download["sha1"].is_string() && is_sha1(download["sha1"].get<std::string>()))
        << where;
    EXPECT_TRUE(download["size"].is_number_unsigned()) << where;
    EXPECT_TRUE(download["url"].get<std::string>().starts_with("https://")) << where;
  };
  for (const Json& set : override_table()["overrides"]) {
    for (const Json& library : set["libraries"]) {
      const std::string name = library["name"];
      // The group is the text before the first colon: "org.lwjgl:lwjgl:3.3.3" gives "org.lwjgl".
      EXPECT_TRUE(groups.contains(name.substr(0, name.find(':')))) << name;
      ASSERT_TRUE(library.contains("downloads")) << name;
      const Json& downloads = library["downloads"];
      // Either kind will do, since the LWJGL 2 set has a jinput-platform entry with classifiers
      // and no artifact.
      EXPECT_TRUE(downloads.contains("artifact") || downloads.contains("classifiers")) << name;
      if (downloads.contains("artifact")) check(name, downloads["artifact"]);
      if (downloads.contains("classifiers")) {
        for (const auto& [key, download] : downloads["classifiers"].items()) {
          check(name + " " + key, download);
        }
      }
    }
  }
}

// One set of the separate natives layout, rebuilt from its description.
std::vector<std::tuple<std::string, std::string>> separate_layout(
    const std::string& v, const std::vector<std::string>& modules) {
  const std::string host = "https://libraries.minecraft.net/org/lwjgl/";
  std::vector<std::tuple<std::string, std::string>> host_libraries;  // name, rules
  for (const std::string& m : modules) {
    // Two names break the regular pattern. For 3.3.3, lwjgl-freetype uses "-natives-macos-patch";
    // for 3.3.1, the Linux natives of lwjgl-glfw carry version "3.3.2-lwjgl.1".
    std::string macos =
        m == "lwjgl-freetype" && v == "3.3.3" ? "-natives-macos-patch" : "-natives-macos";
    std::string linux_version = m == "lwjgl-glfw" && v == "3.3.1" ? "3.3.2-lwjgl.1" : v;
    host_libraries.emplace_back(fmt::format("org.lwjgl:{}-natives-linux:{}", m, linux_version),
                                "allow linux");
    host_libraries.emplace_back(fmt::format("org.lwjgl:{}{}:{}", m, macos, v), "allow osx");
    // The rules of the ARM variants also allow the plain system name, so they pass for "osx" or
    // "windows" as well as for the ARM name. The Linux ARM entries below name their own platform
    // alone.
    host_libraries.emplace_back(fmt::format("org.lwjgl:{}-natives-macos-arm64:{}", m, v),
                                "allow osx; allow osx-arm64");
    host_libraries.emplace_back(fmt::format("org.lwjgl:{}-natives-windows:{}", m, v),
                                "allow windows");
    host_libraries.emplace_back(fmt::format("org.lwjgl:{}-natives-windows-x86:{}", m, v),
                                "allow windows");
    host_libraries.emplace_back(fmt::format("org.lwjgl:{}-natives-windows-arm64:{}", m, v),
                                "allow windows; allow windows-arm64");
    host_libraries.emplace_back(fmt::format("org.lwjgl:{}:{}", m, v), "");
  }
  // Sorting by full name mixes the modules' entries: "org.lwjgl:lwjgl-glfw-natives-linux:3.3.3"
  // comes before "org.lwjgl:lwjgl-glfw:3.3.3", because "-" sorts before ":".
  std::sort(host_libraries.begin(), host_libraries.end());
  // The plain sort puts "org.lwjgl:lwjgl:V" (":" sorts after "-") last, as the layout says.
  std::vector<std::tuple<std::string, std::string>> layout = host_libraries;
  // The Linux ARM entries follow the sorted block in an order of their own: by module with the
  // core "lwjgl" last, and arm64 before arm32. Sorting them in with the others would lose that
  // order.
  for (const char* m : {"lwjgl-freetype", "lwjgl-glfw", "lwjgl-jemalloc", "lwjgl-openal",
                        "lwjgl-opengl", "lwjgl-stb", "lwjgl-tinyfd", "lwjgl"}) {
    // Skips what the version doesn't have, such as lwjgl-freetype in 3.3.1.
    if (std::find(modules.begin(), modules.end(), m) == modules.end()) continue;
    layout.emplace_back(fmt::format("org.lwjgl:{}-natives-linux-arm64:{}-lwjgl.1", m, v),
                        "allow linux-arm64");
    layout.emplace_back(fmt::format("org.lwjgl:{}-natives-linux-arm32:{}-lwjgl.1", m, v),
                        "allow linux-arm32");
  }
  // Each module gives seven sorted entries and two for Linux ARM: eight modules make 56 + 16 = 72,
  // seven make 49 + 14 = 63.
  return layout;
}

TEST(LibraryOverrideTable, SeparateNativesLayout) {
  const std::vector<std::string> eight = {"lwjgl",          "lwjgl-freetype", "lwjgl-glfw",
                                          "lwjgl-jemalloc", "lwjgl-openal",   "lwjgl-opengl",
                                          "lwjgl-stb",      "lwjgl-tinyfd"};
  std::vector<std::string> seven = eight;
  // Removes "lwjgl-freetype", the second name, so the order of the list above matters.
  seven.erase(seven.begin() + 1);
  for (const auto& [version, modules] :
       {std::pair{std::string("3.3.3"), eight}, std::pair{std::string("3.3.2"), eight},
        std::pair{std::string("3.3.1"), seven}}) {
    SCOPED_TRACE(version);
    const Json& libraries = replacement_set(version)["libraries"];
    auto layout = separate_layout(version, modules);
    // Equal sizes are needed before the loop, which uses one index for the stored set and the
    // rebuilt layout.
    ASSERT_EQ(libraries.size(), layout.size());
    for (std::size_t i = 0; i < layout.size(); ++i) {
      const Json& library = libraries[i];
      auto [name, rules] = layout[i];
      // The generated name can't be expected for this entry: the stored one shares the prefix up
      // to "3.3.1-" but must end differently. Its rules and downloads are still checked below like
      // those of the others.
      if (version == "3.3.1" &&
          name == "org.lwjgl:lwjgl-jemalloc-natives-linux-arm64:3.3.1-lwjgl.1") {
        // The one independent ARM build of this set, in place of the build server's.
        EXPECT_TRUE(library["name"].get<std::string>().starts_with(
            "org.lwjgl:lwjgl-jemalloc-natives-linux-arm64:3.3.1-"));
        EXPECT_NE(library["name"], name);
      } else {
        EXPECT_EQ(library["name"], name) << i;
      }
      EXPECT_EQ(rules_text(library), rules) << name;
      EXPECT_FALSE(library.contains("natives")) << name;
      EXPECT_FALSE(library["downloads"].contains("classifiers")) << name;
    }
  }
}

TEST(LibraryOverrideTable, SeparateNativesAreClassifierFilesOfTheModule) {
  const Json& libraries = replacement_set("3.3.3")["libraries"];
  std::map<std::string, std::string> urls;
  for (const Json& library : libraries)
    urls[library["name"]] = library["downloads"]["artifact"]["url"];
  // The library's name and its URL differ in form: the name carries the natives suffix in the
  // module part, while the URL keeps the plain module directory and puts the suffix after the
  // version. So "lwjgl-glfw-natives-linux:3.3.3" is found under lwjgl-glfw/3.3.3/ as
  // lwjgl-glfw-3.3.3-natives-linux.jar.
  EXPECT_EQ(urls["org.lwjgl:lwjgl-glfw-natives-linux:3.3.3"],
            "https://libraries.minecraft.net/org/lwjgl/lwjgl-glfw/3.3.3/"
            "lwjgl-glfw-3.3.3-natives-linux.jar");
  EXPECT_EQ(
      urls["org.lwjgl:lwjgl-natives-windows:3.3.3"],
      "https://libraries.minecraft.net/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar");
  EXPECT_EQ(urls["org.lwjgl:lwjgl:3.3.3"],
            "https://libraries.minecraft.net/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar");
  EXPECT_TRUE(urls["org.lwjgl:lwjgl-glfw-natives-linux-arm64:3.3.3-lwjgl.1"].starts_with(
      "https://build.lwjgl.org/release/3.3.3/"));
  const Json& older = replacement_set("3.3.1")["libraries"];
  // This set has no lwjgl-freetype, so the Linux natives of lwjgl-glfw sort first. Both the name
  // and the download folder say 3.3.2 although the set is for 3.3.1.
  EXPECT_EQ(older[0]["name"], "org.lwjgl:lwjgl-glfw-natives-linux:3.3.2-lwjgl.1");
  EXPECT_TRUE(older[0]["downloads"]["artifact"]["url"].get<std::string>().starts_with(
      "https://build.lwjgl.org/release/3.3.2/"));
}

TEST(LibraryOverrideTable, NativesByClassifierLayout) {
  const std::vector<std::string> six = {"lwjgl-glfw",   "lwjgl-jemalloc", "lwjgl-openal",
                                        "lwjgl-opengl", "lwjgl-stb",      "lwjgl"};
  for (const char* version : {"3.1.2", "3.2.1", "3.1.6", "3.2.2"}) {
    SCOPED_TRACE(version);
    const Json& libraries = replacement_set(version)["libraries"];
    // Of the four versions, 3.2.2 alone has lwjgl-tinyfd, which adds one main pair and three ARM
    // pairs, or eight libraries: 48 becomes 56.
    const bool with_tinyfd = std::string(version) == "3.2.2";
    ASSERT_EQ(libraries.size(), with_tinyfd ? 56u : 48u);

    // Expected (artifact, rules, natives keys) of each pair, in set order.
    std::vector<std::tuple<std::string, std::string, std::string>> pairs;
    // The main pair excludes the ARM platforms by rule, leaving them to the pairs from arm_pairs,
    // so the two kinds don't overlap there.
    auto main_pair = [&](const std::string& m) {
      pairs.emplace_back(fmt::format("org.lwjgl:{}:{}", m, version),
                         "allow; disallow linux-arm64; disallow linux-arm32; disallow osx-arm64",
                         "linux=natives-linux osx=natives-macos windows=natives-windows");
    };
    // A name that ends in "-" is a prefix: the comparison below accepts any non-empty rest. The
    // versions are fixed and don't follow the set, so even the 3.1.2 set takes 3.2.2 builds for
    // Linux ARM and 3.3.1 builds for osx-arm64.
    auto arm_pairs = [&](const std::string& m) {
      pairs.emplace_back(fmt::format("org.lwjgl:{}:3.2.2-", m), "allow linux-arm64",
                         "linux-arm64=natives-linux-arm64");
      pairs.emplace_back(fmt::format("org.lwjgl:{}:3.2.2-", m), "allow linux-arm32",
                         "linux-arm32=natives-linux-arm32");
      pairs.emplace_back(fmt::format("org.lwjgl:{}:3.3.1-", m), "allow osx-arm64",
                         "osx-arm64=natives-osx-arm64");
    };
    // The order is that of the stored set: the main pairs of the six modules, then three ARM pairs
    // for each. In 3.2.2 the main pair of lwjgl-tinyfd falls just before the ARM pairs of "lwjgl",
    // and its own ARM pairs close the list.
    for (const auto& m : six) main_pair(m);
    for (const auto& m : six) {
      if (with_tinyfd && m == "lwjgl") main_pair("lwjgl-tinyfd");
      arm_pairs(m);
    }
    if (with_tinyfd) arm_pairs("lwjgl-tinyfd");
    // Six modules give 6 + 18 = 24 pairs for 48 libraries, and seven give 28 for 56. The ASSERT
    // also keeps the indexes 2 * i and 2 * i + 1 within the set.
    ASSERT_EQ(pairs.size() * 2, libraries.size());

    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const auto& [name, rules, natives] = pairs[i];
      // Each artifact is stored twice in a row: first with the artifact alone, then with the same
      // artifact plus natives and their classifier files. Both carry the same rules.
      const Json& first = libraries[2 * i];
      const Json& second = libraries[2 * i + 1];
      for (const Json* library : {&first, &second}) {
        const std::string got = (*library)["name"];
        if (name.ends_with("-")) {
          EXPECT_TRUE(got.starts_with(name) && got.size() > name.size()) << got << " vs " << name;
        } else {
          EXPECT_EQ(got, name);
        }
        EXPECT_EQ(rules_text(*library), rules) << got;
      }
      EXPECT_EQ(first["downloads"].size(), 1u) << first["name"];
      EXPECT_FALSE(first.contains("natives")) << first["name"];
      EXPECT_EQ(second["downloads"]["artifact"], first["downloads"]["artifact"]) << second["name"];
      std::string natives_text;
      std::set<std::string> classifiers;
      for (const auto& [os, classifier] : second["natives"].items()) {
        // Joined in table order, so the keys must come as linux, osx, windows to match the
        // expected text.
        natives_text +=
            (natives_text.empty() ? "" : " ") + os + "=" + classifier.get<std::string>();
        classifiers.insert(classifier);
      }
      EXPECT_EQ(natives_text, natives) << second["name"];
      std::set<std::string> keys;
      for (const auto& [key, download] : second["downloads"]["classifiers"].items())
        keys.insert(key);
      // The two sets must be equal: a natives entry without a file to download fails, and so does
      // a file that no natives entry refers to.
      EXPECT_EQ(keys, classifiers) << second["name"];
      // In this one pair the two halves have different names, both with the prefix
      // "org.lwjgl:lwjgl-jemalloc:3.2.2-", and the second must sort after the first. In the other
      // pairs the names are identical.
      const bool jemalloc_arm64 =
          name == "org.lwjgl:lwjgl-jemalloc:3.2.2-" && rules == "allow linux-arm64";
      if (jemalloc_arm64) {
        EXPECT_GT(second["name"].get<std::string>(), first["name"].get<std::string>());
      } else {
        EXPECT_EQ(second["name"], first["name"]);
      }
    }
  }
}

TEST(LibraryOverrideTable, LwjglTwoSet) {
  const Json& libraries = replacement_set("2.9.4-nightly-20150209")["libraries"];
  EXPECT_EQ(names_of(libraries), (std::vector<std::string>{
                                     "net.java.jinput:jinput-platform:2.0.5",
                                     "net.java.jinput:jinput:2.0.5", "net.java.jutils:jutils:1.0.0",
                                     "org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209",
                                     "org.lwjgl.lwjgl:lwjgl:2.9.4-nightly-20150209",
                                     "org.lwjgl.lwjgl:lwjgl_util:2.9.4-nightly-20150209"}));
  const Json natives = Json::parse(
      R"({"linux":"natives-linux","linux-arm32":"natives-linux-arm32","linux-arm64":"natives-linux-arm64",
          "osx":"natives-osx","osx-arm64":"natives-osx-arm64","windows":"natives-windows"})");
  // Positions 0 and 3 are jinput-platform and lwjgl-platform, the two entries with natives. They
  // have no rules, so the natives map alone lists the six platforms they serve.
  for (std::size_t i : {0u, 3u}) {
    const Json& library = libraries[i];
    EXPECT_EQ(library["natives"], natives);
    EXPECT_FALSE(library.contains("rules"));
    EXPECT_EQ(library["downloads"]["classifiers"].size(), 6u);
    for (const auto& [key, download] : library["downloads"]["classifiers"].items()) {
      const bool arm = key.find("arm") != std::string::npos;
      // Works in both directions: a classifier without "arm" in its key must come from the game's
      // library host, and one with it must come from elsewhere.
      EXPECT_EQ(download["url"].get<std::string>().starts_with("https://libraries.minecraft.net/"),
                !arm)
          << key;
    }
  }
  // The two platform entries differ here: jinput-platform has no artifact, while lwjgl-platform
  // has one as well as its classifiers.
  EXPECT_FALSE(libraries[0]["downloads"].contains("artifact"));
  EXPECT_EQ(libraries[3]["downloads"]["artifact"]["size"], 22);
  for (std::size_t i : {1u, 2u, 4u, 5u}) {
    EXPECT_EQ(libraries[i]["downloads"].size(), 1u);
    EXPECT_TRUE(libraries[i]["downloads"].contains("artifact"));
    EXPECT_FALSE(libraries[i].contains("natives"));
  }
}

TEST(LibraryPatchTable, ThreeEntriesInOrder) {
  const Json& entries = patch_table();
  ASSERT_EQ(entries.size(), 3u);

  EXPECT_EQ(entries[0]["match"], Json::parse(R"(["ca.weblite:java-objc-bridge:1.0.0"])"));
  // This entry leaves the matched library as it is and just adds a second one for osx-arm64.
  EXPECT_FALSE(entries[0].contains("override"));
  ASSERT_EQ(entries[0]["additionalLibraries"].size(), 1u);
  const Json& bridge = entries[0]["additionalLibraries"][0];
  EXPECT_TRUE(bridge["name"].get<std::string>().starts_with("ca.weblite:java-objc-bridge:1.1.0-"));
  EXPECT_EQ(bridge["downloads"].size(), 1u);
  EXPECT_EQ(rules_text(bridge), "allow osx-arm64");

  EXPECT_EQ(entries[1]["match"],
            Json::parse(R"(["com.mojang:text2speech:1.0.10","com.mojang:text2speech:1.5",
              "com.mojang:text2speech:1.6","com.mojang:text2speech:1.7","com.mojang:text2speech:1.10.1",
              "com.mojang:text2speech:1.10.3","com.mojang:text2speech:1.11.2"])"));
  // The override holds rules and nothing else, so the matched libraries keep their other fields.
  // Its rules and those of the added 1.11.3 complement each other: the old version is disallowed
  // on osx-arm64, and the new one is allowed there alone.
  EXPECT_EQ(entries[1]["override"].size(), 1u);
  EXPECT_EQ(rules_text(entries[1]["override"]), "allow; disallow osx-arm64");
  ASSERT_EQ(entries[1]["additionalLibraries"].size(), 1u);
  const Json& speech = entries[1]["additionalLibraries"][0];
  EXPECT_EQ(speech["name"], "com.mojang:text2speech:1.11.3");
  EXPECT_TRUE(speech["downloads"]["artifact"]["url"].get<std::string>().starts_with(
      "https://libraries.minecraft.net/"));
  EXPECT_EQ(rules_text(speech), "allow osx-arm64");

  EXPECT_EQ(entries[2]["match"], Json::parse(R"(["ca.weblite:java-objc-bridge:1.1"])"));
  // Here the override just widens the rules to osx-arm64 and adds no library, so version 1.1
  // itself serves both macOS platforms.
  EXPECT_EQ(entries[2]["override"].size(), 1u);
  EXPECT_EQ(rules_text(entries[2]["override"]), "allow osx; allow osx-arm64");
  EXPECT_FALSE(entries[2].contains("additionalLibraries"));
  for (const Json& entry : entries) EXPECT_TRUE(entry.contains("_comment"));
}

// The committed tables are what the generator makes of the published documents today.
TEST(RealDocumentsLibraryTables, GeneratorOutputIsCurrent) {
  // Needs python3 on the path. The quotes keep directories with spaces in one argument, and the
  // source directory is used twice through {0}. A non-zero exit status from the script fails the
  // test and prints the command, ready to be run by hand.
  const std::string command = fmt::format(
      "python3 '{0}/tools/gen_library_tables.py' --check --fixtures '{1}' --out "
      "'{0}/src/instance/data'",
      TARVIN_SOURCE_DIR, TARVIN_FIXTURES_DIR);
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace tarvin::instance
