/*
 * Checks the rules behind the create-local dialog as plain functions, without widgets: they take
 * the form's values and a snapshot of the loaded lists. From these they derive the status text,
 * whether Create is enabled, which versions are listed, whether loader versions must be requested,
 * the command to send and the folder name to preview. The tests change one condition at a time
 * from a common snapshot, so a failure points to a single rule. Expected texts are English except
 * in the language test, which has to restore the language when it ends.
 */
#include "frontend/dialogs/create_local/create_local_rules.hpp"

#include <gtest/gtest.h>

#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using bridge::LoaderKind;
using Opt = std::optional<std::string>;

constexpr const char* kNameEmpty = "Instance name cannot be empty";
constexpr const char* kSelectVersion = "Select a Minecraft version";
constexpr const char* kLoadingGame = "Loading game versions...";
constexpr const char* kGameFailed = "Failed to load game versions";
constexpr const char* kLoaderRequired = "Loader version is required for Forge and NeoForge";
constexpr const char* kLoadingLoader = "Loading loader versions...";
constexpr const char* kLoaderFailed = "Failed to load loader versions";

// The lists after a game version load and a loader request for (1.20.1, `loader`).
LocalCreateSnapshot lists_for(LoaderKind loader) {
  // No list is loading, no error is set and the loader version list is left out, so a test
  // switches on only the condition it is about.
  LocalCreateSnapshot lists;
  lists.latest_release = "1.20.1";
  lists.game_versions = std::make_shared<const std::vector<bridge::GameVersion>>(
      std::vector<bridge::GameVersion>{{"1.20.1", "release"}, {"23w31a", "snapshot"}});
  lists.loader_versions_for = "1.20.1";
  lists.loader_versions_loader = loader;
  return lists;
}

