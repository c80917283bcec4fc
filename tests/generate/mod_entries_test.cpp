/*
 * Checks the steps that turn a pack's mods folder into mod entries. The early tests call the steps
 * one by one on entries built in memory: sorting, duplicate ids, the mod sync policy, and the
 * globs that restrict jars to operating systems. The fixture at the end then writes real archives
 * to a temporary folder and runs the whole scan, where glob matching, id extraction and the policy
 * check come together. Throughout, an empty OS list means every OS, which decides both what counts
 * as a duplicate and what an unmatched jar receives.
 */
#include "generate/mod_entries.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "generate/instance.hpp"
#include "support/archives.hpp"
#include "support/digest.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::generate {
namespace {

// Builds an entry with only the fields that sorting and the duplicate and policy checks are tested
// on; leaving out the OS list makes the entry unrestricted.
instance::ModEntry mod(std::string id, std::vector<std::string> os = {}) {
  return instance::ModEntry{.mod_id = std::move(id), .object = {}, .os = std::move(os)};
}

// Byte order puts the capital B before the lower-case ids and a before the longer a-b. The two b
// entries differ only in their OS list, so their order shows whether the sort is stable.
TEST(ModEntries, SortedByModIdInByteOrderKeepingTies) {
  std::vector<instance::ModEntry> entries = {mod("b", {"1"}), mod("B"), mod("a-b"), mod("a"),
                                             mod("b", {"2"})};
  sort_mod_entries(entries);
  std::vector<std::string> order;
  for (const auto& entry : entries) {
    // The first OS is appended as a label, since two entries with the same id could not be told
    // apart otherwise.
    order.push_back(entry.mod_id + (entry.os.empty() ? "" : "/" + entry.os[0]));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "a-b", "b/1", "b/2"}));
}

