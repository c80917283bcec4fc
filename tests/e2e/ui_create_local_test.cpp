// The create-local dialog in the real window against the real backend, with the game's version
// manifest and the Fabric meta service served from the real documents by a loopback fake.

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/component/searchable_select.hpp"
#include "frontend/pages/main_view/instances_page.hpp"
#include "frontend/pages/main_view/sidebar.hpp"
#include "support/generate/game_services_fake.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "ui_harness.hpp"

namespace tarvin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using generate::test_support::GameServicesFake;

// Each test answers this path with 404 on the harness's own server, so no remote catalog takes
// part in what the tests see.
constexpr std::string_view kCatalogPath = "/data/instance_manifest.json";
// Served and counted on the GameServicesFake, while the paths above and below are served by the
// harness's own server. A request count has to be read from the server that answers the path.
constexpr std::string_view kManifestPath = "/mc/game/version_manifest_v2.json";
constexpr std::string_view kForgeMetadataPath = "/net/minecraftforge/forge/maven-metadata.json";

// The harness with the game's services on `services`.
UiHarnessOptions options_with(const GameServicesFake& services, const char* lang) {
  // Copied into the hook by value, because the harness calls the hook again each time it builds
  // its endpoints, long after this function has returned.
  const utils::Endpoints game = services.endpoints();
  return {.lang = lang, .adjust_endpoints = [game](utils::Endpoints& endpoints) {
            // Just these two move to the fake. The other endpoints stay on the harness's server,
            // which is why the Forge metadata is served through `ui.server()` below.
            endpoints.version_manifest = game.version_manifest;
            endpoints.fabric_meta = game.fabric_meta;
          }};
}

// Covers game version 1.20.1 with loader 0.19.3 alone, so a test has to choose 1.20.1 before it
// turns to the Fabric tab.
void serve_fabric(GameServicesFake& services) {
  services.server().serve(GameServicesFake::fabric_list_path("1.20.1"),
                          {.body = services.fabric_loader_list()});
  services.server().serve(GameServicesFake::fabric_profile_path("1.20.1", "0.19.3"),
                          {.body = GameServicesFake::fabric_profile_0_19_3()});
}

// Null when the id is not found exactly once or names another class. has_folder() dereferences the
// result unchecked, so it needs the launcher on screen.
frontend::InstancesPage* main_view(const UiHarness& ui) {
  return qobject_cast<frontend::InstancesPage*>(ui.find("launcher"));
}

// Finds hidden selects too, so a test can fetch the pointer first and then wait for the select to
// show. The pointer is good only while the dialog lives.
frontend::component::SearchableSelect* select_of(const UiHarness& ui, std::string_view id) {
  return qobject_cast<frontend::component::SearchableSelect*>(ui.find(id));
}

// Every row of the select, section by section.
std::vector<std::string> rows_of(const frontend::component::SearchableSelect& select) {
  std::vector<std::string> rows;
  const auto& list = select.delegate();
  for (int section = 0; section < list.section_count(); ++section) {
    for (int row = 0; row < list.row_count(section); ++row) {
      // An index without an item is skipped, not added as an empty text.
      if (auto item = list.item({section, row})) rows.push_back(item->text.toStdString());
    }
  }
  return rows;
}

bool contains(const std::vector<std::string>& rows, std::string_view text) {
  return std::ranges::find(rows, text) != rows.end();
}

// The visible texts of the dialog's labels.
bool dialog_shows(const UiHarness& ui, const QString& text) {
  // find() has already recorded a failure if there is not exactly one such dialog; the null check
  // only keeps the test from crashing.
  QWidget* dialog = ui.find("create-local-dialog");
  if (dialog == nullptr) return false;
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    // Hidden labels are left out, since they may still carry a text from an earlier state.
    if (label->isVisible() && label->text() == text) return true;
  }
  return false;
}

