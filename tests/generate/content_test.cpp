/*
 * Checks the ordering of content rules and the step that turns requested rules into listed objects
 * and copy tasks. The ordering test calls the comparison and the sort directly, while the fixture
 * tests write a small pack to a temporary folder and go through build(), which fills a shared
 * copies list next to the returned rules. Returned rules come back in descending path order, so a
 * rule for a file stands before the rule for its folder and can claim that file first. The tests
 * pick rules by index and rely on that order.
 */
#include "generate/content.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generate/instance.hpp"
#include "support/digest.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/platform/target_platform.hpp"

namespace tarvin::generate {
namespace {

namespace fs = std::filesystem;
using instance::ContentRule;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using utils::log::Level;

ContentRule rule_of(std::string path, instance::ContentRuleKind kind) {
  ContentRule rule;
  rule.path = std::move(path);
  rule.kind = std::move(kind);
  return rule;
}
// The rule's object is left unset on purpose: build_content_rules refuses file and folder rules
// that already carry objects, as the Failures test shows, and fills them in itself.
ContentRule file_rule(std::string path, bool overwrite = true) {
  instance::FileRule file;
  file.overwrite = overwrite;
  return rule_of(std::move(path), file);
}
ContentRule directory_rule(std::string path, bool overwrite = true) {
  instance::DirectoryRule directory;
  directory.overwrite = overwrite;
  return rule_of(std::move(path), directory);
}
ContentRule config_rule(std::string path) {
  return rule_of(std::move(path), instance::ConfigRule{});
}

std::vector<std::string> paths_of(const std::vector<ContentRule>& rules) {
  std::vector<std::string> paths;
  for (const ContentRule& rule : rules) paths.push_back(rule.path);
  return paths;
}

// Works only for a directory rule, since std::get throws for any other kind. The paths are sorted
// because the order of a folder walk is not fixed, so callers can compare with an ordered list.
std::vector<std::string> object_paths(const ContentRule& rule) {
  std::vector<std::string> paths;
  for (const auto& object : std::get<instance::DirectoryRule>(rule.kind).objects) {
    paths.push_back(object.path);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(ContentRuleOrder, PathsComparePartByPart) {
  struct Case {
    std::string a, b;
    std::strong_ordering expected;
  };
  // The rows separate comparison by parts from comparison of the whole string. For example
  // "config-x" against "config/x" is decided by the first parts, "config-x" and "config", and the
  // longer one is greater. As plain strings the result would be the opposite, since '-' is a
  // smaller byte than '/'.
  const std::vector<Case> cases = {
      {"config", "config/a", std::strong_ordering::less},  // an ancestor first
      {"config/a", "config/b", std::strong_ordering::less},
      {"config//a/", "config/a", std::strong_ordering::equal},  // empty parts do not count
      {".", "..", std::strong_ordering::less},
      {"..", "-x", std::strong_ordering::less},  // below every other part, whatever its bytes
      {"a/.", "a/-", std::strong_ordering::less},
      {"B", "a", std::strong_ordering::less},  // bytes, not letters
      {"config-x", "config/x", std::strong_ordering::greater},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(compare_content_paths(c.a, c.b), c.expected);
  }

  // Descending and stable: the two rules for "b" keep their request order.
  std::vector<ContentRule> rules = {directory_rule("config"),   file_rule("config/a.toml"),
                                    directory_rule("config/b"), config_rule("b"),
                                    file_rule("config/a"),      file_rule("b")};
  // With parts compared, "config/b" comes before "config/a.toml", which comes before "config/a"
  // because "a" is a prefix of "a.toml". The ancestor "config" follows everything below it, and
  // the two "b" rules come last.
  const std::vector<ContentRule> sorted = sort_content_rules(rules);
  EXPECT_THAT(paths_of(sorted),
              ElementsAre("config/b", "config/a.toml", "config/a", "config", "b", "b"));
  // The path list cannot tell the two "b" rules apart, so their kinds do: the config rule was
  // requested before the file rule and must still be first of the two.
  EXPECT_TRUE(std::holds_alternative<instance::ConfigRule>(sorted[4].kind));
}

// Gives each test its own pack folder on disk, an instance folder to copy into and a pack server
// URL. Nothing is contacted at that URL; it only serves as the base of object URLs.
class BuildContentRules : public ::testing::Test {
 protected:
  BuildContentRules() {
    for (const char* file : {"config/a.toml", "config/x.json", "config/sub/deep/y.cfg",
                             "config/b/c.txt", "mods/extra/z.jar", "options.txt"}) {
      // The content is derived from the file's relative path, so a test can work out the expected
      // digest from an object's path alone and two files never share a digest.
      test::write_file(source / file, std::string("content of ") + file);
    }
  }

  // Clears the copies of the previous call first, because tests that loop over cases call this
  // repeatedly and inspect the list after each call. The base_url member is read at call time, so
  // a test changes it before calling.
  std::expected<std::vector<ContentRule>, GenerateError> build(std::vector<ContentRule> rules) {
    copies.clear();
    return build_content_rules(rules, source, base_url, paths, copies);
  }

  // Members are initialised in the order they are declared: source and data_dir are built from
  // temp, and paths from data_dir. Moving temp or data_dir below its users would read an object
  // that does not exist yet.
  test::TempDir temp;
  fs::path source = temp.path() / "pack";
  fs::path data_dir = temp.path() / "data";
  instance::InstanceDir paths{data_dir, "packed"};
  utils::Url base_url = *utils::Url::parse("http://pack.example/files/");
  std::vector<utils::CopyTask> copies;
};

TEST_F(BuildContentRules, ObjectsCopiesAndOrder) {
  test::LogCapture logs;
  auto rules =
      build({directory_rule("config"), file_rule("options.txt", false), directory_rule("mods"),
             directory_rule("mods/extra"), config_rule("config/x.json"), directory_rule("missing"),
             rule_of("old", instance::DeleteRule{})});
  ASSERT_TRUE(rules) << rules.error().message();
  // The order is descending by path, and the indexes used below follow from it: 0 is
  // "options.txt", 3 is "missing" and 5 is "config". The "mods" rule is gone, but "mods/extra"
  // stays, so only the folder rule for "mods" itself is dropped.
  EXPECT_THAT(paths_of(*rules), ElementsAre("options.txt", "old", "mods/extra", "missing",
                                            "config/x.json", "config"));

  const auto& option = std::get<instance::FileRule>((*rules)[0].kind);
  ASSERT_TRUE(option.object);
  EXPECT_EQ(option.object->path, "options.txt");
  // The digest and the size come from the bytes of the file in the pack. The rule's overwrite flag
  // is false here, which does not stop the object from being filled in.
  EXPECT_EQ(option.object->sha1, test::sha1_hex("content of options.txt"));
  EXPECT_EQ(option.object->size, std::string("content of options.txt").size());
  EXPECT_EQ(option.object->url.href(),
            "http://pack.example/files/instances/packed/minecraft/options.txt");

  // The config rule claims its file for the overwriting folder rule.
  EXPECT_THAT(object_paths((*rules)[5]),
              ElementsAre("config/a.toml", "config/b/c.txt", "config/sub/deep/y.cfg"));
  for (const auto& object : std::get<instance::DirectoryRule>((*rules)[5].kind).objects) {
    EXPECT_EQ(object.sha1, test::sha1_hex("content of " + object.path));
    EXPECT_EQ(object.url.href(),
              "http://pack.example/files/instances/packed/minecraft/" + object.path);
  }
  // A folder rule whose folder is absent is kept with an empty list and a warning. A file rule
  // whose file is absent is an error instead, see the Failures test.
  EXPECT_TRUE(std::get<instance::DirectoryRule>((*rules)[3].kind).objects.empty());
  EXPECT_TRUE(logs.contains(Level::Warn, kGenerateLogTarget, "No objects found for rule: missing"));
  EXPECT_TRUE(logs.contains(Level::Warn, kGenerateLogTarget,
                            "Skipping mods directory content rule, mods are now managed "
                            "separately"));

  std::vector<std::pair<fs::path, fs::path>> pairs;
  for (const auto& copy : copies) pairs.emplace_back(copy.source, copy.destination);
  // Sorted by source path so that the order in which the rules were processed does not matter. The
  // expected list below is not sorted, so its file names have to stay in path order.
  std::sort(pairs.begin(), pairs.end());
  const fs::path game = paths.minecraft_dir();
  std::vector<std::pair<fs::path, fs::path>> expected;
  // "config/x.json" is absent because its config rule claims the file from the folder rule and
  // makes no copy of its own. "options.txt" is copied although its rule does not overwrite.
  for (const char* file : {"config/a.toml", "config/b/c.txt", "config/sub/deep/y.cfg",
                           "mods/extra/z.jar", "options.txt"}) {
    expected.emplace_back(source / file, game / file);
  }
  EXPECT_EQ(pairs, expected);
}

// Which files of the folder rule "config" are claimed by a more specific rule first.
TEST_F(BuildContentRules, CoveredPathsPerOverwriteFlag) {
  // The two "listed" flags say whether the folder rule's own object list still names that file
  // after the specific rule has been handled.
  struct Case {
    std::string name;
    ContentRule specific;
    bool folder_overwrite;
    bool a_toml_listed;
    bool x_json_listed;
  };
  // In these rows a file rule takes its file away from the folder rule when both have the same
  // overwrite flag; an overwriting file beside a kept folder leaves it listed in both. A config
  // rule takes its file only from an overwriting folder. The last row shows that claimed paths are
  // compared with back slashes read as separators.
  const std::vector<Case> cases = {
      {"kept file beside kept folder", file_rule("config/a.toml", false), false, false, true},
      {"overwriting file beside kept folder", file_rule("config/a.toml", true), false, true, true},
      {"overwriting file beside overwriting folder", file_rule("config/a.toml", true), true, false,
       true},
      {"config rule in an overwriting folder", config_rule("config/x.json"), true, true, false},
      {"config rule in a kept folder", config_rule("config/x.json"), false, true, true},
      {"back slashes name the same file", config_rule("config\\x.json"), true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rules = build({directory_rule("config", c.folder_overwrite), c.specific});
    ASSERT_TRUE(rules) << rules.error().message();
    ASSERT_EQ(rules->size(), 2u);
    // The folder rule is at index 1 because "config" sorts after the path below it, whatever order
    // the rules were requested in.
    const std::vector<std::string> listed = object_paths((*rules)[1]);
    auto has = [&](const char* path) {
      return std::find(listed.begin(), listed.end(), path) != listed.end();
    };
    EXPECT_EQ(has("config/a.toml"), c.a_toml_listed);
    EXPECT_EQ(has("config/x.json"), c.x_json_listed);
    // No specific rule names this file, so it has to be listed in each case. Without this check an
    // empty folder listing would satisfy the rows that expect a file to be left out.
    EXPECT_TRUE(has("config/sub/deep/y.cfg"));
  }
}

TEST_F(BuildContentRules, LinksInsideAFolderAreSkippedAFolderLinkIsListed) {
  fs::create_symlink(source / "config" / "a.toml", source / "config" / "link.toml");
  // This link is itself the folder a rule names, unlike "link.toml", which is met while walking
  // "config". The rule's folder is followed, and the object keeps the name of the link,
  // "linked/deep/y.cfg", not that of its target.
  fs::create_directory_symlink(source / "config" / "sub", source / "linked");
  auto rules = build({directory_rule("config"), directory_rule("linked")});
  ASSERT_TRUE(rules) << rules.error().message();
  EXPECT_THAT(object_paths((*rules)[1]), ElementsAre("config/a.toml", "config/b/c.txt",
                                                     "config/sub/deep/y.cfg", "config/x.json"));
  EXPECT_THAT(object_paths((*rules)[0]), ElementsAre("linked/deep/y.cfg"));
}

// A file name that URL syntax would otherwise cut short or reinterpret.
TEST_F(BuildContentRules, ObjectUrlsNameTheFile) {
  struct Case {
    std::string file;
    std::string base;
    std::string url;
  };
  // Unescaped, '#' would start a fragment, '?' a query and '%' an escape sequence, so the URL
  // would name another resource. The letter é is two bytes in UTF-8, and each is escaped on its
  // own, giving %C3%A9.
  const std::vector<Case> cases = {
      {"config/a#b.cfg", "http://pack.example/files/",
       "http://pack.example/files/instances/packed/minecraft/config/a%23b.cfg"},
      {"config/what?.cfg", "http://pack.example/files/",
       "http://pack.example/files/instances/packed/minecraft/config/what%3F.cfg"},
      {"config/100%.cfg", "http://pack.example/files/",
       "http://pack.example/files/instances/packed/minecraft/config/100%25.cfg"},
      {"config/my file é.cfg", "http://pack.example/files/",
       "http://pack.example/files/instances/packed/minecraft/config/my%20file%20%C3%A9.cfg"},
      // A base without a final "/" keeps its last segment.
      {"options.txt", "http://pack.example/files",
       "http://pack.example/files/instances/packed/minecraft/options.txt"},
  };
  const bool windows = utils::platform::TargetPlatform::host().os == "windows";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (windows && c.file.find('?') != std::string::npos) continue;  // no such name there
    // The name is UTF-8 text, which a narrow path is not on Windows.
    test::write_file(source / std::u8string(c.file.begin(), c.file.end()), "x");
    // Replaced before build() runs, since build() passes on the member. The value of the last row
    // stays in place for the check after the loop, which looks at the path and digest only.
    base_url = *utils::Url::parse(c.base);
    auto rules = build({file_rule(c.file)});
    ASSERT_TRUE(rules) << rules.error().message();
    EXPECT_EQ(std::get<instance::FileRule>((*rules)[0].kind).object->url.href(), c.url);
  }
  // The object keeps the path as written; the file is found part by part.
  auto doubled = build({file_rule("config//a.toml")});
  ASSERT_TRUE(doubled) << doubled.error().message();
  // A reference into the result, so doubled has to outlive it.
  const auto& object = *std::get<instance::FileRule>((*doubled)[0].kind).object;
  EXPECT_EQ(object.path, "config//a.toml");
  EXPECT_EQ(object.sha1, test::sha1_hex("content of config/a.toml"));
}

TEST_F(BuildContentRules, Failures) {
  // A filled-in object for requests that wrongly bring their own. Its digest and URL are never
  // looked up, because two of the rules holding it are refused and the third is dropped.
  instance::Object set{.path = "config/a.toml",
                       .sha1 = std::string(40, 'a'),
                       .size = 1,
                       .url = *utils::Url::parse("http://pack.example/a")};
  ContentRule file_with_object = file_rule("config/a.toml");
  std::get<instance::FileRule>(file_with_object.kind).object = set;
  ContentRule folder_with_objects = directory_rule("config");
  std::get<instance::DirectoryRule>(folder_with_objects.kind).objects = {set};
  ContentRule mods_with_objects = directory_rule("mods");
  // Differs from the "config" folder rule only in its path, which shows that the "mods" rule is
  // dropped before the check for preset objects could refuse it.
  std::get<instance::DirectoryRule>(mods_with_objects.kind).objects = {set};

  // A file planted beside the pack must never be read or copied.
  test::write_file(temp.path() / "x", "secret");

  struct Case {
    std::string name;
    std::vector<ContentRule> rules;
    std::string message;  // empty: success
  };
  // The escaping paths are refused by their form, before the file system could answer:
  // "config/../../x" would resolve to the existing file beside the pack. The drive row carries no
  // platform condition, so "C:/x" is expected to fail on each host, also where "C:" could be a
  // folder name. An empty path leaves just the source folder, hence the message that ends after
  // the colon.
  const std::vector<Case> cases = {
      {"missing file",
       {file_rule("config/none.toml")},
       "failed while collecting include objects: include file not found: config/none.toml"},
      {"file rule on a folder",
       {file_rule("config")},
       "failed while collecting include objects: file include points to a directory: config"},
      {"empty path names the source folder",
       {file_rule("")},
       "failed while collecting include objects: file include points to a directory: "},
      {"file rule with its object", {file_with_object}, "objects must be unset in include rules"},
      {"folder rule with objects", {folder_with_objects}, "objects must be unset in include rules"},
      {"the mods rule is dropped whatever it holds", {mods_with_objects}, ""},
      {"leaving the pack",
       {file_rule("config/../../x")},
       "failed while collecting include objects: failed to convert include path to relative "
       "path: path contains non-relative component"},
      {"leaving the pack from a folder rule",
       {directory_rule("config/../..")},
       "failed while collecting include objects: failed to convert include path to relative "
       "path: path contains non-relative component"},
      {"a root",
       {file_rule("/etc/hostname")},
       "failed while collecting include objects: failed to convert include path to relative "
       "path: path contains non-relative component"},
      {"a drive",
       {file_rule("C:/x")},
       "failed while collecting include objects: failed to convert include path to relative "
       "path: path contains non-relative component"},
      {"a back slash",
       {file_rule("config\\..\\..\\x")},
       "failed while collecting include objects: failed to convert include path to relative "
       "path: path contains platform-specific path separator"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rules = build(c.rules);
    if (c.message.empty()) {
      ASSERT_TRUE(rules) << rules.error().message();
      EXPECT_THAT(*rules, IsEmpty());
    } else {
      ASSERT_FALSE(rules);
      EXPECT_EQ(rules.error().message(), c.message);
    }
    // Holds for the successful row too: dropping the "mods" rule also means that
    // "mods/extra/z.jar" is not copied.
    EXPECT_THAT(copies, IsEmpty());
  }
}

}  // namespace
}  // namespace tarvin::generate
