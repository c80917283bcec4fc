/*
 * Drives an instance card the way the pages do: it hands the card a view, shows it, clicks its
 * controls and checks what comes out of its callbacks. A builder makes the view, and a recorder
 * stands behind the callbacks, so commands, opened pages, tabs, folders and delete requests can be
 * compared after a click. Widgets are looked up by object names, many of which carry the instance
 * handle. Several tests keep a widget pointer across updates, because the card has to change its
 * widgets in place instead of building new ones. The last test saves pictures of three cards in
 * two languages.
 */
#include "frontend/pages/instances/card.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <memory>

#include <gtest/gtest.h>

#include "frontend/component/applied_theme.hpp"
#include "frontend/component/elided_label.hpp"
#include "frontend/component/embedded_icons.hpp"
#include "frontend/component/icon_button.hpp"
#include "frontend/component/switch.hpp"
#include "frontend/entity/instances.hpp"
#include "frontend/pages/instances/card_mods.hpp"
#include "frontend/pages/instances/play_split_button.hpp"
#include "frontend/qt_app.hpp"
#include "frontend/shown_text.hpp"
#include "support/language_scope.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using Status = bridge::InstanceStatus;

using test::LanguageScope;

// Builds a fresh immutable stage list for each call: a finished step without byte counts, followed
// by a running one that carries the progress. Two calls with different amounts therefore look like
// two successive progress events.
bridge::TaskStages download(std::uint64_t current) {
  bridge::TaskEntry done;
  done.label = std::make_shared<const std::string>("Resolving");
  done.done = true;
  bridge::TaskEntry entry;
  entry.label = std::make_shared<const std::string>("Downloading");
  entry.current = current;
  // The total is 10 MiB (10 × 1024 × 1024), so a current value of 5'767'168, which is 5.5 MiB,
  // stands at 55%.
  entry.total = 10'485'760;
  entry.unit = bridge::TaskUnit::Bytes;
  return std::make_shared<const std::vector<bridge::TaskEntry>>(
      std::vector<bridge::TaskEntry>{done, entry});
}

// The folder counts as existing whatever the status is, and the folder name stays unset. A test
// that needs the folder's path has to fill in folder_name itself.
bridge::InstanceView view(std::string handle, std::string name, Status status) {
  bridge::InstanceView made;
  made.handle = std::move(handle);
  made.display_name = std::move(name);
  made.status = std::move(status);
  made.backend_url = utils::Url::parse("https://b1.example/").value();
  made.game_version = "1.20.1";
  made.loader = "Fabric";
  made.folder_exists = true;
  return made;
}

// The callbacks made by record() write here by reference, so an instance has to stay alive for as
// long as one of them can still run.
struct Recorded {
  std::vector<std::string> sent;
  std::vector<bridge::UiCommand> commands;
  std::vector<std::string> opened;
  std::vector<std::string> tabs;
  std::vector<std::filesystem::path> folders;
  std::vector<std::string> deletes;
  int add_account = 0;
};

CardActions record(Recorded& into) {
  CardActions actions;
  // The index is the position of the command's type in the variant, kept as text. Reordering the
  // variant's alternatives changes these strings, which is why the whole command is stored as well
  // for tests that read its fields.
  actions.send = [&into](const bridge::UiCommand& command) {
    into.sent.push_back(std::to_string(command.index()));
    into.commands.push_back(command);
  };
  // The tab is stored as its enum number after the handle, for example "h5 2", so expected values
  // depend on the order of InstanceTab.
  actions.open_tab = [&into](const std::string& handle, InstanceTab tab) {
    into.tabs.push_back(handle + " " + std::to_string(static_cast<int>(tab)));
  };
  actions.open_folder = [&into](const std::filesystem::path& folder) {
    into.folders.push_back(folder);
  };
  actions.delete_instance = [&into](const std::string& handle) { into.deletes.push_back(handle); };
  // The base of the folder paths: with folder name "pack-folder" the card is expected to open
  // /data/instances/pack-folder.
  actions.data_dir = "/data";
  // The provider passed along is ignored; a test can tell how often an account was asked for, but
  // not for which provider.
  actions.add_account = [&into](const std::optional<utils::AuthProviderConfig>&) {
    ++into.add_account;
  };
  actions.open_page = [&into](const std::string& handle) { into.opened.push_back(handle); };
  return actions;
}