// For messages of which only a part is fixed, such as an error that names the HTTP status within
// translated words.
bool dialog_shows_part(const UiHarness& ui, const QString& part) {
  QWidget* dialog = ui.find("create-local-dialog");
  if (dialog == nullptr) return false;
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    if (label->isVisible() && label->text().contains(part)) return true;
  }
  return false;
}

// Once the layouts have taken the last texts.
void shot(UiHarness& ui, const std::string& name) {
  // Pictures of a loading state call `ui.screenshot` directly instead, to catch the state before
  // more queued work runs.
  ui.run_queued();
  ui.screenshot(name);
}

// Reads the interface's own list, not the disk: true means the backend's event has arrived and
// been applied.
bool has_folder(const UiHarness& ui, std::string_view folder) {
  return std::ranges::any_of(
      main_view(ui)->context().instances->instances(),
      [&](const bridge::InstanceView& view) { return view.folder_name == folder; });
}

// An item without a count gives 0 as well, so tests compare with a count taken earlier and not
// with a fixed number.
std::size_t local_count(const UiHarness& ui) {
  auto* item = qobject_cast<frontend::SidebarItemButton*>(ui.find("sidebar-local"));
  return item == nullptr ? 0 : item->item().count.value_or(0);
}

// Opens the select, searches and confirms the first row, as a user does.
void choose(UiHarness& ui, std::string_view id, std::string_view query) {
  // A failed ASSERT returns from this helper only; the calling test records the failure and runs
  // on. The same holds for open_dialog().
  ASSERT_TRUE(ui.click(id));
  // The search field's id derives from the select's: "create-local-game-version" gives
  // "create-local-game-version-search".
  const std::string search = std::string(id) + "-search";
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible(search); }));
  ASSERT_TRUE(ui.type(search, query));
  ASSERT_TRUE(ui.key("enter"));
  // Once the search field is gone the choice has been taken, so callers read `selected_text()`
  // straight after this.
  ASSERT_TRUE(ui.wait_for([&] { return !ui.visible(search); }));
}

// Ctrl-k, "Create local instance", Enter.
void open_dialog(UiHarness& ui, bool russian = false) {
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("launcher"); }));
  // The harness sends keys to whatever has the focus, so the launcher must hold it before ctrl-k.
  ui.find("launcher")->setFocus();
  ASSERT_TRUE(ui.key("ctrl-k"));
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("command-palette-query"); }));
  // The query has to match the command's title in the interface language, so `russian` must agree
  // with the language given to the harness.
  ASSERT_TRUE(ui.type("command-palette-query", russian ? "Создать локальный" : "Create local"));
  ASSERT_TRUE(ui.key("enter"));
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("create-local-dialog"); }));
}

