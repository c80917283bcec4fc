// The library in the real window with the real backend: catalogs on loopback fakes and local
// instances on disk show in their sections as the user's cards, and a backend that goes away
// shows so after a refresh.

#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth/storage.hpp"
#include "backend/launcher_settings.hpp"
#include "backend/settings_file.hpp"
#include "bridge/backend_event.hpp"
#include "frontend/component/switch.hpp"
#include "instance/storage.hpp"
#include "support/catalog_world.hpp"
#include "support/fake_game.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"
#include "ui_harness.hpp"
#include "utils/uuid.hpp"

namespace tarvin::test {
namespace {

namespace fs = std::filesystem;

// Doubled braces are fmt's escape for single ones, so this yields a catalog with one instance. The
// id and name go in unescaped and must be plain JSON-safe text. The sha1 is forty letters "a": the
// right length for a digest, and enough for a test that lists the pack without installing it.
std::string catalog(const FakeHttpServer& server, std::string_view id, std::string_view name) {
  return fmt::format(
      R"({{"instances":[{{"id":"{}","format":2,"display_name":"{}","url":"{}","sha1":"{}",)"
      R"("auth_backend":null,"required_java_version":"17","minecraft_version":"1.20.1"}}]}})",
      id, name, server.url(fmt::format("/{}/meta.json", id)), std::string(40, 'a'));
}

// An installed local instance of the real 1.20.1 version document.
std::string write_local_instance(const fs::path& data_dir, std::string_view folder) {
  // The version document goes into meta.json verbatim, as the sole element of "versions", so the
  // fixture must be valid JSON by itself.
  const std::string document =
      read_file(fs::path(TARVIN_FIXTURES_DIR) / "upstream" / "mojang" / "versions" / "1.20.1.json");
  write_file(data_dir / "instances" / std::string(folder) / "meta.json",
             fmt::format(R"({{"id":"{}","mod_sync":{{"mode":"delta"}},"resource_sync":"on_update",)"
                         R"("overrides_applied":true,"versions":[{}]}})",
                         folder, document));
  // A new uuid on each call keeps handles distinct even for many instances. The handle is returned
  // because the tests find a card by "card-" plus the handle, not by folder name.
  const std::string handle = "local:" + utils::Uuid::new_v4().to_string();
  const instance::LocalInstance descriptor{.handle = {handle},
                                           .folder_name = std::string(folder),
                                           .state = instance::LocalInstanceState::Installed,
                                           .source = std::nullopt,
                                           .last_synced_sha1 = std::nullopt};
  // EXPECT rather than ASSERT: gtest's fatal assertions return without a value and cannot be used
  // in a function that returns a string.
  EXPECT_TRUE(instance::write_instance_descriptor(data_dir, descriptor));
  return handle;
}

// Writes the settings the backend reads, so the callers run it before ui.start(). The order of the
// urls is the order the sections are later checked in. A failed ASSERT here leaves this function
// but not the caller.
void write_backends(const fs::path& data_dir, const std::vector<std::string>& urls) {
  backend::LauncherSettings settings;
  settings.language = "en";
  // The parse result is dereferenced directly, so callers must pass well-formed urls.
  for (const std::string& url : urls) settings.backend_urls.push_back(*utils::Url::parse(url));
  ASSERT_TRUE(backend::save_launcher_settings(data_dir, settings));
}

// A missing label, a hidden one and an empty one all give an empty string, so a comparison with ""
// means that nothing is shown. The section itself must not be null.
QString label_text(QWidget* section, const char* name) {
  auto* label = section->findChild<QLabel*>(name);
  return label != nullptr && label->isVisible() ? label->text() : QString();
}

// The catalog world behind the harness: its catalog configured, the fixed hosts' documents
// served by the harness's fake too, and an offline account to play with.
class WorldLibrary : public ::testing::Test {
 protected:
  // Puts everything on disk and on the server but does not start the window: the tests call
  // ui.start() themselves, after adding their own delays, and the backend then finds the catalog
  // and the account already there.
  void SetUp() override {
    // A skip in SetUp also keeps gtest from running the test body, so the tests can rely on a
    // started world.
    if (!world.start()) GTEST_SKIP() << "no JDK";
    for (const auto& [path, bytes] : world.served()) ui.server().serve(path, {.body = bytes});
    write_backends(ui.data_dir(), {world.catalog_url()});
    // The storage starts out empty, so Steve is the one account in the file and a launch has no
    // choice of account to make.
    auth::AuthStorage storage{.path = ui.data_dir() / "auth_data.json", .data = {}};
    ASSERT_TRUE(
        auth::upsert_account(storage, utils::OfflineProviderConfig{},
                             {.access_token = "",
                              .refresh_token = std::nullopt,
                              .user_info = {.uuid = utils::Uuid::new_v4(), .username = "Steve"}}));
  }