template <class W>
W* child(QWidget& parent, const char* name) {
  // The search goes through nested children too and gives null when no widget has that name, so
  // callers assert on the result before relying on it.
  return parent.findChild<W*>(QString::fromUtf8(name));
}

TEST(InstanceCard, UpdatesInPlaceAndKeepsItsSize) {
  testing::AppliedTheme theme;
  LanguageScope english(utils::Language::English);
  Recorded recorded;
  InstanceCard card(record(recorded), nullptr);
  // A name of 200 wide letters would stretch a card that sized itself to its text; the fixed size
  // checked below shows that it does not.
  card.show_view(view("h1", std::string(200, 'W'), Status::Installing{download(5'767'168)}), {},
                 false);
  card.show();
  EXPECT_EQ(card.objectName(), "card-h1");
  EXPECT_EQ(card.size(), QSize(300, 212));
  auto* cancel = child<component::IconButton>(card, "cancel-h1");
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->text(), "Cancel");
  auto* line = card.findChild<QWidget*>("task-line");
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->isVisible());

  // A progress event refreshes the same widgets.
  card.show_view(view("h1", "Short", Status::Installing{download(10'000'000)}), {}, false);
  // Comparing pointers shows that the button is the same object after the update. A rebuilt button
  // would carry the same name but could lose a press or the focus halfway through.
  EXPECT_EQ(child<component::IconButton>(card, "cancel-h1"), cancel);
  EXPECT_EQ(card.size(), QSize(300, 212));

  // Installed: Play, no progress line, the mods row instead.
  bridge::InstanceView installed = view("h1", "Short", Status::Installed{});
  // One of the two sets is enabled, which is where the "1/2" in the mods button's text comes from.
  installed.optional_set_views = {{"a", "Shaders", true, false}, {"b", "Maps", false, false}};
  card.show_view(installed, {}, false);
  // The old cancel button now answers to the play name: one widget changes its object name and
  // text with the status, so a lookup by the former name must not be cached across updates.
  EXPECT_EQ(child<component::IconButton>(card, "play-h1"), cancel);
  EXPECT_EQ(cancel->text(), "Play");
  EXPECT_FALSE(line->isVisible());
  auto* trigger = child<component::IconButton>(card, "mods-trigger-h1");
  ASSERT_NE(trigger, nullptr);
  EXPECT_TRUE(trigger->isVisible());
  EXPECT_EQ(trigger->text(), "Mods 1/2");

  // Two compatible accounts add the "Play as" part; one takes it away again.
  card.show_view(installed, std::vector<bridge::AccountView>(2), false);
  auto* split = child<component::IconButton>(card, "play-split-h1");
  ASSERT_NE(split, nullptr);
  EXPECT_TRUE(split->isVisible());
  card.show_view(installed, std::vector<bridge::AccountView>(1), false);
  // The part is hidden and not destroyed, since its pointer is still read after the update that
  // took the second account away.
  EXPECT_FALSE(split->isVisible());
}