TEST(UiCreateLocal, AFabricInstanceIsCreatedFromThePalette) {
  for (const char* lang : {"en_US.UTF-8", "ru_RU.UTF-8"}) {
    SCOPED_TRACE(lang);
    // "ru_RU.UTF-8" starts with 'r' and "en_US.UTF-8" does not.
    const bool russian = lang[0] == 'r';
    const std::string suffix = russian ? "ru" : "en";
    // Declared before the harness and so destroyed after it: the backend is stopped while the fake
    // can still answer.
    GameServicesFake services;
    services.serve_manifest();
    serve_fabric(services);
    UiHarness ui(options_with(services, lang));
    ui.server().serve(std::string(kCatalogPath), {.status = 404});
    // A local instance in the folder the name would take first.
    write_file(ui.data_dir() / "instances" / "taken" / "local_instance.json",
               R"({"handle": "local:0b6c2d9e-3f1a-4c5b-8e7d-9a1b2c3d4e5f", "state": "installed",)"
               R"( "source": null, "last_synced_sha1": null})");
    // The routes and the folder above have to be in place by now, because this launches the
    // backend.
    ui.start();
    open_dialog(ui, russian);
    QWidget* name = ui.find("instance-name-input");
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->hasFocus());
    ASSERT_TRUE(ui.wait_for([&] { return services.server().request_count(kManifestPath) == 1; }));
    auto* versions = select_of(ui, "create-local-game-version");
    ASSERT_NE(versions, nullptr);
    ASSERT_TRUE(ui.wait_for([&] { return versions->isVisible() && versions->has_choice(); }));
    // The latest release is chosen; snapshots stay out until asked for.
    EXPECT_EQ(versions->selected_text(), "26.2");
    EXPECT_FALSE(contains(rows_of(*versions), "24w40a"));

    // The folder name is the lower-cased "taken", which the prepared instance occupies, so the
    // dialog moves on to "taken-2".
    ASSERT_TRUE(ui.type("instance-name-input", "Taken"));
    EXPECT_TRUE(dialog_shows(ui, russian ? "Имя папки: taken-2" : "Folder name: taken-2"));
    // `type` adds to what the field holds; without clearing, the name would become "TakenMy
    // instance".
    qobject_cast<QLineEdit*>(name)->clear();
    ASSERT_TRUE(ui.type("instance-name-input", "My instance"));
    EXPECT_TRUE(dialog_shows(ui, russian ? "Имя папки: my-instance" : "Folder name: my-instance"));

    // Must come before the loader tab, as the fake has a Fabric list for this game version only.
    choose(ui, "create-local-game-version", "1.20.1");
    EXPECT_EQ(versions->selected_text(), "1.20.1");
    ASSERT_TRUE(ui.click("create-local-loader-tab-1"));
    auto* loaders = select_of(ui, "create-local-loader-version");
    ASSERT_NE(loaders, nullptr);
    ASSERT_TRUE(ui.wait_for([&] { return loaders->isVisible() && loaders->has_choice(); }));
    // Choosing the version and then the tab must lead to a single request for the list.
    EXPECT_EQ(services.server().request_count(GameServicesFake::fabric_list_path("1.20.1")), 1u);
    const auto loader_rows = rows_of(*loaders);
    // The size of the served loader list. Its first row is also the one chosen without any click.
    ASSERT_EQ(loader_rows.size(), 251u);
    EXPECT_EQ(loader_rows.front(), "0.19.3");
    EXPECT_EQ(loaders->selected_text(), "0.19.3");
    shot(ui, "filled-" + suffix);

    // Taken before the submit, since the check below looks for exactly one more.
    const std::size_t locals = local_count(ui);
    ASSERT_TRUE(ui.find("submit-create-local")->isEnabled());
    ASSERT_TRUE(ui.click("submit-create-local"));
    // The harness treats widgets of a closing dialog as gone, so this holds as soon as the closing
    // begins.
    EXPECT_TRUE(ui.wait_for([&] { return !ui.visible("create-local-dialog"); }));
    EXPECT_FALSE(main_view(ui)->state().create_local_open);
    EXPECT_TRUE(ui.wait_for([&] { return local_count(ui) == locals + 1; }));
    EXPECT_TRUE(ui.wait_for([&] { return has_folder(ui, "my-instance"); }));
    // The backend builds the instance from the chosen loader's profile. (Its files then stop at
    // the pinned agent, which the fake does not publish, so "meta.json" is not reached here.)
    EXPECT_TRUE(ui.wait_for([&] {
      return services.server().request_count(
                 GameServicesFake::fabric_profile_path("1.20.1", "0.19.3")) == 1;
    }));
    EXPECT_TRUE(fs::is_directory(ui.data_dir() / "instances" / "my-instance"));
    shot(ui, "created-" + suffix);
  }
}

