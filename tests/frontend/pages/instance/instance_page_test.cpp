/*
 * Runs the instance page inside a real InstancesPage and main window, with a bridge whose backend
 * end is held by the test. Published instances and accounts go in through the entities, clicks are
 * made on widgets found by object name, and the commands are then read from the channel and
 * compared. No backend answers, so a widget that waits for one keeps its old state until the test
 * publishes the change itself. A test calls build() first, then publishes, then opens an instance
 * by its handle; the helpers run pending events after each such step, so results can be checked at
 * once. Deletion is the exception to the channel: it goes to a callback that records the handle.
 */
#include "frontend/pages/instance/instance_page.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "assets/embedded_icons.hpp"
#include "frontend/component/applied_theme.hpp"
#include "frontend/component/elided_label.hpp"
#include "frontend/component/icon_button.hpp"
#include "frontend/component/icons.hpp"
#include "frontend/component/memory_control.hpp"
#include "frontend/component/switch.hpp"
#include "frontend/component/tab_bar.hpp"
#include "frontend/pages/instance/java_tab.hpp"
#include "frontend/pages/instances/card_parts.hpp"
#include "frontend/pages/instances/play_split_button.hpp"
#include "frontend/pages/log_view/log_view.hpp"
#include "frontend/pages/main_view/instances_page.hpp"
#include "frontend/qt_app.hpp"
#include "frontend/shown_text.hpp"
#include "support/language_scope.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using bridge::InstanceStatus;

using test::LanguageScope;

// Serves the icons compiled into the program, so the tests need no files on disk.
class EmbeddedAssets final : public component::AssetSource {
 public:
  std::expected<std::optional<Bytes>, component::AssetError> load(
      std::string_view path) const override {
    // The launcher's table is searched first, so its icon wins where both tables have the same
    // path.
    for (const auto table : {assets::launcher_icons(), assets::kit_icons()}) {
      for (const auto& file : table) {
        if (file.path == path) return file.bytes;
      }
    }
    // A path in neither table is an error, which is different from a successful load without
    // bytes.
    return std::unexpected(component::AssetError(std::string(path)));
  }
  std::vector<std::string> list(std::string_view) const override { return {}; }
};

// Answers at once with the path it holds, or as a cancel.
class FakePicker final : public JavaPathPicker {
 public:
  explicit FakePicker(std::optional<QString> answer) : answer_(std::move(answer)) {}
  void pick(QWidget*, Done done) override {
    ++opened;
    // Called before pick() returns, so the resulting command is already in the channel when the
    // click helper comes back.
    done(answer_);
  }
  int opened = 0;

 private:
  std::optional<QString> answer_;
};

constexpr std::string_view kCatalog = "http://127.0.0.1:4001/catalog.json";

// Makes an installed instance whose folder exists; tests clear what they need otherwise. The
// folder name differs from the handle on purpose of being checked: the log path is built from
// "folder-a", not "a". Without from_catalog the instance has no backend URL and counts as local.
bridge::InstanceView instance(std::string handle, InstanceStatus status, bool from_catalog) {
  bridge::InstanceView view;
  view.handle = handle;
  view.display_name = "Pack " + handle;
  view.folder_name = "folder-" + handle;
  view.folder_exists = true;
  view.status = std::move(status);
  view.installed = true;
  if (from_catalog) view.backend_url = *utils::Url::parse(kCatalog);
  return view;
}

bridge::AccountView account(std::string_view uuid, std::string name,
                            utils::AuthProviderConfig provider) {
  bridge::AccountView view;
  // The key copies the name, so this has to come before the line that moves the name away.
  view.key = {*utils::Uuid::parse(uuid), name};
  view.provider = std::move(provider);
  view.user_info.username = std::move(name);
  return view;
}