// The cases fix the order of the rules: empty name, no game version, game versions loading, game
// versions failed. Then, except for Vanilla, come a missing version for Forge or NeoForge and a
// loader list that is loading or has failed. Where two conditions hold at once, the expected text
// shows which one wins.
TEST(FrontendCreateLocalRules, TheStatusIsTheFirstRuleThatHolds) {
  struct Case {
    const char* name;
    CreateLocalForm form;
    LocalCreateSnapshot lists;
    const char* expected;  // null: no status
  };
  // Returns a changed copy of the common snapshot. The change is a generic parameter, so a case
  // can pass a lambda written in place.
  auto with = [](LoaderKind loader, auto change) {
    LocalCreateSnapshot lists = lists_for(loader);
    change(lists);
    return lists;
  };
  auto same = [](LocalCreateSnapshot&) {};
  auto loading = [](LocalCreateSnapshot& l) { l.loader_versions_loading = true; };
  auto failed = [](LocalCreateSnapshot& l) { l.loader_versions_error = "HTTP 500"; };
  // Each form lists name, game version, loader version and loader. The blank name includes U+3000,
  // the ideographic space, so trimming has to know more than the ASCII spaces.
  const Case cases[] = {
      {"empty name",
       {"", "1.20.1", {}, LoaderKind::Vanilla},
       lists_for(LoaderKind::Vanilla),
       kNameEmpty},
      {"white space only",
       {" \t\u3000", "1.20.1", {}, LoaderKind::Vanilla},
       lists_for(LoaderKind::Vanilla),
       kNameEmpty},
      {"no version, loading too",
       {"a", {}, {}, LoaderKind::Vanilla},
       with(LoaderKind::Vanilla, [](auto& l) { l.game_versions_loading = true; }),
       kSelectVersion},
      {"game versions loading, failed before",
       {"a", "1.20.1", {}, LoaderKind::Vanilla},
       with(LoaderKind::Vanilla,
            [](auto& l) {
              // A retry after a failure: the old error is still stored, but the running request is
              // what gets reported.
              l.game_versions_loading = true;
              l.game_versions_error = "old";
            }),
       kLoadingGame},
      {"game versions failed",
       {"a", "1.20.1", {}, LoaderKind::Forge},
       with(LoaderKind::Forge, [](auto& l) { l.game_versions_error = "HTTP 500"; }),
       kGameFailed},
      {"vanilla ignores a failed loader list",
       {"a", "1.20.1", {}, LoaderKind::Vanilla},
       with(LoaderKind::Fabric, failed),
       nullptr},
      {"forge loading without a version",
       {"a", "1.20.1", {}, LoaderKind::Forge},
       with(LoaderKind::Forge, loading),
       kLoaderRequired},
      {"neoforge without a version",
       {"a", "1.20.1", {}, LoaderKind::NeoForge},
       with(LoaderKind::NeoForge, same),
       kLoaderRequired},
      {"forge loading with an old version chosen",
       {"a", "1.20.1", "47.1.0", LoaderKind::Forge},
       with(LoaderKind::Forge, loading),
       kLoadingLoader},
      {"fabric loading",
       {"a", "1.20.1", {}, LoaderKind::Fabric},
       with(LoaderKind::Fabric, loading),
       kLoadingLoader},
      {"fabric failed",
       {"a", "1.20.1", {}, LoaderKind::Fabric},
       with(LoaderKind::Fabric, failed),
       kLoaderFailed},
      {"forge failed with a version",
       {"a", "1.20.1", "47.1.0", LoaderKind::Forge},
       with(LoaderKind::Forge, failed),
       kLoaderFailed},
      {"fabric loading for another loader",
       {"a", "1.20.1", {}, LoaderKind::Fabric},
       with(LoaderKind::Forge, loading),
       nullptr},
      {"fabric failed for another game version",
       {"a", "1.20.1", {}, LoaderKind::Fabric},
       with(LoaderKind::Fabric,
            [](auto& l) {
              // The error belongs to a request for 1.19.4 while the form has 1.20.1, so it says
              // nothing about the current choice and must not block it.
              l.loader_versions_error = "x";
              l.loader_versions_for = "1.19.4";
            }),
       nullptr},
      {"fabric loading before any request",
       {"a", "1.20.1", {}, LoaderKind::Fabric},
       with(LoaderKind::Fabric,
            [](auto& l) {
              // With no request on record, the loading flag cannot refer to the form's choice and
              // is ignored.
              l.loader_versions_loading = true;
              l.loader_versions_for.reset();
            }),
       nullptr},
      {"fabric with an empty list",
       {"a", "1.20.1", {}, LoaderKind::Fabric},
       with(LoaderKind::Fabric, same),
       nullptr},
      {"forge with a version",
       {"My pack", "1.20.1", "47.1.0", LoaderKind::Forge},
       with(LoaderKind::Forge, same),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Opt status = local_create_status_text(c.form, c.lists);
    EXPECT_EQ(status, c.expected ? Opt(c.expected) : std::nullopt);
    // In these cases Create is enabled exactly when there is no status; the lists are passed as
    // well because create_enabled checks them on its own.
    EXPECT_EQ(create_enabled(status, c.lists), c.expected == nullptr);
  }
}

TEST(FrontendCreateLocalRules, StatusTextsFollowTheInterfaceLanguage) {
  utils::set_language(utils::Language::Russian);
  // One snapshot serves all four forms. Each form gets one rule further than the one before: name,
  // game version, loader version, loader list.
  LocalCreateSnapshot loading = lists_for(LoaderKind::Fabric);
  loading.loader_versions_loading = true;
  EXPECT_EQ(local_create_status_text({"", {}, {}, LoaderKind::Vanilla}, loading),
            "Имя инстанса не может быть пустым");
  EXPECT_EQ(local_create_status_text({"a", {}, {}, LoaderKind::Vanilla}, loading),
            "Выберите версию Minecraft");
  // The snapshot's request was for Fabric, yet Forge still reports its missing version: that rule
  // looks at the form, not at whose list is loading.
  EXPECT_EQ(local_create_status_text({"a", "1.20.1", {}, LoaderKind::Forge}, loading),
            "Для Forge и NeoForge нужна версия загрузчика");
  EXPECT_EQ(local_create_status_text({"a", "1.20.1", {}, LoaderKind::Fabric}, loading),
            "Загрузка версий загрузчика...");
  // The language is global, and later tests compare with English texts. The checks above are
  // EXPECTs, which do not return early, so this line is reached even if one fails.
  utils::set_language(utils::Language::English);
}

// The status is passed as empty on purpose, to show that create_enabled looks at the game version
// list itself and does not rely on the status alone.
TEST(FrontendCreateLocalRules, CreateIsDisabledWhileGameVersionsLoadOrFailedWhateverTheStatus) {
  LocalCreateSnapshot lists = lists_for(LoaderKind::Vanilla);
  EXPECT_TRUE(create_enabled(std::nullopt, lists));
  lists.game_versions_loading = true;
  EXPECT_FALSE(create_enabled(std::nullopt, lists));
  lists.game_versions_loading = false;
  lists.game_versions_error = "HTTP 500";
  EXPECT_FALSE(create_enabled(std::nullopt, lists));
}

TEST(FrontendCreateLocalRules, SnapshotsAreListedOnlyWithTheSwitchOn) {
  // The type is compared exactly: "x" with the type "Snapshot" stays in the list when the switch
  // is off, while old betas and alphas count as ordinary versions. The order of the input is kept.
  const std::vector<bridge::GameVersion> versions = {
      {"1.20.2-pre1", "snapshot"}, {"1.20.1", "release"},      {"23w31a", "snapshot"},
      {"b1.7.3", "old_beta"},      {"rd-132211", "old_alpha"}, {"x", "Snapshot"}};
  EXPECT_EQ(game_version_items(versions, false),
            (std::vector<std::string>{"1.20.1", "b1.7.3", "rd-132211", "x"}));
  EXPECT_EQ(
      game_version_items(versions, true),
      (std::vector<std::string>{"1.20.2-pre1", "1.20.1", "23w31a", "b1.7.3", "rd-132211", "x"}));
  EXPECT_EQ(game_version_items({}, true), std::vector<std::string>{});
}

// A request counts as settled when the same game version and loader are loading, listed or failed.
// A failure is included so that refreshes do not repeat a failing request endlessly; an empty
// answer is not, and is asked for again.
TEST(FrontendCreateLocalRules, ARefreshAsksForLoaderVersionsUnlessThatRequestIsSettled) {
  struct Case {
    const char* name;
    LoaderKind loader;
    Opt chosen;
    LocalCreateSnapshot lists;
    bool expected;
  };
  // The other snapshots are copies of this one, so each differs from it in just one field.
  LocalCreateSnapshot idle = lists_for(LoaderKind::Fabric);  // asked, answered empty
  LocalCreateSnapshot loading = idle;
  loading.loader_versions_loading = true;
  LocalCreateSnapshot listed = idle;
  listed.loader_versions =
      std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"0.14.22"});
  LocalCreateSnapshot failed = idle;
  failed.loader_versions_error = "HTTP 500";
  const Case cases[] = {
      {"vanilla never asks", LoaderKind::Vanilla, "1.20.1", LocalCreateSnapshot{}, false},
      {"nothing chosen", LoaderKind::Fabric, std::nullopt, LocalCreateSnapshot{}, false},
      {"never asked", LoaderKind::Fabric, "1.20.1", LocalCreateSnapshot{}, true},
      {"same request loading", LoaderKind::Fabric, "1.20.1", loading, false},
      {"same request listed", LoaderKind::Fabric, "1.20.1", listed, false},
      {"same request failed", LoaderKind::Fabric, "1.20.1", failed, false},
      {"same request answered empty", LoaderKind::Fabric, "1.20.1", idle, true},
      {"other game version", LoaderKind::Fabric, "1.20", listed, true},
      {"other loader", LoaderKind::Forge, "1.20.1", listed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(needs_loader_request(c.loader, c.chosen, c.lists), c.expected);
  }
}

