/*
 * Checks the plan that sync_content_rules makes from a pack's rules: files to check, configuration
 * edits and paths to delete. Rules are written as JSON and read with rules_from(), the game folder
 * is laid out on disk with put(), and the plan is compared with paths built by task() and game().
 * The flags and the earlier rules in request_ decide which rules apply, so tests set them before
 * the call. A second group of tests feeds in paths that try to leave the game folder and checks
 * where each planned path ends up.
 */
#include "instance/content/content_rule_sync.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "utils/files/checked_path.hpp"
#include "utils/json/json.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
using utils::CheckTask;

// ASSERT macros need a function that returns void, so a parse failure is recorded with EXPECT and
// an empty list comes back. Callers that take element [0] therefore depend on their JSON being
// valid.
std::vector<ContentRule> rules_from(const std::string& json) {
  auto rules = utils::json::read<std::vector<ContentRule>>(json);
  EXPECT_TRUE(rules) << rules.error().message();
  return rules ? std::move(*rules) : std::vector<ContentRule>{};
}

// An object of the rules below: its URL and digest are named after its path.
std::string object(const std::string& path, int size = 3) {
  return R"({"path":")" + path + R"(","sha1":"sha1-of-)" + path + R"(","size":)" +
         std::to_string(size) + R"(,"url":"https://cdn.example/)" + path + R"("})";
}

// The task that object() with the same path and size should lead to. URL, digest and default size
// must stay in step with that helper, or the comparisons fail for no fault of the plan.
CheckTask task(const fs::path& game, const std::string& path, int size = 3) {
  return CheckTask{.size = static_cast<std::uint64_t>(size),
                   .url = *utils::Url::parse("https://cdn.example/" + path),
                   .path = game / fs::path(path),
                   .sha1 = "sha1-of-" + path};
}

std::vector<fs::path> sorted(std::vector<fs::path> paths) {
  std::ranges::sort(paths);
  return paths;
}

class ContentRuleSync : public test::TempDataDirTest {
 protected:
  fs::path game() const { return request_.instance.minecraft_dir(); }
  // The default content is one byte while object() states a size of 3, so a file made this way is
  // present but does not match its rule. That shows overwrite=false going by presence alone:
  // kept.zip is left as it is.
  void put(const std::string& rel, const std::string& content = "x") const {
    test::write_file(game() / fs::path(rel), content);
  }

  SyncRequest request_{.instance = InstanceDir(data_dir(), "pack")};
};

// A pack's game folder as an earlier install left it, with a file the player changed, a
// finished shader folder and a resource pack folder that collected strays.
class ContentRuleSyncPack : public ContentRuleSync {
 protected:
  void SetUp() override {
    put("options.txt", "the player's own");
    put("config/a.json", "{}");
    put("resourcepacks/kept.zip");
    put("resourcepacks/stray.zip");
    put("resourcepacks/old/stray.txt");
    // This marker makes skip_if_dir_exists take effect: with it in place, an unforced sync neither
    // plans pack.zip nor sweeps player.zip.
    put("shaderpacks/.download_complete", "");
    put("shaderpacks/player.zip");
    put("logs/old.log");
    // Comes after the puts because create_symlink makes no parent folder. Its name is in no rule,
    // yet the sweep must leave it, as it is a link.
    fs::create_symlink(game() / "options.txt", game() / "resourcepacks" / "link.zip");

    // Three earlier entries come down to config/b.json: a file rule spelled config/./b.json at
    // version 2, a file rule at 3 and a config_options rule at 9. The new file rule at 4 must
    // still apply, while servers.dat, at 3 in both lists, must not.
    request_.previous_content_rules = rules_from(R"([
      {"path":"config/servers.dat","type":"file","version":3,"object":)" +
                                                 object("config/servers.dat") + R"(},
      {"path":"config/./b.json","type":"file","version":2,"object":)" +
                                                 object("config/b.json") + R"(},
      {"path":"config/b.json","type":"file","version":3,"object":)" +
                                                 object("config/b.json") + R"(},
      {"path":"config/b.json","type":"config_options","version":9,"config_type":"json","options":[]}
    ])");
    // Positions matter to the tests: rules_[3] has to be the config_options rule, and the last one
    // the crash-reports rule, which the launch test reaches through back().
    rules_ = rules_from(R"([
      {"path":"options.txt","type":"file","overwrite":false,"object":)" +
                        object("options.txt") + R"(},
      {"path":"config/servers.dat","type":"file","version":3,"object":)" +
                        object("config/servers.dat") + R"(},
      {"path":"config/b.json","type":"file","version":4,"object":)" +
                        object("config/b.json") + R"(},
      {"path":"config/a.json","type":"config_options","config_type":"toml",
       "options":[{"key":["a","b"],"value":1}]},
      {"path":"resourcepacks","type":"directory","overwrite":false,"delete_extra":true,
       "objects":[)" + object("resourcepacks/kept.zip") +
                        "," + object("resourcepacks/new.zip") + R"(]},
      {"path":"shaderpacks","type":"directory","skip_if_dir_exists":true,
       "objects":[)" + object("shaderpacks/pack.zip") +
                        R"(]},
      {"path":"logs/old.log","type":"delete"},
      {"path":"crash-reports","type":"delete","apply_on":"update"}
    ])");
  }