// The same id may occur twice as long as no OS would get both entries. An empty list covers every
// OS, so it overlaps with linux and with another empty list.
TEST(ModEntries, DuplicateModIds) {
  struct Case {
    std::string name;
    std::vector<instance::ModEntry> entries;
    std::optional<std::string> duplicate;
  };
  // In the last row the b pair is complete at index 3, before the second osx entry of a at index
  // 4. The expected answer is still a, because the pair whose first member comes earliest is the
  // one reported.
  const std::vector<Case> cases = {
      {"distinct ids", {mod("a"), mod("b")}, std::nullopt},
      {"disjoint OS lists", {mod("a", {"windows"}), mod("a", {"osx", "linux"})}, std::nullopt},
      {"a shared OS", {mod("a", {"windows"}), mod("a", {"windows", "linux"})}, "a"},
      {"both unrestricted", {mod("a"), mod("a")}, "a"},
      {"one unrestricted", {mod("a", {"linux"}), mod("a")}, "a"},
      {"first pair reported",
       {mod("a", {"osx"}), mod("a", {"linux"}), mod("b"), mod("b"), mod("a", {"osx"})},
       "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = check_duplicate_mod_ids(c.entries);
    if (!c.duplicate) {
      EXPECT_TRUE(checked) << checked.error().message();
      continue;
    }
    ASSERT_FALSE(checked);
    // Fatal, because the line below dereferences the result of get_if, which is null for another
    // kind of error.
    ASSERT_TRUE(checked.error().is<GenerateError::DuplicateModId>());
    EXPECT_EQ(checked.error().get_if<GenerateError::DuplicateModId>()->text, *c.duplicate);
  }
}

// A policy sorts mod ids into required, blocked and optional. Required and optional ids must be in
// the pack, blocked ones must not be, and an id may be named only once across the whole policy.
TEST(ModEntries, ModSyncPolicyAgainstThePack) {
  auto set = [](std::string id, std::vector<std::string> mods) {
    return instance::OptionalModSet{.id = std::move(id),
                                    .display_name = instance::LocalizedString(std::string("x")),
                                    .mod_ids = std::move(mods)};
  };
  auto policy = [](std::vector<std::string> required, std::vector<std::string> blocked,
                   std::vector<instance::OptionalModSet> sets = {}) {
    instance::ModSyncSettings settings;
    settings.required = std::move(required);
    settings.blocked = std::move(blocked);
    settings.optional_sets = std::move(sets);
    return settings;
  };
  struct Case {
    std::string name;
    instance::ModSyncSettings settings;
    std::string failure;  // empty: accepted
  };
  // Where several rules are broken, the row fixes which one is reported. With x both required and
  // blocked but absent from the pack, the missing override is named and not the double use. With
  // two sets called extras, the repeated set id is named, although their mods do not clash.
  const std::vector<Case> cases = {
      {"empty policy", {}, ""},
      {"a fitting policy", policy({"foo"}, {"evil"}, {set("extras", {"bar"})}), ""},
      {"blocked mod in the pack", policy({}, {"foo"}), "blocked mod id appears in mod pack: foo"},
      {"blocked twice", policy({}, {"evil", "evil"}),
       "mod id appears in more than one mod sync policy: evil"},
      {"required mod not in the pack", policy({"nope"}, {}),
       "optional/required override not present in mod pack: nope"},
      {"required and optional", policy({"bar"}, {}, {set("extras", {"bar"})}),
       "mod id appears in more than one mod sync policy: bar"},
      {"blocked and required, absent from the pack", policy({"x"}, {"x"}),
       "optional/required override not present in mod pack: x"},
      {"two sets of one id", policy({}, {}, {set("extras", {"foo"}), set("extras", {"bar"})}),
       "duplicate optional mod set id: extras"},
      {"one mod in two sets", policy({}, {}, {set("one", {"foo"}), set("two", {"foo"})}),
       "mod id appears in more than one mod sync policy: foo"},
      {"optional mod not in the pack", policy({}, {}, {set("one", {"gone"})}),
       "optional/required override not present in mod pack: gone"},
  };
  // The expected failures depend on this pack: foo and bar are present, so evil, nope, x and gone
  // stand for absent mods.
  const std::vector<instance::ModEntry> pack = {mod("bar"), mod("foo")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = check_mod_sync_policy(c.settings, pack);
    if (c.failure.empty()) {
      EXPECT_TRUE(checked) << checked.error().message();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(), c.failure);
    }
  }
  // Without mods every required id is missing.
  auto no_pack = check_mod_sync_policy(policy({"foo"}, {}), {});
  ASSERT_FALSE(no_pack);
  EXPECT_EQ(no_pack.error().message(), "optional/required override not present in mod pack: foo");
}

namespace fs = std::filesystem;