TEST(InstanceCard, PressesOnControlsNeverOpenThePage) {
  testing::AppliedTheme theme;
  LanguageScope english(utils::Language::English);
  Recorded recorded;
  InstanceCard card(record(recorded), nullptr);
  bridge::InstanceView installed = view("h2", "Vanilla+", Status::Installed{});
  installed.optional_set_views = {{"a", "Shaders", false, false}};
  card.show_view(installed, {}, false);
  card.show();
  // Lets the layout place the widgets first; the click positions below are worked out from their
  // real heights and widths.
  QApplication::processEvents();

  auto* play = child<component::IconButton>(card, "play-h2");
  QTest::mouseClick(play, Qt::LeftButton);
  // One entry, so the press was sent once and as that command alone.
  EXPECT_EQ(recorded.sent, std::vector<std::string>{"5"});  // Launch

  // Beside the play button, in the footer and the mods row: nothing opens.
  QWidget* footer = play->parentWidget();
  // One pixel from the left edge at half height lands on the footer itself, not on the button
  // inside it. A footer that let the press through would make the card open its page.
  QTest::mouseClick(footer, Qt::LeftButton, {}, QPoint(1, footer->height() / 2));
  auto* trigger = child<component::IconButton>(card, "mods-trigger-h2");
  QWidget* mods = trigger->parentWidget();
  QTest::mouseClick(mods, Qt::LeftButton, {}, QPoint(mods->width() - 2, mods->height() / 2));
  EXPECT_TRUE(recorded.opened.empty());

  // The title and the card's padding open it.
  QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(4, 4));
  // A single entry also proves that none of the earlier clicks was delivered late.
  EXPECT_EQ(recorded.opened, std::vector<std::string>{"h2"});
}

TEST(InstanceCard, AccountLineNamesTheAccountOrAsksForOne) {
  testing::AppliedTheme theme;
  Recorded recorded;
  InstanceCard card(record(recorded), nullptr);
  // Collects the texts of labels that would be seen if the card were shown. isVisibleTo is needed
  // because the card is still hidden during the first checks, when isVisible would be false for
  // its children.
  auto labels = [&card] {
    QStringList texts;
    for (const auto* label : card.findChildren<QLabel*>()) {
      if (label->isVisibleTo(&card)) texts << label->text();
    }
    return texts;
  };
  bridge::InstanceView named = view("h3", "Named", Status::Installed{});
  named.launch_account_name = "Steve";
  named.launch_account_provider = utils::MicrosoftProviderConfig{};
  // With an override assigned, the provider label is expected to carry the extra word after the
  // dot.
  named.account_override = utils::AccountKey{};
  // The card already exists when the language changes, so the Russian texts have to be set by
  // show_view and not just once in the constructor.
  LanguageScope russian(utils::Language::Russian);
  card.show_view(named, {}, false);
  EXPECT_TRUE(labels().contains("Steve"));
  EXPECT_TRUE(labels().contains("Microsoft · замена"));

  // The account name is still set here, so this checks that a blocker wins over the name: the card
  // asks for an account and drops "Steve".
  named.launch_blocker = "no account";
  card.show_view(named, {}, false);
  EXPECT_TRUE(labels().contains("Добавить аккаунт"));
  EXPECT_FALSE(labels().contains("Steve"));
  auto* add = child<component::IconButton>(card, "add-account-h3");
  ASSERT_NE(add, nullptr);
  card.show();
  QTest::mouseClick(add, Qt::LeftButton);
  EXPECT_EQ(recorded.add_account, 1);
  EXPECT_TRUE(recorded.sent.empty());

  // The same view with the last argument flipped to true: that flag alone removes the request for
  // an account, and the card keeps its size.
  card.show_view(named, {}, true);
  EXPECT_FALSE(labels().contains("Добавить аккаунт"));
  EXPECT_EQ(card.size(), QSize(300, 212));
}