  std::vector<ContentRule> rules_;
};

TEST_F(ContentRuleSyncPack, PlansEveryKindWithRevisionsMarkersAndTheSweep) {
  auto plan = sync_content_rules(rules_, request_);
  ASSERT_TRUE(plan) << plan.error().message();
  // options.txt is there and kept; servers.dat stands at revision 3 already; b.json moves from 3
  // to 4; kept.zip is there; shaderpacks is complete.
  EXPECT_EQ(plan->check_tasks, (std::vector<CheckTask>{task(game(), "config/b.json"),
                                                       task(game(), "resourcepacks/new.zip")}));
  ASSERT_EQ(plan->config_tasks.size(), 1u);
  EXPECT_EQ(plan->config_tasks[0].target, game() / "config" / "a.json");
  EXPECT_EQ(plan->config_tasks[0].config_type, ConfigType::Toml);
  EXPECT_EQ(plan->config_tasks[0].options, std::get<ConfigRule>(rules_[3].kind).options);
  // The strays of the swept folder (not the link, not the folder), then the two delete rules.
  ASSERT_EQ(plan->deletes.size(), 4u);
  // Compared sorted, because directory iteration has no fixed order. Between rules the order of
  // the deletes follows the order of the rules.
  EXPECT_EQ(sorted({plan->deletes[0], plan->deletes[1]}),
            sorted({game() / "resourcepacks" / "stray.zip",
                    game() / "resourcepacks" / "old" / "stray.txt"}));
  EXPECT_EQ(plan->deletes[2], game() / "logs" / "old.log");
  // SetUp does not create crash-reports: a delete is planned without asking whether its target
  // exists.
  EXPECT_EQ(plan->deletes[3], game() / "crash-reports");
  EXPECT_TRUE(plan->optional_links.empty());
  EXPECT_TRUE(plan->notices.empty());
}