TEST(ModGlobSets, OsListsAndInvalidGlobs) {
  struct Case {
    std::string name;
    ModGlobs globs;
    std::vector<std::vector<std::string>> os{};  // per glob, on success
    std::string failure = "";
  };
  // OS lists come back sorted and without repeats, which lets two of them be compared directly
  // later. The number in a glob error counts characters from one: in mods-[a.jar the bracket is
  // the sixth. For a glob with both a bad OS name and a bad pattern, the OS name is reported.
  const std::vector<Case> cases = {
      {"sorted without repeats",
       {{"*.jar", {"windows", "linux", "windows"}}},
       {{"linux", "windows"}}},
      {"no OS is every OS", {{"*.jar", {}}}, {{}}},
      {"OS names are exact",
       {{"*.jar", {"Windows"}}},
       {},
       "unknown OS 'Windows', expected one of windows, osx, linux"},
      {"an empty OS name",
       {{"*.jar", {"linux", ""}}},
       {},
       "unknown OS '', expected one of windows, osx, linux"},
      {"a glob that does not compile",
       {{"mods-[a.jar", {"linux"}}},
       {},
       "invalid mod glob 'mods-[a.jar': unclosed character class at 6"},
      {"the OS names are checked first",
       {{"[a", {"macos"}}},
       {},
       "unknown OS 'macos', expected one of windows, osx, linux"},
      {"the first invalid glob in the given order",
       {{"{b", {}}, {"[a", {}}},
       {},
       "invalid mod glob '{b': unclosed alternatives at 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sets = build_mod_glob_sets(c.globs);
    if (!c.failure.empty()) {
      ASSERT_FALSE(sets);
      EXPECT_EQ(sets.error().message(), c.failure);
      continue;
    }
    ASSERT_TRUE(sets) << sets.error().message();
    // A fatal size check, since the loop below indexes the sets by the expected count.
    ASSERT_EQ(sets->size(), c.os.size());
    for (std::size_t i = 0; i < c.os.size(); ++i) EXPECT_EQ((*sets)[i].os, c.os[i]);
  }
}

// A jar takes its OS list from the globs that match its file name. Several matches are accepted
// only if their lists are equal: they are neither merged nor picked by order, so windows and linux
// on the same jar give an error.
TEST(ModGlobSets, OsListOfAJar) {
  struct Case {
    std::string name;
    ModGlobs globs;
    std::string jar;
    std::optional<std::vector<std::string>> os;  // nothing: ConflictingModOs
  };
  const std::vector<Case> cases = {
      {"equal lists agree",
       {{"*-win.jar", {"windows"}}, {"*.jar", {"windows"}}},
       "x-win.jar",
       std::vector<std::string>{"windows"}},
      {"different lists conflict",
       {{"*-win.jar", {"windows"}}, {"*.jar", {"linux"}}},
       "x-win.jar",
       std::nullopt},
      {"no match is every OS", {{"*-win.jar", {"windows"}}}, "x.jar", std::vector<std::string>{}},
      {"only the file name is matched",
       {{"mods/*.jar", {"linux"}}},
       "x.jar",
       std::vector<std::string>{}},
      {"a back slash is read as a slash",
       {{"a/b.jar", {"osx"}}},
       "a\\b.jar",
       std::vector<std::string>{"osx"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The glob sets must build in each row, so that a failure further down can only come from
    // matching the jar.
    auto sets = build_mod_glob_sets(c.globs);
    ASSERT_TRUE(sets) << sets.error().message();
    auto os = mod_os_list(*sets, c.jar);
    if (!c.os) {
      ASSERT_FALSE(os);
      EXPECT_EQ(os.error().message(), "mod jar matches globs with different OS lists: " + c.jar);
    } else {
      ASSERT_TRUE(os) << os.error().message();
      EXPECT_EQ(*os, *c.os);
    }
  }
}

// Gives each test its own pack folder and the arguments of a scan. The members are initialized in
// the order written: temp has to come before source and paths, and source before mods, because
// each of them is computed from the earlier one.
class ScanModJars : public ::testing::Test {
 public:
  void test_file(const fs::path& path) const { test::write_file(path, "not a zip"); }

  // A jar naming `id` in its Fabric metadata (no id: an archive without metadata).
  void jar(const std::string& name, std::optional<std::string> id) {
    std::vector<test::ArchiveEntry> entries = {{.name = "readme.txt", .data = "a mod"}};
    // Without an id the archive stays readable but holds only the text file, which separates a jar
    // with no metadata from a file that is no archive.
    if (id)
      entries.push_back({.name = "fabric.mod.json", .data = nlohmann::json{{"id", *id}}.dump()});
    // The parent is created from the full name, so a name such as sub/inner.jar also works.
    fs::create_directories((mods / name).parent_path());
    test::make_archive(mods / name, "zip", entries);
  }

  // Passes the fixture's current policy, so a test changes mod_sync before calling this.
  std::expected<std::vector<instance::ModEntry>, GenerateError> scan(ModGlobs globs = {}) {
    return scan_mod_jars(source, base_url, paths, mod_sync, globs);
  }

  test::TempDir temp;
  fs::path source = temp.path() / "pack";
  fs::path mods = source / "mods";
  instance::InstanceDir paths{temp.path() / "data", "packed"};
  utils::Url base_url = *utils::Url::parse("http://pack.example/");
  instance::ModSyncSettings mod_sync{};
};

// One of six files should become an entry. A jar without an id is skipped with a warning, not an
// error. The extension must be a lower-case .jar, a file named just .jar has no extension for
// std::filesystem, and subfolders are not searched.
TEST_F(ScanModJars, JarsOfTheModsFolderOnly) {
  jar("a.jar", "alpha");
  jar("fabric-tools-0.92.0.jar", std::nullopt);  // no id, and none from its name
  test::write_file(mods / "README.txt", "text");
  test::write_file(mods / "notes.JAR", "not a jar by name");
  test::write_file(mods / ".jar", "no extension");
  jar("sub/inner.jar", "inner");
  // Has to exist before the scan runs, or the warning checked at the end would not be captured.
  test::LogCapture logs;

  auto entries = scan({{"a.*", {"linux"}}});
  ASSERT_TRUE(entries) << entries.error().message();
  ASSERT_EQ(entries->size(), 1u);
  const instance::ModEntry& alpha = entries->front();
  EXPECT_EQ(alpha.mod_id, "alpha");
  EXPECT_EQ(alpha.os, std::vector<std::string>{"linux"});
  // The path is relative to the pack and written with a slash, while the address is made of the
  // base URL, the instance name and that path.
  EXPECT_EQ(alpha.object.path, "mods/a.jar");
  EXPECT_EQ(alpha.object.sha1, test::sha1_hex(test::read_file(mods / "a.jar")));
  EXPECT_EQ(alpha.object.url.href(), "http://pack.example/instances/packed/minecraft/mods/a.jar");
  EXPECT_TRUE(logs.contains(
      utils::log::Level::Warn, kGenerateLogTarget,
      "Skipping " + (mods / "fabric-tools-0.92.0.jar").string() + ", failed to extract mod id"));
}

TEST_F(ScanModJars, Failures) {
  struct Case {
    std::string name;
    // Receives the fixture as an argument so that the captureless lambdas can arrange files and
    // policy. This needs public members, since a derived test class may not reach protected ones
    // through a reference to its base.
    std::function<void(ScanModJars&)> arrange;
    ModGlobs globs{};
    std::string message;  // empty: no entries and no error
  };
  // The first row passes a glob that cannot compile, and still expects success: without a mods
  // folder the scan ends before globs are built. A mods path that is a plain file also gives an
  // empty result.
  const std::vector<Case> cases = {
      {"no mods folder, so no glob is compiled", [](ScanModJars&) {}, {{"[a", {}}}, ""},
      {"mods is a file", [](ScanModJars& t) { t.test_file(t.source / "mods"); }, {}, ""},
      {"a jar that is no archive",
       [](ScanModJars& t) { t.test_file(t.mods / "broken.jar"); },
       {},
       "failed to extract mod id from {mods}/broken.jar: failed to read mod jar as zip archive: "},
      {"a folder named like a jar",
       [](ScanModJars& t) { fs::create_directories(t.mods / "big.jar"); },
       {},
       "failed to extract mod id from {mods}/big.jar: "},
      {"a blocked mod",
       [](ScanModJars& t) {
         t.jar("foo.jar", "foo");
         t.mod_sync.blocked = {"foo"};
       },
       {},
       "blocked mod id appears in mod pack: foo"},
      {"conflicting OS lists",
       [](ScanModJars& t) { t.jar("x-win.jar", "x"); },
       {{"*-win.jar", {"windows"}}, {"*.jar", {"linux"}}},
       "mod jar matches globs with different OS lists: x-win.jar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files and policy are reset before each row is arranged. Otherwise a broken jar or the
    // blocked foo from an earlier row would decide the outcome of a later one.
    fs::remove_all(source);
    mod_sync = {};
    c.arrange(*this);
    auto entries = scan(c.globs);
    if (c.message.empty()) {
      ASSERT_TRUE(entries) << entries.error().message();
      EXPECT_TRUE(entries->empty());
      continue;
    }
    ASSERT_FALSE(entries);
    std::string expected = c.message;
    if (auto at = expected.find("{mods}/"); at != std::string::npos) {
      // The temporary folder is known only at run time, so the 7 characters of the placeholder,
      // slash included, are replaced by the real path. Appending an empty component makes that
      // path end in a separator.
      expected.replace(at, 7, (mods / "").string());  // with the system's separator
    }
    // Only the start is compared, because some expected texts stop before the underlying cause,
    // which is left open.
    EXPECT_THAT(entries.error().message(), ::testing::StartsWith(expected));
  }
}

}  // namespace
}  // namespace tarvin::generate