TEST(InstanceCard, LaunchAfterInstallAsksForTheNegationOfWhatItShows) {
  testing::AppliedTheme theme;
  LanguageScope english(utils::Language::English);
  Recorded recorded;
  InstanceCard card(record(recorded), nullptr);
  // No launch intent is set on this view, so the switch exists but must stay hidden until the next
  // update brings one.
  bridge::InstanceView installing = view("h4", "Pack", Status::Installing{download(1)});
  card.show_view(installing, {}, false);
  card.show();
  auto* toggle = child<component::Switch>(card, "launch-after-install-h4");
  ASSERT_NE(toggle, nullptr);
  EXPECT_FALSE(toggle->isVisible());  // the backend holds no intent

  installing.launch_after_install = true;
  card.show_view(installing, {}, false);
  EXPECT_TRUE(toggle->isVisible());
  EXPECT_TRUE(toggle->on());
  // Two clicks before the backend answers ask for the same value twice.
  QTest::mouseClick(toggle, Qt::LeftButton);
  QTest::mouseClick(toggle, Qt::LeftButton);
  // A click sends a request and leaves the switch alone; its position follows the view. If it
  // flipped by itself, the second click would have asked for true instead of false.
  EXPECT_TRUE(toggle->on());
  ASSERT_EQ(recorded.commands.size(), 2u);
  for (const auto& command : recorded.commands) {
    // std::get throws when the command is of another type, so a wrong command fails the test as
    // surely as a wrong field.
    const auto& sent = std::get<bridge::SetLaunchAfterInstall>(command);
    EXPECT_EQ(sent.handle, "h4");
    EXPECT_FALSE(sent.enabled);
  }
  EXPECT_TRUE(recorded.opened.empty());

  // No running entry: no switch, whatever the intent says.
  installing.status = Status::Installed{};
  // The intent is still true in this view; the changed status alone has to hide the switch.
  card.show_view(installing, {}, false);
  EXPECT_FALSE(toggle->isVisible());
}

TEST(InstanceCard, MenuItemsActOnTheHandleAndTheCheckedFolder) {
  testing::AppliedTheme theme;
  LanguageScope english(utils::Language::English);
  Recorded recorded;
  InstanceCard card(record(recorded), nullptr);
  bridge::InstanceView installed = view("h5", "Display name", Status::Installed{});
  installed.folder_name = "pack-folder";
  card.show_view(installed, {}, false);
  card.show();
  QTest::mouseClick(child<component::IconButton>(card, "more-h5"), Qt::LeftButton);
  QMenu* menu = card.menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  // Looks the item up anew on each call, because the menu is rebuilt when it opens and a kept
  // QAction pointer could belong to an earlier build. It compares the text as shown, so "Java &
  // memory" is found under its readable name.
  auto action = [menu](const QString& text) -> QAction* {
    for (QAction* item : menu->actions()) {
      if (testing::shown_text(item->text()) == text) return item;
    }
    return nullptr;
  };
  QStringList texts;
  for (QAction* item : menu->actions()) {
    texts << (item->isSeparator() ? "-" : testing::shown_text(item->text()));
    // An unescaped "&" in a menu text makes Qt treat the next character as a shortcut, which would
    // swallow the sign.
    EXPECT_FALSE(testing::marks_a_shortcut(item->text())) << item->text().toStdString();
  }
  // "Java & memory" shows its "&" rather than underlining the space after it.
  EXPECT_EQ(texts, QStringList({"Java & memory", "Logs", "Open instance folder", "-", "Delete"}));
  // trigger() runs an item without closing the menu, so several can be run in one opening and the
  // menu has to be hidden by hand afterwards.
  action("Java & memory")->trigger();
  action("Logs")->trigger();
  action("Open instance folder")->trigger();
  action("Delete")->trigger();
  EXPECT_EQ(recorded.tabs, (std::vector<std::string>{"h5 2", "h5 4"}));
  EXPECT_EQ(recorded.folders, std::vector<std::filesystem::path>{"/data/instances/pack-folder"});
  EXPECT_EQ(recorded.deletes, std::vector<std::string>{"h5"});
  // Deleting goes through its own callback and sends no command from the card, which leaves room
  // for a question to the user first.
  EXPECT_TRUE(recorded.sent.empty());
  EXPECT_TRUE(recorded.opened.empty());
  menu->hide();

  // A running instance cannot be deleted; the menu is built again when it opens.
  installed.status = Status::Running{};
  card.show_view(installed, {}, false);
  card.open_menu();
  // Running blocks deletion but not a look into the folder, so the two items are enabled by
  // separate conditions.
  EXPECT_TRUE(action("Open instance folder")->isEnabled());
  EXPECT_FALSE(action("Delete")->isEnabled());
  menu->hide();
  // A folder name that leaves the instances folder can be neither opened nor deleted.
  installed.status = Status::Installed{};
  // Joined to /data/instances, this name climbs two levels and ends at /home, outside the
  // instances folder.
  installed.folder_name = "../../home";
  card.show_view(installed, {}, false);
  card.open_menu();
  EXPECT_FALSE(action("Open instance folder")->isEnabled());
  EXPECT_FALSE(action("Delete")->isEnabled());
  menu->hide();
}