TEST_F(ContentRuleSyncPack, AForcedSyncAppliesEveryRevisionAndEveryFolder) {
  request_.force = true;
  auto plan = sync_content_rules(rules_, request_);
  ASSERT_TRUE(plan) << plan.error().message();
  // A file rule keeps its own overwrite flag; directories are overwritten and swept.
  EXPECT_EQ(plan->check_tasks,
            (std::vector<CheckTask>{
                task(game(), "config/servers.dat"), task(game(), "config/b.json"),
                task(game(), "resourcepacks/kept.zip"), task(game(), "resourcepacks/new.zip"),
                task(game(), "shaderpacks/pack.zip")}));
  // Two strays in resourcepacks, two files in shaderpacks and the two delete rules make 6. Forcing
  // ignores the completion marker, and delete_extra is true by default, so the marker itself is
  // swept along with player.zip.
  ASSERT_EQ(plan->deletes.size(), 6u);
  EXPECT_EQ(sorted({plan->deletes[0], plan->deletes[1]}),
            sorted({game() / "resourcepacks" / "stray.zip",
                    game() / "resourcepacks" / "old" / "stray.txt"}));
  EXPECT_EQ(sorted({plan->deletes[2], plan->deletes[3]}),
            sorted({game() / "shaderpacks" / ".download_complete",
                    game() / "shaderpacks" / "player.zip"}));
  EXPECT_EQ(plan->deletes[4], game() / "logs" / "old.log");
}

TEST_F(ContentRuleSyncPack, ALaunchPassesOverUpdateRulesAndSparesEarlierTargets) {
  request_.launch = true;
  // The rules name no apply_on of their own apart from the last, and the default is update, so
  // without this a launch would pass over them.
  for (ContentRule& rule : rules_) rule.apply_on = ApplyOn::Always;
  rules_.back().apply_on = ApplyOn::Update;
  // Even a rule that would fail the stage is passed over.
  rules_.push_back(rules_from(R"([{"path":"../x","type":"delete"}])")[0]);
  rules_.back().apply_on = ApplyOn::Update;
  // A later sweep spares the targets of the rules before it, servers.dat too, whose rule is not
  // applied; a configuration target is no such file.
  put("config/servers.dat");
  put("config/b.json");
  rules_.push_back(
      rules_from(R"([{"path":"config","type":"directory","apply_on":"always","objects":[]}])")[0]);
  auto plan = sync_content_rules(rules_, request_);
  ASSERT_TRUE(plan) << plan.error().message();
  // Two strays from resourcepacks, logs/old.log and config/a.json make 4; crash-reports is absent
  // because its rule is for updates. The sweep of config finds three files: servers.dat and b.json
  // are spared as targets of earlier file rules, and a.json goes because a config_options rule
  // does not protect it.
  ASSERT_EQ(plan->deletes.size(), 4u);
  EXPECT_EQ(plan->deletes[2], game() / "logs" / "old.log");
  EXPECT_EQ(plan->deletes[3], game() / "config" / "a.json");
}

TEST_F(ContentRuleSync, FileRulesNeedTheirObjectAtTheirOwnPath) {
  struct Case {
    std::string rule;
    std::optional<std::string> error;
  };
  // The two paths are compared after normalizing but with case kept: config//./a.json equals
  // config/a.json, while Config/a.json does not. The messages quote the path of the rule, not that
  // of the object.
  const std::vector<Case> cases = {
      {R"({"path":"a.txt","type":"file"})", "missing object in include entry: a.txt"},
      {R"({"path":"a.txt","type":"file","object":)" + object("b.txt") + "}",
       "include entry and object paths do not match: a.txt"},
      {R"({"path":"config/a.json","type":"file","object":)" + object("Config/a.json") + "}",
       "include entry and object paths do not match: config/a.json"},
      {R"({"path":"config//./a.json","type":"file","object":)" + object("config/a.json") + "}",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    auto plan = sync_content_rules(rules_from("[" + c.rule + "]"), request_);
    if (c.error) {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error().message(), *c.error);
    } else {
      ASSERT_TRUE(plan) << plan.error().message();
      EXPECT_EQ(plan->check_tasks.size(), 1u);
    }
  }
}

TEST(NormalizeRulePath, DropsEmptyAndDotPartsAndFoldsParents) {
  // A parent part removes the part before it, and stays when there is none left to remove. In
  // a/../../x the first .. cancels a and the second remains, giving ../x. A backslash separates
  // parts just as a slash does.
  const std::pair<std::string, std::string> cases[] = {
      {"a/b", "a/b"}, {"./a//b/", "a/b"},       {"a\\b", "a/b"},       {"a/../b", "b"},
      {"..", ".."},   {"../../a", "../../a"},   {"a/../../x", "../x"}, {"", ""},
      {"a/./..", ""}, {"Config/A", "Config/A"},
  };
  for (const auto& [path, normalized] : cases) {
    EXPECT_EQ(normalize_rule_path(path), normalized) << path;
  }
}