// processEvents() alone does not carry out deleteLater() here, so deferred deletes are sent
// explicitly. One round can post work for the next, such as a layout after a deletion, hence the
// fixed five rounds.
void settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Creates no widgets of its own until build() runs: main and page are null before that. Building
// is a separate step because two tests build once per language and delete main in between.
class InstancePageTest : public ::testing::Test {
 protected:
  void build() {
    // Has to come before the pages are created, so that they find their icons.
    component::install_asset_source(std::make_shared<EmbeddedAssets>());
    main = new InstancesPage(context);
    // The delete request is recorded instead of asking for confirmation, and the fixed memory size
    // keeps the memory control independent of the machine.
    page = &install_instance_page(
        *main, {.request_delete = [this](const std::string& handle) { deletes.push_back(handle); },
                .system_mib = 16384});
    // The window takes ownership of main. A test that deletes main itself is also fine, as the
    // window then forgets it.
    window.setCentralWidget(main);
    window.resize(1100, 760);
    window.show();
    settle();
  }

  void publish(std::vector<bridge::InstanceView> list) {
    entities.instances.replace(
        std::make_shared<const std::vector<bridge::InstanceView>>(std::move(list)));
    settle();
  }
  void publish_accounts(std::vector<bridge::AccountView> list) {
    entities.accounts.replace(
        std::make_shared<const std::vector<bridge::AccountView>>(std::move(list)));
    settle();
  }
  void open(const std::string& handle) {
    main->navigate_to(page::Instance{handle});
    settle();
  }
  void select(InstanceTab tab) {
    main->select_instance_tab(tab);
    settle();
  }

  // Expects exactly one match under main. None and several both fail the test and give null, so a
  // leftover widget with the same id is noticed as well as a missing one.
  template <class T = QWidget>
  T* by_id(const QString& id) {
    const auto found = main->findChildren<T*>(id);
    EXPECT_EQ(found.size(), 1) << id.toStdString();
    return found.size() == 1 ? found.front() : nullptr;
  }
  // The result tells whether the widget was found, not whether the click did something: a disabled
  // or already chosen button also gives true.
  bool click(const QString& id) {
    auto* widget = by_id(id);
    if (widget == nullptr) return false;
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    settle();
    return true;
  }
  QStringList tab_labels() {
    auto* bar = by_id<component::SegmentedTabBar>("instance-tabs");
    QStringList labels;
    // Compares what the user reads: the tab stores "Java && memory", and this gives "Java &
    // memory".
    for (int i = 0; i < bar->count(); ++i) labels << testing::shown_text(bar->tab(i)->text());
    return labels;
  }

  // Empties the channel, so a call returns what was sent since the previous one. Calling it and
  // ignoring the result discards commands that the next check should not count.
  std::vector<bridge::UiCommand> sent() {
    std::vector<bridge::UiCommand> commands;
    while (auto command = bridge_.backend.commands.try_recv()) {
      commands.push_back(std::move(*command));
    }
    return commands;
  }

  // The order of these members matters. The application has to exist before the window, and the
  // entities and bridge before the context that is built from them. Destruction runs backwards, so
  // the window and the pages in it go before the context and entities they work with.
  QApplication& app_ = testing::qt_app();
  bridge::Bridge bridge_ = bridge::make_bridge();
  UiEntities entities;
  LauncherContext context{"/data", entities, bridge_.frontend.commands};
  QMainWindow window;
  InstancesPage* main = nullptr;
  InstancePage* page = nullptr;
  std::vector<std::string> deletes;
};