// Chooses a Fabric loader first and then returns to Vanilla, so that a leftover loader version
// travels with the submit. The backend has to drop it with a warning and never ask for the
// loader's profile.
TEST(UiCreateLocal, VanillaIgnoresTheLoaderVersionStillChosen) {
  GameServicesFake services;
  services.serve_manifest();
  serve_fabric(services);
  UiHarness ui(options_with(services, "en_US.UTF-8"));
  ui.server().serve(std::string(kCatalogPath), {.status = 404});
  ui.start();
  open_dialog(ui);
  auto* versions = select_of(ui, "create-local-game-version");
  ASSERT_TRUE(ui.wait_for([&] { return versions->isVisible() && versions->has_choice(); }));
  ASSERT_TRUE(ui.type("instance-name-input", "Plain"));
  choose(ui, "create-local-game-version", "1.20.1");
  ASSERT_TRUE(ui.click("create-local-loader-tab-1"));
  auto* loaders = select_of(ui, "create-local-loader-version");
  ASSERT_TRUE(ui.wait_for([&] { return loaders->isVisible() && loaders->has_choice(); }));
  // Back to Vanilla: the dialog still sends the Fabric version; the instance has no loader.
  ASSERT_TRUE(ui.click("create-local-loader-tab-0"));
  ASSERT_TRUE(ui.wait_for([&] { return !loaders->isVisible(); }));
  // Set up ahead of the submit, because the warning is logged while the backend creates the
  // instance.
  LogCapture logs;
  ASSERT_TRUE(ui.click("submit-create-local"));
  ASSERT_TRUE(ui.wait_for([&] { return has_folder(ui, "plain"); }));
  // The request for the game version's own document shows that the build is under way, so the zero
  // checked at the end is not merely the result of looking too early.
  ASSERT_TRUE(ui.wait_for([&] {
    return services.server().request_count(GameServicesFake::version_path("1.20.1")) == 1;
  }));
  EXPECT_TRUE(ui.wait_for([&] {
    return logs.contains(utils::log::Level::Warn, "generate::instance",
                         "Ignoring loader version for vanilla version");
  }));
  // Checked last, after the warning: by then the backend has already decided against the loader.
  EXPECT_EQ(
      services.server().request_count(GameServicesFake::fabric_profile_path("1.20.1", "0.19.3")),
      0u);
}