// ---- Hostile rules
// -------------------------------------------------------------------------------

enum class Outcome { LeftOut, Planned, Refused };

// LeftOut means the sync succeeds without planning anything for the rule, Planned that the path in
// planned is in the plan, and Refused that the whole sync fails with InvalidDeletePath.
struct HostileCase {
  std::string type;
  std::string path;
  Outcome outcome;
  std::string planned = {};  // below the game folder, for Planned
};

class HostileInputsContentRules : public ContentRuleSync {
 protected:
  void SetUp() override {
    outside_ = temp_root() / "outside";
    test::write_file(outside_ / "y", "not the game's");
    test::write_file(outside_ / "x", "not the game's");
    fs::create_directories(game());
    fs::create_directory_symlink(outside_, game() / "link");
  }

  // The path goes into the JSON text unescaped, so a backslash in it must already be written as
  // two. The object gets the rule's own path, or one directly below it for a directory, so that a
  // mismatch between the two is not what decides the case.
  std::string rule(const HostileCase& c) const {
    if (c.type == "file") {
      return R"({"type":"file","path":")" + c.path + R"(","object":)" + object(c.path) + "}";
    }
    if (c.type == "config_options") {
      return R"({"type":"config_options","config_type":"json","options":[],"path":")" + c.path +
             R"("})";
    }
    if (c.type == "directory") {
      return R"({"type":"directory","delete_extra":true,"path":")" + c.path + R"(","objects":[)" +
             object(c.path + "/o") + "]}";
    }
    return R"({"type":"delete","path":")" + c.path + R"("})";
  }

  // Lexically every planned path lies below the game folder, and every delete does with its links
  // resolved as well.
  void expect_contained(const SyncPlan& plan) const {
    std::vector<fs::path> paths = plan.deletes;
    for (const CheckTask& t : plan.check_tasks) paths.push_back(t.path);
    for (const ConfigTask& t : plan.config_tasks) paths.push_back(t.target);
    for (const fs::path& path : paths) EXPECT_TRUE(utils::path_is_under(game(), path)) << path;
    // The game folder is resolved too, as the temporary folder may itself lie behind a link.
    // weakly_canonical accepts paths whose end does not exist, which planned deletes may have.
    // Downloads and configuration targets are left out here because link/y is a permitted target
    // for them.
    const fs::path real_game = fs::weakly_canonical(game());
    for (const fs::path& path : plan.deletes) {
      EXPECT_TRUE(utils::path_is_under(real_game, fs::weakly_canonical(path))) << path;
    }
    EXPECT_TRUE(fs::exists(outside_ / "y"));
  }

  fs::path outside_;
};