// Tab ids count positions, not kinds. With optional sets, position 1 is Optional mods and Logs is
// position 4; without them Logs moves to position 3.
TEST_F(InstancePageTest, HeaderAndTabsFollowTheInstance) {
  build();
  auto with_sets = instance("a", InstanceStatus::Installed{}, true);
  with_sets.game_version = "1.20.1";
  with_sets.loader = "Fabric";
  with_sets.optional_set_views = {{.id = "shaders", .display_name = "Shaders", .enabled = true}};
  auto bare = instance("b", InstanceStatus::Running{}, false);
  publish({with_sets, bare});

  open("a");
  EXPECT_EQ(by_id<QWidget>("instance-page"), main->page_widget(PageKind::Instance));
  EXPECT_TRUE(page->isVisible());
  EXPECT_EQ(tab_labels(),
            (QStringList{"Overview", "Optional mods", "Java & memory", "Account", "Logs"}));
  // The "&" is shown, not taken as a mnemonic.
  EXPECT_EQ(by_id<component::SegmentedTabBar>("instance-tabs")->tab(2)->text(), "Java && memory");
  EXPECT_EQ(by_id<QLabel>("instance-subtitle")->text(), "1.20.1 · Fabric");
  EXPECT_EQ(by_id<QLabel>("instance-title")->text(), "Pack a");
  EXPECT_NE(by_id<QWidget>("play-a"), nullptr);
  // The slot has one fixed width whatever the button in it says.
  EXPECT_EQ(by_id<QWidget>("play-a")->width(), kPlaySlotWidth);

  // Optional mods selected, then the sets go away: the overview shows and is stored.
  ASSERT_TRUE(click("instance-tabs-tab-1"));
  EXPECT_EQ(main->state().instance_tab, InstanceTab::OptionalMods);
  EXPECT_TRUE(by_id<QWidget>("instance-mods")->isVisible());
  with_sets.optional_set_views.clear();
  publish({with_sets, bare});
  settle();
  EXPECT_EQ(tab_labels(), (QStringList{"Overview", "Java & memory", "Account", "Logs"}));
  EXPECT_EQ(main->state().instance_tab, InstanceTab::Overview);
  EXPECT_TRUE(by_id<QWidget>("instance-overview")->isVisible());

  // Another instance: no subtitle keeps one no-break space; Logs is the fourth tab.
  open("b");
  // The space keeps the line's height, so the header does not jump between instances.
  EXPECT_EQ(by_id<QLabel>("instance-subtitle")->text(), QString(QChar(0x00a0)));
  ASSERT_TRUE(click("instance-tabs-tab-3"));
  EXPECT_EQ(main->state().instance_tab, InstanceTab::Logs);

  ASSERT_TRUE(click("instance-back"));
  EXPECT_EQ(main->state().page, Page(page::Library{}));
}

// Uses two titles that cannot fit, one of words and one of 80 wide letters without a break, in
// both languages, since the badge text differs in length.
TEST_F(InstancePageTest, TheTitleYieldsToTheBadgeInANarrowWindow) {
  const testing::AppliedTheme theme;
  for (const auto language : {utils::Language::English, utils::Language::Russian}) {
    const LanguageScope scope(language);
    const std::string suffix = language == utils::Language::Russian ? "ru" : "en";
    build();
    // Has to follow build(), which sets the wide default size.
    window.resize(720, 420);
    auto view = instance("a", InstanceStatus::Available{}, true);
    view.display_name = "Create: Above and Beyond, the long edition with every extra mod";
    auto no_account = instance("b", InstanceStatus::Available{}, true);
    no_account.display_name = std::string(80, 'W');
    no_account.launch_blocker = "No account";
    publish({view, no_account});
    for (const char* handle : {"a", "b"}) {
      SCOPED_TRACE(std::string(handle) + " " + suffix);
      open(handle);
      testing::save_screenshot(window, QString::fromStdString("instance-header-narrow-" +
                                                              std::string(handle) + "-" + suffix));
      auto* badge = by_id<StatusPill>("status-badge");
      auto* title = by_id<component::ElidedLabel>("instance-title");
      QWidget* play = nullptr;
      // Found by type because its id depends on what it offers: other tests see "play-a",
      // "add-account-b" and "add-account-install-c".
      for (QWidget* widget : page->findChildren<QWidget*>()) {
        if (dynamic_cast<PlaySplitButton*>(widget) != nullptr) play = widget;
      }
      ASSERT_TRUE(badge && title && play);
      EXPECT_TRUE(badge->isVisible());
      // The badge keeps the width its whole text needs; the title is cut instead.
      EXPECT_EQ(badge->width(), badge->sizeHint().width()) << badge->text().toStdString();
      EXPECT_TRUE(title->elided());
      // Title and badge are compared in their parent's coordinates, which works as long as they
      // share one.
      EXPECT_LE(title->geometry().right(), badge->geometry().left());
      // The play button may sit in another parent, so both are mapped to the page before they are
      // compared.
      const QRect badge_on_page(badge->mapTo(page, QPoint(0, 0)), badge->size());
      EXPECT_LT(badge_on_page.right(), play->mapTo(page, QPoint(0, 0)).x());
    }
    // Deletes the pages while their language is still set, and before the next round builds new
    // ones into the same window.
    delete main;
    main = nullptr;
  }
}