  // Text of the widget's painted badge, task line or button.
  QString badge(const std::string& handle) {
    // The badge is painted and has no text property, so its accessible name is read instead. No
    // card, no badge and a hidden badge all give an empty string, which the tests take as "no
    // status shown".
    QWidget* card = ui.find("card-" + handle);
    auto* pill = card == nullptr ? nullptr : card->findChild<QWidget*>("status-badge");
    return pill != nullptr && pill->isVisible() ? pill->accessibleName() : QString();
  }
  QString text_of(const std::string& id) {
    // Anything but exactly one visible widget gives an empty string, so a wait_for around this
    // goes on polling while a button is missing or being replaced.
    if (ui.count(id) != 1 || !ui.visible(id)) return {};
    // Read through Qt's property system, so this works for different widget classes without a
    // cast. A widget without such a property gives an empty string.
    return ui.find(id)->property("text").toString();
  }
  // The visible progress lines of the card.
  QStringList task_lines(const std::string& handle) {
    QStringList lines;
    QWidget* card = ui.find("card-" + handle);
    if (card == nullptr) return lines;
    for (QWidget* line : card->findChildren<QWidget*>("task-line")) {
      if (line->isVisible()) lines << line->accessibleName();
    }
    return lines;
  }
  // Takes the folder name, not the handle. The file is read by the fake game, so it must be
  // written before the launch it is meant for.
  void set_game_mode(std::string_view folder, std::string_view mode) {
    write_file(ui.data_dir() / "instances" / std::string(folder) / "minecraft" /
                   std::string(kFakeGameModeFile),
               mode);
  }
  // Chooses the card menu's entry `text`, where a user would click it.
  // Lets the layouts place what the last update showed, as before any user's click.
  void settle() { ui.run_queued(); }
  // Opens the menu with the card's "more" button, finds the entry by its exact text and returns
  // true once the menu has closed again. False means the button could not be clicked, the menu did
  // not open or close in time, or no entry has that text.
  bool choose_in_menu(const std::string& handle, const QString& text) {
    if (!ui.click("more-" + handle)) return false;
    auto* menu = qobject_cast<QMenu*>(ui.find("card-menu-" + handle));
    if (menu == nullptr || !ui.wait_for([&] { return menu->isVisible(); })) return false;
    for (QAction* action : menu->actions()) {
      if (action->text() != text) continue;
      // actionGeometry is in the menu's own coordinates, the same ones mouseClick expects for a
      // click on the menu widget.
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
      return ui.wait_for([&] { return !menu->isVisible(); });
    }
    return false;
  }