TEST_F(HostileInputsContentRules, NoRuleReachesOutsideTheGameFolder) {
  const std::string back = "a\\\\..\\\\..\\\\x";  // a\..\..\x inside a JSON text
  // The same path can fare differently by kind. A bad path drops a file, config_options or
  // directory rule but fails the sync for a delete rule. Writing through the link is planned,
  // deleting through it is refused. The file rule a/../x is left out although it folds to x,
  // whereas the delete rule link/../x is planned as x.
  const std::vector<HostileCase> cases = {
      {"file", "..", Outcome::LeftOut},
      {"file", "a/../../x", Outcome::LeftOut},
      {"file", back, Outcome::LeftOut},
      {"file", "C:/x", Outcome::LeftOut},
      {"file", "/etc/x", Outcome::LeftOut},
      {"file", "link/../x", Outcome::LeftOut},
      {"file", "a/../x", Outcome::LeftOut},
      {"file", "link/y", Outcome::Planned, "link/y"},
      {"config_options", "..", Outcome::LeftOut},
      {"config_options", "a/../../x", Outcome::LeftOut},
      {"config_options", back, Outcome::LeftOut},
      {"config_options", "C:/x", Outcome::LeftOut},
      {"config_options", "link/../x", Outcome::LeftOut},
      {"config_options", "link/y", Outcome::Planned, "link/y"},
      {"directory", "..", Outcome::LeftOut},
      {"directory", "a/../../x", Outcome::LeftOut},
      {"directory", back, Outcome::LeftOut},
      {"directory", "C:/x", Outcome::LeftOut},
      {"directory", "link/../x", Outcome::LeftOut},
      {"directory", "", Outcome::LeftOut},
      // Its object is planned through the link like any file rule's; the folder is not swept.
      {"directory", "link", Outcome::Planned, "link/o"},
      {"delete", "..", Outcome::Refused},
      {"delete", "a/../../x", Outcome::Refused},
      {"delete", back, Outcome::Refused},
      {"delete", "C:/x", Outcome::Refused},
      {"delete", "/etc/x", Outcome::Refused},
      {"delete", "", Outcome::Refused},
      {"delete", "link/y", Outcome::Refused},
      // The parent part is folded before joining: the target is the game folder's own x.
      {"delete", "link/../x", Outcome::Planned, "x"},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.type + " " + c.path);
    // Each case is added to a harmless rule, so a left-out rule takes nothing else with it.
    const std::string json = "[" + rule(c) + R"(,{"type":"delete","path":"logs"}])";
    auto plan = sync_content_rules(rules_from(json), request_);
    if (c.outcome == Outcome::Refused) {
      ASSERT_FALSE(plan);
      EXPECT_TRUE(plan.error().is<InstanceMetadataError::InvalidDeletePath>());
      continue;
    }
    ASSERT_TRUE(plan) << plan.error().message();
    expect_contained(*plan);
    // All three lists are gathered into one, so a rule that was meant to be left out shows up
    // wherever it might have been planned.
    std::vector<fs::path> planned = plan->deletes;
    for (const CheckTask& t : plan->check_tasks) planned.push_back(t.path);
    for (const ConfigTask& t : plan->config_tasks) planned.push_back(t.target);
    std::vector<fs::path> expected = {game() / "logs"};
    if (c.outcome == Outcome::Planned) expected.push_back(game() / fs::path(c.planned));
    EXPECT_EQ(sorted(planned), sorted(expected));
  }
}

// Rule lists placed in $TARVIN_EXTRA_FIXTURES/content-rules/*.json (each a JSON array of rules)
// plan inside the game folder or fail with one of the stage's own errors.
TEST_F(HostileInputsContentRules, ExtraRuleLists) {
  const char* extra = std::getenv("TARVIN_EXTRA_FIXTURES");
  if (extra == nullptr || *extra == 0 || !fs::is_directory(fs::path(extra) / "content-rules")) {
    GTEST_SKIP() << "no extra content rules";
  }
  for (const auto& file : fs::directory_iterator(fs::path(extra) / "content-rules")) {
    if (file.path().extension() != ".json") continue;
    SCOPED_TRACE(file.path().string());
    auto rules = utils::json::read<std::vector<ContentRule>>(test::read_file(file.path()));
    if (!rules) continue;  // the metadata reader refuses it before any sync
    // Both settings are tried because forcing applies rules that a revision or a completion marker
    // would otherwise hold back.
    for (const bool force : {false, true}) {
      request_.force = force;
      auto plan = sync_content_rules(*rules, request_);
      if (plan) {
        expect_contained(*plan);
        continue;
      }
      using E = InstanceMetadataError;
      EXPECT_TRUE(plan.error().is<E::MissingObject>() || plan.error().is<E::PathMismatch>() ||
                  plan.error().is<E::InvalidDeletePath>())
          << plan.error().debug();
    }
  }
}

}  // namespace
}  // namespace tarvin::instance