TEST_F(InstancePageTest, OverviewButtonsSendTheirCommands) {
  build();
  auto catalog = instance("a", InstanceStatus::Installed{}, true);
  catalog.required_java = "21";
  // A local create that failed with its folder made: never installed.
  auto failed_create = instance("b", InstanceStatus::Failed{"no space left"}, false);
  failed_create.installed = false;
  publish({catalog, failed_create});

  open("a");
  EXPECT_TRUE(by_id("instance-resync")->isVisible());
  EXPECT_EQ(by_id<QLabel>("instance-java-version")->text(), "21");
  ASSERT_TRUE(click("instance-resync"));
  ASSERT_TRUE(click("instance-hard-resync"));
  ASSERT_TRUE(click("instance-delete"));
  // Three clicks give two commands, because Delete goes to the callback. Both resyncs are the same
  // Install command and differ in force.
  auto commands = sent();
  ASSERT_EQ(commands.size(), 2u);
  const auto& resync = std::get<bridge::Install>(commands[0]);
  EXPECT_EQ(resync.handle, "a");
  EXPECT_EQ(resync.mode, bridge::InstallMode::Resync);
  EXPECT_FALSE(resync.force);
  EXPECT_TRUE(std::get<bridge::Install>(commands[1]).force);
  EXPECT_EQ(deletes, std::vector<std::string>{"a"});  // through the confirmation only

  // The failed create: the failure, Remove in place of a Delete the backend would refuse, no
  // maintenance.
  open("b");
  // An instance that was never installed has nothing to resync. Its folder does exist, so opening
  // that stays possible.
  EXPECT_FALSE(by_id("instance-resync")->isVisible());
  EXPECT_FALSE(by_id("instance-delete")->isVisible());
  EXPECT_TRUE(by_id("instance-open-folder")->isEnabled());
  EXPECT_TRUE(by_id("instance-failure")->isVisible());
  ASSERT_TRUE(click("instance-remove"));
  commands = sent();
  ASSERT_EQ(commands.size(), 1u);
  // Remove is sent as a Cancel, not as a delete request.
  EXPECT_EQ(std::get<bridge::Cancel>(commands[0]).handle, "b");
}