  // Declared before the harness on purpose or not, the order matters: members are destroyed in
  // reverse, so the world outlives the window and backend that use it.
  CatalogWorld world;
  UiHarness ui{{.lang = "en_US.UTF-8"}};
};

// Follows one card through its states: Available, Installing, Running, back to Play after a kill,
// then Launch failed after a bad exit. No step clicks Play before the first run, since the install
// launches the game by itself.
TEST_F(WorldLibrary, InstallThenPlayKillAndAFailedLaunch) {
  const std::string h = world.handle(CatalogWorld::kVanillaId);
  // The client jar comes slowly, so the install can be watched.
  world.delay("/files/client-1.20.1.jar", std::chrono::milliseconds(1500));
  ui.start();
  ASSERT_TRUE(ui.wait_for([&] { return text_of("install-" + h) == "Install"; }));
  EXPECT_EQ(badge(h), "Available");
  settle();
  ASSERT_TRUE(ui.click("install-" + h));

  // The world's files are small stand-ins: the line counts them in tenths of a megabyte.
  const QRegularExpression progress(R"( · \d+\.\d / \d+\.\d MB$)");
  // Waits for a single line that ends in amounts such as " · 0.1 / 0.4 MB". On failure the message
  // carries the lines, the badge and a screenshot, since the state has moved on by the time anyone
  // looks.
  ASSERT_TRUE(ui.wait_for([&] {
    const QStringList lines = task_lines(h);
    return lines.size() == 1 && progress.match(lines.front()).hasMatch();
  })) << task_lines(h).join("|").toStdString()
      << " / " << badge(h).toStdString() << ui.screenshot("no-progress").toStdString();
  EXPECT_EQ(text_of("cancel-" + h), "Cancel");
  EXPECT_EQ(badge(h), "Installing");
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("launch-after-install-" + h); }));
  auto* after = qobject_cast<frontend::component::Switch*>(ui.find("launch-after-install-" + h));
  ASSERT_NE(after, nullptr);
  // The switch starts out on, which is why the badge reaches Running below without a click on
  // Play.
  EXPECT_TRUE(after->on());
  ui.screenshot("installing");
  // The game waits once it runs.
  ASSERT_TRUE(ui.wait_for([&] { return fs::exists(ui.data_dir() / "instances" / "vanilla"); }));
  // Must land between the creation of the instance folder and the launch. The slowed client jar
  // keeps the install going long enough for that.
  set_game_mode("vanilla", "wait");

  ASSERT_TRUE(ui.wait_for([&] { return badge(h) == "Running"; }));
  EXPECT_EQ(text_of("kill-" + h), "Kill");
  settle();
  EXPECT_TRUE(task_lines(h).isEmpty());
  ui.screenshot("running");
  ASSERT_TRUE(ui.click("kill-" + h));
  ASSERT_TRUE(ui.wait_for([&] { return text_of("play-" + h) == "Play"; }));
  // A game the user killed leaves no badge, unlike the exit with code 3 below, which counts as a
  // failed launch.
  EXPECT_EQ(badge(h), "");
  settle();

  // The same installed instance is used again: just the mode file changes, so the next run ends at
  // once with code 3.
  set_game_mode("vanilla", "exit 3");
  ASSERT_TRUE(ui.click("play-" + h));
  ASSERT_TRUE(ui.wait_for([&] { return text_of("play-" + h) == "Play again"; }));
  EXPECT_EQ(badge(h), "Launch failed");
  ui.screenshot("launch-failed");
}