TEST(UiCreateLocal, TheStatusFollowsTheLoaderListAndOlderAnswersChangeNothing) {
  GameServicesFake services;
  services.serve_manifest();
  // The delay keeps the list pending long enough to check the dialog's loading state; without it
  // the answer could arrive before the checks.
  services.server().serve(GameServicesFake::fabric_list_path("1.20.1"),
                          {.body = services.fabric_loader_list(), .delay = 1500ms});
  UiHarness ui(options_with(services, "en_US.UTF-8"));
  ui.server().serve(std::string(kCatalogPath), {.status = 404});
  ui.server().serve(
      std::string(kForgeMetadataPath),
      {.body = read_file(generate::test_support::upstream_fixture("forge/maven-metadata.json")),
       .delay = 1500ms});
  ui.start();
  open_dialog(ui);
  auto* versions = select_of(ui, "create-local-game-version");
  ASSERT_TRUE(ui.wait_for([&] { return versions->isVisible() && versions->has_choice(); }));
  ASSERT_TRUE(ui.type("instance-name-input", "Modded"));
  // The row count without snapshots, the baseline for both toggles at the end.
  const std::size_t releases = rows_of(*versions).size();
  choose(ui, "create-local-game-version", "1.20.1");

  ASSERT_TRUE(ui.click("create-local-loader-tab-2"));
  // Checked without a wait: the click has already run the interface's events, and the delayed
  // Forge answer is still pending. With no version to choose yet, the submit stays disabled.
  EXPECT_TRUE(dialog_shows(ui, "Loader version is required for Forge and NeoForge"));
  EXPECT_FALSE(ui.find("submit-create-local")->isEnabled());
  ui.screenshot("forge-loading");
  // Leaves the Forge tab while its list is pending, so that late answer must not fill the Fabric
  // select.
  ASSERT_TRUE(ui.click("create-local-loader-tab-1"));
  EXPECT_TRUE(dialog_shows(ui, "Loading loader versions..."));
  EXPECT_FALSE(ui.find("submit-create-local")->isEnabled());
  auto* loaders = select_of(ui, "create-local-loader-version");
  ASSERT_TRUE(ui.wait_for([&] { return loaders->isVisible() && loaders->has_choice(); }));
  // Kept to compare with after the stray answer below.
  const auto rows = rows_of(*loaders);
  EXPECT_TRUE(ui.find("submit-create-local")->isEnabled());

  // An answer to a request no longer pending changes nothing.
  bridge::send_backend_event(
      ui.events(),
      bridge::LoaderVersionsLoaded{.game_version = "1.19.4",
                                   .loader = bridge::LoaderKind::Fabric,
                                   .versions = std::make_shared<const std::vector<std::string>>(
                                       std::vector<std::string>{"9.9.9"})});
  // The event must have been handled before the comparison, or unchanged rows would prove nothing.
  ui.run_queued();
  EXPECT_EQ(rows_of(*loaders), rows);
  EXPECT_EQ(loaders->selected_text(), "0.19.3");

  // Snapshots join the list and the choice stays; leaving them while one is chosen goes back to
  // the latest release.
  ASSERT_TRUE(ui.click("show-local-create-snapshots"));
  ASSERT_TRUE(ui.wait_for([&] { return rows_of(*versions).size() > releases; }));
  EXPECT_TRUE(contains(rows_of(*versions), "24w40a"));
  EXPECT_EQ(versions->selected_text(), "1.20.1");
  choose(ui, "create-local-game-version", "24w40a");
  EXPECT_EQ(versions->selected_text(), "24w40a");
  // The second click takes the snapshots out again, and with them the chosen 24w40a, so the choice
  // falls back to 26.2.
  ASSERT_TRUE(ui.click("show-local-create-snapshots"));
  ASSERT_TRUE(ui.wait_for([&] { return rows_of(*versions).size() == releases; }));
  EXPECT_EQ(versions->selected_text(), "26.2");
}

TEST(UiCreateLocal, AFailedVersionListOffersAReload) {
  for (const char* lang : {"en_US.UTF-8", "ru_RU.UTF-8"}) {
    SCOPED_TRACE(lang);
    const bool russian = lang[0] == 'r';
    const std::string suffix = russian ? "ru" : "en";
    GameServicesFake services;
    // The first request fails with 500 and the second gets the real manifest a second late, which
    // leaves time to check the loading state after the reload.
    services.server().serve_sequence(
        std::string(kManifestPath),
        {{.status = 500}, {.body = services.manifest().dump(2), .delay = 1s}});
    UiHarness ui(options_with(services, lang));
    ui.server().serve(std::string(kCatalogPath), {.status = 404});
    ui.start();
    open_dialog(ui, russian);
    ASSERT_TRUE(ui.wait_for([&] { return ui.visible("reload-local-create-versions"); }));
    // `visible` is used because it returns false for a missing widget, where `find` would record a
    // failure.
    EXPECT_FALSE(ui.visible("create-local-game-version"));
    EXPECT_TRUE(dialog_shows_part(ui, "500"));
    shot(ui, "error-" + suffix);
    ASSERT_TRUE(ui.click("reload-local-create-versions"));
    // Neither the reload button nor the select shows while the second request is pending.
    EXPECT_FALSE(ui.visible("reload-local-create-versions"));
    EXPECT_FALSE(ui.visible("create-local-game-version"));
    ui.screenshot("loading-" + suffix);
    auto* versions = select_of(ui, "create-local-game-version");
    ASSERT_TRUE(ui.wait_for([&] { return versions->isVisible() && versions->has_choice(); }));
    // One failed request and one from the click: the dialog must not have retried by itself.
    EXPECT_EQ(services.server().request_count(kManifestPath), 2u);
  }
}

}  // namespace
}  // namespace tarvin::test