// The collector choices depend on the Java version: four for 21, three for 17. The same position
// therefore means different presets: tab 1 is ZGC for instance a and G1GC for instance b.
TEST_F(InstancePageTest, JavaTabSendsPathsPresetsAndOptions) {
  build();
  auto java21 = instance("a", InstanceStatus::Installed{}, true);
  java21.required_java = "21";
  auto java17 = instance("b", InstanceStatus::Installed{}, true);
  java17.required_java = "17";
  publish({java21, java17});
  open("a");
  select(InstanceTab::JavaMemory);

  auto* gc = by_id<component::SegmentedTabBar>("jvm-gc");
  ASSERT_EQ(gc->count(), 4);
  EXPECT_EQ(gc->tab(0)->text(), "Default (G1GC)");
  ASSERT_TRUE(click("jvm-gc-tab-0"));  // already the stored choice
  ASSERT_TRUE(click("jvm-gc-tab-1"));
  auto commands = sent();
  // Two clicks, one command: choosing the stored preset again sends nothing.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(std::get<bridge::SetGcPreset>(commands[0]).preset, utils::JvmGcPreset::Zgc);

  // The Java path input: Save trims; Enter with Ctrl sends too.
  auto* path = by_id<QLineEdit>("java-path-input");
  EXPECT_TRUE(path->isVisible());
  // Outer spaces go and the one inside "my java" stays, as it is part of the path.
  path->setText("  /opt/my java/bin/java  ");
  ASSERT_TRUE(click("java-set"));
  path->setFocus();
  QTest::keyClick(path, Qt::Key_Return, Qt::ControlModifier);
  settle();
  commands = sent();
  ASSERT_EQ(commands.size(), 2u);
  for (const auto& command : commands) {
    EXPECT_EQ(std::get<bridge::SetJavaPath>(command).path, "/opt/my java/bin/java");
  }
  // Leaving the input sends nothing.
  by_id<QLineEdit>("jvm-options-input")->setFocus();
  settle();
  EXPECT_TRUE(sent().empty());

  // Browse sends the chosen path exactly; a cancelled picker sends nothing.
  page->set_java_path_picker(std::make_unique<FakePicker>(QString(" /x y/java ")));
  ASSERT_TRUE(click("java-browse"));
  // Replaces the first picker before the second click, so the single command below can come from
  // the first one only.
  page->set_java_path_picker(std::make_unique<FakePicker>(std::nullopt));
  ASSERT_TRUE(click("java-browse"));
  commands = sent();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(std::get<bridge::SetJavaPath>(commands[0]).path, " /x y/java ");

  // Find keeps the saved path in the input until the answer: Enter meanwhile saves it again
  // rather than clearing it. Then nothing found empties it.
  java21.java_path = "/saved/java";
  publish({java21, java17});
  // The same input is filled from the republished instance, so the pointer taken earlier is still
  // good.
  EXPECT_EQ(path->text(), "/saved/java");
  ASSERT_TRUE(click("java-find"));
  EXPECT_EQ(by_id<QLabel>("java-status")->text(), "Resolving...");
  EXPECT_EQ(path->text(), "/saved/java");
  path->setFocus();
  QTest::keyClick(path, Qt::Key_Return);
  settle();
  commands = sent();
  ASSERT_EQ(commands.size(), 2u);
  // The order shows that the search was started first and that Enter during it saved the old path
  // instead of an empty one.
  EXPECT_EQ(std::get<bridge::ResolveJava>(commands[0]).handle, "a");
  EXPECT_EQ(std::get<bridge::SetJavaPath>(commands[1]).path, "/saved/java");
  // Plays the backend's answer to the search; nullopt means that no Java was found.
  entities.java_resolve.answer("a", std::nullopt);
  settle();
  EXPECT_EQ(by_id<QLabel>("java-status")->text(), "Java not found");
  EXPECT_TRUE(path->text().isEmpty());
  // A search that finds one shows it.
  ASSERT_TRUE(click("java-find"));
  entities.java_resolve.answer("a", "/found/bin/java");
  settle();
  EXPECT_EQ(path->text(), "/found/bin/java");
  // Drops what the second search sent, so the count for instance b starts at zero.
  sent();

  // Java 17: the second entry is G1GC.
  open("b");
  select(InstanceTab::JavaMemory);
  // The tab bar is the one taken for instance a: the page is reused and its entries are changed in
  // place.
  ASSERT_EQ(gc->count(), 3);
  ASSERT_TRUE(click("jvm-gc-tab-1"));
  commands = sent();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(std::get<bridge::SetGcPreset>(commands[0]).preset, utils::JvmGcPreset::G1gc);
  // Instance b sets no memory default of its own, so this is the value shown without one.
  EXPECT_EQ(page->memory_control().value_mb(), 4096u);
}

// A "No account" blocker turns the play button into one that adds an account, and the instance's
// provider decides which command it sends. The id follows the status: c is marked installed like
// the others, but being Available gives it "add-account-install-c".
TEST_F(InstancePageTest, HeaderAddAccountAddsOnlyTheProviderTheInstanceNames) {
  build();
  auto unnamed = instance("a", InstanceStatus::Installed{}, true);
  unnamed.launch_blocker = "No account";
  auto offline = instance("b", InstanceStatus::Installed{}, true);
  offline.launch_blocker = "No account";
  offline.auth_backend = utils::OfflineProviderConfig{};
  auto microsoft = instance("c", InstanceStatus::Available{}, true);
  microsoft.launch_blocker = "No account";
  microsoft.auth_backend = utils::MicrosoftProviderConfig{};
  publish({unnamed, offline, microsoft});

  // No provider named: nothing to add, not an offline account.
  open("a");
  ASSERT_TRUE(click("add-account-a"));
  EXPECT_TRUE(sent().empty());

  open("b");
  ASSERT_TRUE(click("add-account-b"));
  auto commands = sent();
  ASSERT_EQ(commands.size(), 1u);
  // No nickname was typed, so the fallback name is sent.
  EXPECT_EQ(std::get<bridge::AddOfflineAccount>(commands[0]).nickname, "Player");

  open("c");
  ASSERT_TRUE(click("add-account-install-c"));
  commands = sent();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<utils::MicrosoftProviderConfig>(
      std::get<bridge::AddAccount>(commands[0]).provider));
}