// Uses two packs so that one can report progress while the other's popover is open. A popover
// rebuilt or closed by an update to the list would fail the loop in the middle.
TEST_F(WorldLibrary, PopoverFollowsLiveProgressThenASetIsSwitchedAndTheInstanceDeleted) {
  const std::string fabric = world.handle(CatalogWorld::kFabricId);
  const std::string vanilla = world.handle(CatalogWorld::kVanillaId);
  world.delay("/files/client-1.20.1.jar", std::chrono::milliseconds(1500));
  ui.start();
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("install-" + fabric); }));
  settle();
  ASSERT_TRUE(ui.click("install-" + fabric));
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("launch-after-install-" + fabric); }));
  settle();
  // Not this time: the switch asks the backend, which answers with the list.
  ASSERT_TRUE(ui.click("launch-after-install-" + fabric));
  // The install may end before the backend's answer is drawn, and the switch then goes away with
  // the progress. A missing or hidden switch therefore counts as well as one that is off.
  ASSERT_TRUE(ui.wait_for([&] {
    auto* after =
        ui.count("launch-after-install-" + fabric) == 1
            ? qobject_cast<frontend::component::Switch*>(ui.find("launch-after-install-" + fabric))
            : nullptr;
    return after == nullptr || !after->isVisible() || !after->on();
  }));
  // Play, not Running: with the switch off the finished install stops here.
  ASSERT_TRUE(ui.wait_for([&] { return text_of("play-" + fabric) == "Play"; }));
  // One optional set exists and none is on. Switching on "shaders" below turns this into 1/1.
  EXPECT_EQ(text_of("mods-trigger-" + fabric), "Mods 0/1");
  settle();

  ASSERT_TRUE(ui.click("mods-trigger-" + fabric));
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("mods-" + fabric); }));
  const std::string set_id = "mod-set-" + fabric + "-shaders";
  auto* shaders = qobject_cast<frontend::component::Switch*>(ui.find(set_id));
  ASSERT_NE(shaders, nullptr);
  EXPECT_FALSE(shaders->on());
  EXPECT_TRUE(shaders->isEnabled());

  // Another instance installs; progress arrives at 30 a second and the popover stays.
  ASSERT_TRUE(ui.click("install-" + vanilla));
  ASSERT_TRUE(ui.wait_for([&] { return !task_lines(vanilla).isEmpty(); }));
  const auto tick = std::chrono::milliseconds(33);
  // Thirty events of 100,000 bytes more each time: the first says 100,000 and the last 3,000,000,
  // which is the total. At 33 ms apiece that is about one second of steady updates.
  for (int i = 1; i <= 30; ++i) {
    bridge::TaskEntry entry;
    entry.label = std::make_shared<const std::string>("Downloading");
    entry.current = static_cast<std::uint64_t>(i) * 100'000;
    entry.total = 3'000'000;
    entry.unit = bridge::TaskUnit::Bytes;
    // Sent straight into the window's event channel, so the rate does not depend on how fast the
    // real download runs.
    bridge::send_backend_event(
        ui.events(),
        bridge::InstanceProgress{vanilla,
                                 std::make_shared<const std::vector<bridge::TaskEntry>>(1, entry)});
    // The condition is never met, so this is a pause of one tick in which the window can handle
    // the event. The false result is expected.
    ui.wait_for([] { return false; }, tick);
    ASSERT_TRUE(ui.visible("mods-" + fabric)) << "closed at event " << i;
    // Comparing pointers shows that the switch is the same object and was not rebuilt. The test
    // also goes on using `shaders` after the loop, which needs it alive.
    EXPECT_EQ(ui.find(set_id), shaders);
  }
  ui.screenshot("popover-during-progress");

  ASSERT_TRUE(ui.click(set_id));
  const fs::path iris = ui.data_dir() / "instances/fabric-pack/minecraft/mods/iris.jar";
  // Both ends are checked: the switch as the backend's answer leaves it, and the mod's jar on
  // disk.
  ASSERT_TRUE(ui.wait_for([&] { return shaders->on() && fs::exists(iris); }));
  EXPECT_TRUE(ui.visible("mods-" + fabric));
  // The card follows at the coalesced render after the popover.
  EXPECT_TRUE(ui.wait_for([&] { return text_of("mods-trigger-" + fabric) == "Mods 1/1"; }));
  // Closed by hand so that the popover is out of the way of the card's menu.
  ui.find("mods-" + fabric)->hide();

  ASSERT_TRUE(choose_in_menu(fabric, "Delete"));
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("confirm-dialog-confirm"); }));
  ui.screenshot("delete-confirmation");
  ASSERT_TRUE(ui.click("confirm-dialog-confirm"));
  // The files go first and the card stays, because the instance still comes from the catalog.
  // Exactly one card also rules out a leftover beside the new one.
  ASSERT_TRUE(ui.wait_for([&] {
    return !fs::exists(ui.data_dir() / "instances/fabric-pack") &&
           ui.count("card-" + fabric) == 1 && ui.visible("install-" + fabric);
  })) << "the catalog still lists it: its card goes back to Install";
}

// Sixty installed local instances: the library makes the cards in sight, and the card a user
// scrolls down to is there to open.
TEST(UiLibrary, ABigLibraryMakesTheCardsAUserScrollsTo) {
  UiHarness ui({.lang = "en_US.UTF-8"});
  std::vector<std::string> handles;
  // Two digits, world-00 to world-59, keep the names in the same order whether sorted as text or
  // as numbers.
  for (int i = 0; i < 60; ++i) {
    handles.push_back(write_local_instance(ui.data_dir(), fmt::format("world-{:02}", i)));
  }
  ui.start();
  // The section counts all sixty instances although far fewer cards exist, so the count cannot
  // come from the card widgets.
  ASSERT_TRUE(ui.wait_for([&] {
    QWidget* local =
        ui.count("library-section-local") == 1 ? ui.find("library-section-local") : nullptr;
    return local != nullptr && label_text(local, "section-count") == "60";
  }));
  // Counts the card widgets that exist, in sight or not. It is evaluated anew at each call, so it
  // can be compared before and after scrolling.
  const auto cards_made = [&] {
    std::size_t made = 0;
    for (const std::string& handle : handles) made += ui.count("card-" + handle);
    return made;
  };
  EXPECT_GT(cards_made(), 0u);
  EXPECT_LT(cards_made(), 20u);
  const auto unseen = std::find_if(handles.begin(), handles.end(), [&](const std::string& h) {
    return ui.count("card-" + h) == 0;
  });
  ASSERT_NE(unseen, handles.end());
  const std::string card = "card-" + *unseen;
  ASSERT_TRUE(ui.scroll_to(card));
  // The limit holds after scrolling too, so cards do not pile up without bound as the user moves
  // down the list.
  EXPECT_LT(cards_made(), 20u);
  // Read before the click, as the card need not outlast the change of page. The title of the
  // opened page must match it, which proves that the right instance opened.
  const QString name = ui.find(card)->findChild<QLabel*>()->text();
  ui.screenshot("scrolled-down");
  ASSERT_TRUE(ui.click(card));
  ASSERT_TRUE(ui.wait_for([&] {
    return ui.visible("instance-title") &&
           ui.find("instance-title")->property("text").toString() == name;
  }));
}