TEST(FrontendCreateLocalRules, CreateSendsTheTrimmedNameAndAnyChosenLoaderVersion) {
  const LocalCreateSnapshot lists = lists_for(LoaderKind::Fabric);
  // Only the ends of the name are trimmed; the two spaces inside "My  pack" stay. Vanilla passes
  // on a loader version chosen earlier instead of clearing it.
  const auto vanilla =
      create_local_command({"  My  pack \n", "1.20.1", "0.14.22", LoaderKind::Vanilla}, lists);
  ASSERT_TRUE(vanilla.has_value());
  EXPECT_EQ(vanilla->loader, LoaderKind::Vanilla);
  EXPECT_EQ(vanilla->name, "My  pack");
  EXPECT_EQ(vanilla->game_version, "1.20.1");
  EXPECT_EQ(vanilla->loader_version, "0.14.22");

  // Fabric may go without a loader version, and the command then carries none; Forge without one
  // is refused below.
  const auto fabric = create_local_command({"a", "1.20.1", {}, LoaderKind::Fabric}, lists);
  ASSERT_TRUE(fabric.has_value());
  EXPECT_EQ(fabric->loader, LoaderKind::Fabric);
  EXPECT_EQ(fabric->loader_version, std::nullopt);

  // A blank name, a missing game version and a missing Forge version each give no command, so the
  // form refuses even if the button were pressed.
  EXPECT_EQ(create_local_command({" ", "1.20.1", {}, LoaderKind::Vanilla}, lists), std::nullopt);
  EXPECT_EQ(create_local_command({"a", {}, {}, LoaderKind::Vanilla}, lists), std::nullopt);
  EXPECT_EQ(create_local_command({"a", "1.20.1", {}, LoaderKind::Forge}, lists), std::nullopt);
}

TEST(FrontendCreateLocalRules, TheFolderPreviewAvoidsEveryFolderInUse) {
  auto instance = [](std::string folder) {
    bridge::InstanceView view;
    view.folder_name = std::move(folder);
    return view;
  };
  const std::vector<bridge::InstanceView> none;
  // The second folder has a capital letter, to test the comparison without case, and the third
  // already ends in a number.
  const std::vector<bridge::InstanceView> taken = {instance("my-instance"), instance("Moi-instans"),
                                                   instance("pack-1")};
  EXPECT_EQ(folder_preview("My instance", none), "my-instance");
  // "my-instance" is taken, so the first free number, 2, is appended.
  EXPECT_EQ(folder_preview("  My instance  ", taken), "my-instance-2");
  // "Moi-instans" and "moi-instans" are one folder where case does not count.
  EXPECT_EQ(folder_preview("Мой инстанс", taken), "moi-instans-2");
  // The number in the name is part of it: with "pack-1" taken the result is "pack-1-2", not
  // "pack-2".
  EXPECT_EQ(folder_preview("Pack 1", taken), "pack-1-2");
  // Nothing in "!!!" can be used in a folder name, so the fallback "instance" is taken. The name
  // itself is not blank, which is why there is a preview at all.
  EXPECT_EQ(folder_preview("!!!", none), "instance");
  // A no-break space counts as white space, so this name is as empty as the next one and neither
  // has a preview.
  EXPECT_EQ(folder_preview(" \u00a0", taken), std::nullopt);
  EXPECT_EQ(folder_preview("", taken), std::nullopt);
}

}  // namespace
}  // namespace tarvin::frontend