TEST(PickedPathText, KeepsWhiteSpaceAndReplacesWhatIsNotText) {
  EXPECT_EQ(picked_path_text(QString(" /opt/jdk 21/bin/java ")), " /opt/jdk 21/bin/java ");
  EXPECT_EQ(picked_path_text(QString::fromUtf8("/home/é/java")), "/home/é/java");
  // Half of a surrogate pair is valid in a QString but has no UTF-8 form, so it becomes U+FFFD,
  // the bytes EF BF BD.
  const QChar lone = QChar(0xd800);
  // The expected literal is split because "\xbdb" in one piece would be read as a single hex
  // escape that takes the "b" with it.
  EXPECT_EQ(picked_path_text(QString("/a") + lone + "b"),
            "/a\xef\xbf\xbd"
            "b");
}

// The override points at bob, whose provider is not the required one. His row is marked all the
// same, so the mark follows the override and not the requirement.
TEST_F(InstancePageTest, AccountRowsSelectOverrideAndClear) {
  build();
  const utils::TGProviderConfig required{"https://auth.example/one"};
  const utils::TGProviderConfig other{"https://auth.example/two"};
  const auto alice = account("0f8fad5b-d9cb-469f-a165-70867728950e", "alice", required);
  const auto bob = account("7c9e6679-7425-40de-944b-e07fc1f90ae7", "bob-x", other);
  auto view = instance("a", InstanceStatus::Installed{}, true);
  view.auth_backend = required;
  view.account_override = bob.key;
  publish_accounts({alice, bob});
  publish({view});
  open("a");
  select(InstanceTab::Account);

  const QString select_id = "select-account-0f8fad5b-d9cb-469f-a165-70867728950e-alice";
  const QString override_id = "override-account-7c9e6679-7425-40de-944b-e07fc1f90ae7-bob-x";
  EXPECT_EQ(by_id<component::IconButton>(override_id)->text(), "Selected");
  EXPECT_EQ(by_id<component::IconButton>(select_id)->text(), "Use");
  EXPECT_TRUE(by_id("clear-override")->isVisible());
  EXPECT_EQ(by_id<QLabel>("required-provider")->text(),
            "Required provider: Telegram (https://auth.example/one)");

  ASSERT_TRUE(click(override_id));  // marked: nothing
  ASSERT_TRUE(click(select_id));
  ASSERT_TRUE(click("clear-override"));
  auto commands = sent();
  // Three clicks, two commands. Choosing a row names an account, while clearing sends the override
  // command with no account in it.
  ASSERT_EQ(commands.size(), 2u);
  const auto& chosen = std::get<bridge::SelectAccount>(commands[0]);
  EXPECT_EQ(chosen.handle, "a");
  EXPECT_EQ(chosen.account, alice.key);
  EXPECT_EQ(std::get<bridge::SetAccountOverride>(commands[1]).account, std::nullopt);

  // Without a required provider and without accounts: only the hint and "Add offline".
  publish_accounts({});
  // The accounts are already empty at this point; dropping the requirement and the override as
  // well leaves the page with nothing to list.
  view.auth_backend.reset();
  view.account_override.reset();
  publish({view});
  EXPECT_TRUE(by_id("add-offline-account")->isVisible());
  // Blank text counts as no nickname, so "Player" is sent.
  main->offline_nickname_input()->setText("  ");
  ASSERT_TRUE(click("add-offline-account"));
  commands = sent();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(std::get<bridge::AddOfflineAccount>(commands[0]).nickname, "Player");
}

TEST_F(InstancePageTest, OptionalModSwitchesAskAndLockWhileBusy) {
  build();
  auto view = instance("a", InstanceStatus::Installed{}, true);
  view.optional_set_views = {{.id = "shaders", .display_name = "Shaders", .enabled = true},
                             {.id = "maps", .display_name = "Maps", .enabled = false}};
  publish({view});
  open("a");
  select(InstanceTab::OptionalMods);
  // Kept across the later publish, so the switch has to be updated in place and not replaced.
  auto* maps = by_id<component::Switch>("mod-set-a-maps");
  ASSERT_TRUE(click("mod-set-a-maps"));
  EXPECT_FALSE(maps->on());  // until the backend says so
  auto commands = sent();
  ASSERT_EQ(commands.size(), 1u);
  const auto& set = std::get<bridge::SetOptionalMods>(commands[0]);
  EXPECT_EQ(set.set_id, "maps");
  // Carries the wanted state, not the current one: the set is off, so the click asks for on.
  EXPECT_TRUE(set.enabled);
  EXPECT_FALSE(by_id("mods-lock-note")->isVisible());

  // A running game locks the switches, and the note that explains it appears with the lock.
  view.status = InstanceStatus::Running{};
  publish({view});
  EXPECT_FALSE(maps->isEnabled());
  EXPECT_TRUE(by_id("mods-lock-note")->isVisible());
}