TEST(UiLibrary, TwoCatalogsThenLocalAndAnOfflineBackendAfterRefresh) {
  UiHarness ui({.lang = "en_US.UTF-8"});
  // A server of its own, so that stopping it takes one backend away and leaves the other
  // answering.
  FakeHttpServer second;
  ui.server().serve("/b1.json", {.body = catalog(ui.server(), "pack-one", "Pack One"),
                                 .content_type = "application/json"});
  // The second catalog lists nothing, so its section shows its empty text by its state.
  second.serve("/b2.json", {.body = R"({"instances":[]})", .content_type = "application/json"});
  // The url string is also the key of the section's widget name and part of the remote handle, so
  // the same string is used for settings and lookups.
  const std::string b1 = ui.server().url("/b1.json");
  const std::string b2 = second.url("/b2.json");
  write_backends(ui.data_dir(), {b1, b2});
  const std::string local = write_local_instance(ui.data_dir(), "mine");
  ui.start();

  const std::string card_one = fmt::format("card-remote:{}#pack-one", b1);
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible(card_one) && ui.visible("card-" + local); }));
  // These pointers are used again after the refresh, so the sections must be updated in place and
  // not made anew.
  QWidget* s1 = ui.find("library-section-" + b1);
  QWidget* s2 = ui.find("library-section-" + b2);
  QWidget* s3 = ui.find("library-section-local");
  ASSERT_TRUE(s1 && s2 && s3);
  // Positions are mapped to the window, so that sections can be compared whatever widgets they are
  // nested in.
  const auto top = [&](QWidget* widget) { return widget->mapTo(ui.window(), QPoint()).y(); };
  EXPECT_LT(top(s1), top(s2));
  EXPECT_LT(top(s2), top(s3));
  EXPECT_EQ(ui.find("library-title")->property("text").toString(), "All instances");
  // Both fakes are on 127.0.0.1 (ports are not part of the host): the labels carry the paths.
  EXPECT_EQ(label_text(s1, "section-title"), "127.0.0.1/b1.json");
  EXPECT_EQ(label_text(s2, "section-title"), "127.0.0.1/b2.json");
  EXPECT_EQ(label_text(s1, "section-count"), "1");
  EXPECT_EQ(label_text(s3, "section-title"), "Local");
  EXPECT_EQ(label_text(s3, "section-count"), "1");
  for (QWidget* section : {s1, s2, s3}) {
    EXPECT_TRUE(section->findChild<QWidget*>("section-header")->isVisible());
  }
  // Gives the text if the box is visible and holds exactly one label. Otherwise the result is
  // empty and a wait goes on.
  const auto empty_text = [&](QWidget* section) {
    auto* box = section->findChild<QWidget*>("section-empty");
    if (box == nullptr || !box->isVisible()) return QString();
    const auto texts = box->findChildren<QLabel*>();
    return texts.size() == 1 ? texts.front()->text() : QString();
  };
  // A wait, because the first catalog's card says nothing about whether the second catalog has
  // been answered yet.
  ASSERT_TRUE(ui.wait_for([&] { return empty_text(s2) == "No instances yet"; }));
  EXPECT_EQ(label_text(s2, "section-count"), "0");
  EXPECT_EQ(label_text(s2, "section-status"), "");  // published: no label
  ui.screenshot("three-sections");

  // The second backend goes away; after ctrl-r its section says so and its card is gone.
  second.stop();
  // Key presses go to the focused widget, so the focus is put on the view that handles ctrl-r.
  ui.find("launcher")->setFocus();
  ASSERT_TRUE(ui.key("ctrl-r"));
  ASSERT_TRUE(ui.wait_for([&] { return label_text(s2, "section-status") == "offline"; }));
  // An offline backend with no known instances has another text than a reachable one with an empty
  // catalog, which said "No instances yet" above.
  EXPECT_EQ(empty_text(s2),
            "Installed instances from this backend will appear here when known locally.");
  EXPECT_TRUE(ui.visible(card_one));
  ui.screenshot("one-offline");
}

}  // namespace
}  // namespace tarvin::test