TEST(InstanceCard, PlayAsListsNamesAsWritten) {
  testing::AppliedTheme theme;
  LanguageScope english(utils::Language::English);
  Recorded recorded;
  InstanceCard card(record(recorded), nullptr);
  bridge::InstanceView installed = view("h6", "Pack", Status::Installed{});
  // Two accounts are what brings up the "Play as" button that is clicked below.
  std::vector<bridge::AccountView> accounts(2);
  accounts[0].key.username = accounts[0].user_info.username = "Tom&Jerry";
  accounts[0].provider = utils::OfflineProviderConfig{};
  // Shown without escaping, this name would come out as "R&D", because Qt reads a double "&" as
  // one literal sign.
  accounts[1].key.username = accounts[1].user_info.username = "R&&D";
  accounts[1].provider = utils::OfflineProviderConfig{};
  card.show_view(installed, accounts, false);
  card.show();
  QTest::mouseClick(child<component::IconButton>(card, "play-split-h6"), Qt::LeftButton);
  // Plain widgets without a meta-object of their own: found by their class, not by findChild.
  PlaySplitButton* play = nullptr;
  for (QWidget* widget : card.findChildren<QWidget*>()) {
    if (auto* found = dynamic_cast<PlaySplitButton*>(widget)) play = found;
  }
  ASSERT_NE(play, nullptr);
  QMenu* menu = play->menu();
  ASSERT_NE(menu, nullptr);
  QStringList texts;
  for (QAction* item : menu->actions()) {
    texts << testing::shown_text(item->text());
    EXPECT_FALSE(testing::marks_a_shortcut(item->text())) << item->text().toStdString();
  }
  EXPECT_EQ(texts, QStringList({"Play as", "Tom&Jerry \u00b7 Offline", "R&&D \u00b7 Offline"}));
  // Item 0 is the "Play as" heading, so the first account sits at index 1.
  menu->actions()[1]->trigger();
  ASSERT_EQ(recorded.commands.size(), 1u);
  // The command has to carry the raw name. Taking it back from the menu text would bring the
  // escaping and the provider suffix along.
  EXPECT_EQ(std::get<bridge::Launch>(recorded.commands[0]).account->username, "Tom&Jerry");
  menu->hide();
}