TEST_F(InstancePageTest, LogsTabHostsOneLogViewUntilAnotherInstanceOpens) {
  build();
  publish({instance("a", InstanceStatus::Installed{}, true),
           instance("b", InstanceStatus::Installed{}, true)});
  open("a");
  select(InstanceTab::Logs);
  // qobject_cast gives null for a widget of another type, so the ASSERT checks both presence and
  // type.
  auto* first = qobject_cast<LogView*>(main->log_view());
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->parentWidget(), by_id("instance-logs"));
  // Built from the context's data directory and the folder name: "/data" and "folder-a" give this
  // path.
  EXPECT_EQ(first->launch_log_path(), std::filesystem::path("/data/logs/launch-folder-a.log"));

  select(InstanceTab::Overview);
  select(InstanceTab::Logs);
  // The same pointer shows that leaving the tab keeps the view, and with it what the user was
  // reading.
  EXPECT_EQ(main->log_view(), first);

  open("b");
  select(InstanceTab::Logs);
  auto* second = qobject_cast<LogView*>(main->log_view());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->launch_log_path(), std::filesystem::path("/data/logs/launch-folder-b.log"));
  // Counting works because the helpers run deferred deletes: the view of instance a is really
  // gone, so first must not be used from here on.
  EXPECT_EQ(main->findChildren<LogView*>().size(), 1);
}

// Produces images for people to look at. Beyond what the helpers check, it passes as long as the
// pages can be built and shown.
TEST_F(InstancePageTest, ScreenshotsOfEveryTab) {
  const testing::AppliedTheme theme;
  for (const auto language : {utils::Language::English, utils::Language::Russian}) {
    const LanguageScope scope(language);
    const std::string suffix = language == utils::Language::Russian ? "ru" : "en";
    build();
    const utils::MicrosoftProviderConfig microsoft;
    publish_accounts(
        {account("0f8fad5b-d9cb-469f-a165-70867728950e", "Steve", microsoft),
         account("7c9e6679-7425-40de-944b-e07fc1f90ae7", "Alex", utils::OfflineProviderConfig{})});
    auto view = instance("a", InstanceStatus::Installed{}, true);
    view.display_name = "Create: Above and Beyond";
    view.game_version = "1.20.1";
    view.loader = "Forge";
    view.required_java = "17";
    view.default_memory_mb = 6144;
    view.auth_backend = microsoft;
    view.launch_account_name = "Steve";
    view.launch_account_provider = microsoft;
    view.optional_set_views = {{.id = "shaders", .display_name = "Shaders", .enabled = true},
                               {.id = "minimap", .display_name = "Minimap"}};
    auto failed_create = instance("b", InstanceStatus::Failed{"no space left on device"}, false);
    failed_create.display_name = "My pack";
    failed_create.installed = false;
    publish({view, failed_create});
    open("a");
    // A copy, so the loop does not depend on the page while select() changes it.
    const std::vector<InstanceTab> tabs = page->visible_tabs();
    for (const InstanceTab tab : tabs) {
      select(tab);
      // The number in the name is the tab's enum value, not its position, so an image keeps its
      // name when another tab is hidden.
      testing::save_screenshot(
          window, QString::fromStdString("instance-page-tab" +
                                         std::to_string(static_cast<int>(tab)) + "-" + suffix));
    }
    open("b");
    testing::save_screenshot(window,
                             QString::fromStdString("instance-page-failed-create-" + suffix));
    // Ends this round's pages before the language scope closes and the next build() starts.
    delete main;
    main = nullptr;
  }
}

}  // namespace
}  // namespace tarvin::frontend