TEST(InstanceCard, ModsPopoverReadsTheLiveListAndSurvivesUpdates) {
  testing::AppliedTheme theme;
  LanguageScope english(utils::Language::English);
  InstanceEntries entries;
  Recorded recorded;
  CardActions actions = record(recorded);
  // The card keeps a plain pointer to the list, so the list is declared before the card and
  // destroyed after it.
  actions.instances = &entries;
  InstanceCard card(std::move(actions), nullptr);
  bridge::InstanceView installed = view("h6", "Pack", Status::Installed{});
  installed.optional_set_views = {{"shaders", "Shaders", false, false},
                                  {"maps", std::string(120, 'M'), true, false}};
  // Replaces the whole list with a new one that holds a single copy of the view; changing the
  // local view has no effect until it is published.
  auto publish = [&entries](const bridge::InstanceView& shown) {
    entries.replace(std::make_shared<const std::vector<bridge::InstanceView>>(1, shown));
  };
  publish(installed);
  card.show_view(installed, {}, false);
  card.show();
  QTest::mouseClick(child<component::IconButton>(card, "mods-trigger-h6"), Qt::LeftButton);
  ModsPopover* popover = card.mods_popover();
  ASSERT_NE(popover, nullptr);
  EXPECT_TRUE(popover->isVisible());
  EXPECT_EQ(popover->objectName(), "mods-h6");
  EXPECT_EQ(popover->width(), ModsPopover::kWidth + 24);
  auto* shaders = popover->findChild<component::Switch*>("mod-set-h6-shaders");
  auto* maps = popover->findChild<component::Switch*>("mod-set-h6-maps");
  ASSERT_NE(shaders, nullptr);
  ASSERT_NE(maps, nullptr);
  EXPECT_FALSE(shaders->on());
  EXPECT_TRUE(maps->on());
  // A long name is cut; its switch stays whole inside the popover.
  EXPECT_LE(maps->mapTo(popover, QPoint(maps->width(), 0)).x(), popover->width());

  QTest::mouseClick(shaders, Qt::LeftButton);
  EXPECT_FALSE(shaders->on());  // until the backend republishes
  ASSERT_EQ(recorded.commands.size(), 1u);
  const auto& sent = std::get<bridge::SetOptionalMods>(recorded.commands[0]);
  EXPECT_EQ(sent.handle, "h6");
  EXPECT_EQ(sent.set_id, "shaders");
  EXPECT_TRUE(sent.enabled);

  // The republished list reaches the open popover, not the card's copy: same widgets, new state.
  installed.optional_set_views[0].enabled = true;
  // Both changes travel through the list alone: show_view is not called before the checks, so what
  // the popover shows must come from the published entries.
  installed.status = Status::Running{};
  publish(installed);
  EXPECT_TRUE(popover->isVisible());
  // The same switch object with a new state; rebuilding the rows would pull a widget away from
  // under the pointer.
  EXPECT_EQ(popover->findChild<component::Switch*>("mod-set-h6-shaders"), shaders);
  EXPECT_TRUE(shaders->on());
  // The set is on but can no longer be changed, since the instance is now running.
  EXPECT_FALSE(shaders->isEnabled());
  auto* note = popover->findChild<QLabel*>("mods-popover-note");
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(note->text(), "Stop the game or install to change mods.");
  // Refreshing the card behind an open popover must not close it.
  card.show_view(installed, {}, false);
  EXPECT_TRUE(popover->isVisible());
  popover->hide();
}

TEST(InstanceCard, Screenshots) {
  testing::AppliedTheme theme;
  testing::use_embedded_icons();
  for (const auto language : {utils::Language::English, utils::Language::Russian}) {
    LanguageScope scope(language);
    QWidget host;
    host.setObjectName("launcher-root");
    auto* row = new QHBoxLayout(&host);
    row->setSpacing(16);
    Recorded recorded;
    bridge::InstanceView installing =
        view("h1", "Survival with friends", Status::Installing{download(5'767'168)});
    installing.launch_after_install = true;
    bridge::InstanceView running = view("h2", "Create: Above and Beyond", Status::Running{});
    running.launch_account_name = "Steve";
    running.launch_account_provider = utils::MicrosoftProviderConfig{};
    running.optional_set_views = {{"a", "Shaders", true, false},
                                  {"b", "Minimap", true, false},
                                  {"c", "Voice chat", false, false}};
    bridge::InstanceView blocked = view("h3", "Hardcore", Status::Outdated{});
    blocked.launch_blocker = "no account";
    blocked.auth_backend = utils::TGProviderConfig{"https://auth.example/"};
    // Clears the version and loader set by the builder, so the picture also covers a card without
    // them.
    blocked.game_version.reset();
    blocked.loader.reset();
    const std::vector<bridge::AccountView> accounts(2);
    for (const auto& shown : {installing, running, blocked}) {
      // The host is the parent and deletes the cards at the end of each language's round.
      auto* card = new InstanceCard(record(recorded), &host);
      card->show_view(shown, accounts, false);
      row->addWidget(card);
    }
    host.show();
    QApplication::processEvents();
    const QString path = testing::save_screenshot(
        host, language == utils::Language::English ? "instance_cards_en" : "instance_cards_ru");
    // Loads the saved file again, so a picture that was not written fails the test. Its content is
    // not compared with anything.
    EXPECT_FALSE(QImage(path).isNull());
  }
}

}  // namespace
}  // namespace tarvin::frontend
