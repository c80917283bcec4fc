/*
 * Checks the settings page in two ways: the plain functions that build save requests, and the real
 * page in a window, driven by mouse clicks. A click puts a command into the harness's channel, and
 * the tests drain that channel to see what was asked for. The page itself must not change until
 * new settings are published through the entity, so the tests play the backend by calling
 * `publish` between clicks. Folder opening goes to a recorder in place of the desktop, which can
 * be told to fail.
 */
#include "frontend/pages/settings_page.hpp"

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <variant>

#include <gtest/gtest.h>

#include "frontend/component/icon_button.hpp"
#include "frontend/component/key_caps.hpp"
#include "frontend/component/page_blocks.hpp"
#include "frontend/component/switch.hpp"
#include "frontend/component/tab_bar.hpp"
#include "frontend/pages/page_harness.hpp"

namespace tarvin::frontend {
namespace {

using testing::find;
using testing::PageHarness;
using testing::visible_labels_with;

// The path is noted before the failure is decided, so a refused attempt is listed as well.
class RecordingFolders final : public utils::platform::PathOpener {
 public:
  std::expected<void, utils::IoError> open_path(const std::filesystem::path& path) override {
    opened.push_back(path);
    if (fail)
      return std::unexpected(utils::IoError::custom(utils::IoError::Kind::NotFound, "no opener"));
    return {};
  }
  std::vector<std::filesystem::path> opened;
  bool fail = false;
};

// A save request carries all three settings, so a change to one must repeat the other two as they
// are drawn. From {ru, false, true}, switching the first flag on gives {ru, true, true}.
TEST(SettingsRules, LanguageTabAndRequestsCarryTheOtherValuesAsDrawn) {
  struct Tab {
    const char* language;
    int tab;
  };
  // Only the exact code "ru" selects tab 1. Another case, a region suffix or an unknown code falls
  // back to tab 0.
  for (const Tab& t : {Tab{"ru", 1}, Tab{"en", 0}, Tab{"", 0}, Tab{"RU", 0}, Tab{"ru-RU", 0}}) {
    SCOPED_TRACE(t.language);
    EXPECT_EQ(selected_language_tab(t.language), t.tab);
  }
  // The two flags differ, so a request that swapped them would be noticed.
  const bridge::LauncherSettingsView drawn{
      .language = "ru", .hide_window_after_launch = false, .hide_usernames_in_cards = true};
  auto same = [](const bridge::SaveLauncherSettings& a, const bridge::SaveLauncherSettings& b) {
    return a.language == b.language && a.hide_window_after_launch == b.hide_window_after_launch &&
           a.hide_usernames_in_cards == b.hide_usernames_in_cards;
  };
  EXPECT_TRUE(same(hide_after_launch_request(drawn, true), {"ru", true, true}));
  EXPECT_TRUE(same(hide_usernames_request(drawn, false), {"ru", false, false}));
  EXPECT_TRUE(same(*language_request(drawn, 0), {"en", false, true}));
  // Choosing the language already drawn still makes a request; only an index outside the two tabs
  // makes none.
  EXPECT_TRUE(same(*language_request(drawn, 1), {"ru", false, true}));
  EXPECT_FALSE(language_request(drawn, 2));
  EXPECT_FALSE(language_request(drawn, -1));
}

struct SettingsPageTest : ::testing::Test {
  PageHarness harness;
  std::shared_ptr<RecordingFolders> folders = std::make_shared<RecordingFolders>();
  // The order of these members matters: `with_folders` needs the harness and the recorder to
  // exist, and puts the recorder into the context before the page's constructor sees it. The page
  // is a child of the window, which deletes it.
  SettingsPage* page = new SettingsPage(with_folders(), harness.window.get());

  const LauncherContext& with_folders() {
    harness.context.openers.paths = folders;
    return harness.context;
  }

  SettingsPageTest() {
    auto* layout = new QVBoxLayout(harness.window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    harness.window->show();
  }
  QWidget* root() { return harness.window.get(); }
  // The language code goes first, because replacing the settings is what makes the page redraw,
  // and it must find the new language by then. Fields the caller leaves out take their defaults.
  void publish(bridge::LauncherSettingsView settings) {
    utils::set_language_code(settings.language);
    harness.entities->settings.replace(std::move(settings));
  }
  // Empties the channel, so each call returns only what was sent since the last one. Any other
  // kind of command makes `std::get` throw and the test fail.
  std::vector<bridge::SaveLauncherSettings> saved() {
    std::vector<bridge::SaveLauncherSettings> requests;
    for (auto& command : harness.sent()) {
      requests.push_back(std::get<bridge::SaveLauncherSettings>(command));
    }
    return requests;
  }
};

TEST_F(SettingsPageTest, SwitchesAskAndShowOnlyWhatTheBackendPublishes) {
  publish({.language = "ru", .hide_window_after_launch = false, .hide_usernames_in_cards = true});
  auto* hide = find<component::Switch>(root(), "hide-after-launch");
  auto* usernames = find<component::Switch>(root(), "hide-usernames");
  EXPECT_FALSE(hide->on());
  EXPECT_TRUE(usernames->on());

  QTest::mouseClick(hide, Qt::LeftButton);
  auto requests = saved();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].language, "ru");
  EXPECT_TRUE(requests[0].hide_window_after_launch);
  EXPECT_TRUE(requests[0].hide_usernames_in_cards);
  EXPECT_FALSE(hide->on());  // not before the backend answers

  // Plays the backend's answer. The next click must build its request from these settings, so it
  // carries the first flag as true and not the value the page began with.
  publish({.language = "ru", .hide_window_after_launch = true, .hide_usernames_in_cards = true});
  EXPECT_TRUE(hide->on());
  QTest::mouseClick(usernames, Qt::LeftButton);
  requests = saved();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].hide_window_after_launch);
  EXPECT_FALSE(requests[0].hide_usernames_in_cards);
  EXPECT_TRUE(usernames->on());
}

TEST_F(SettingsPageTest, LanguageTabsSendTheirCodeAndFollowTheSettings) {
  auto* bar = find<component::SegmentedTabBar>(root(), "language");
  // Nothing has been published yet, so this is the tab for the entity's initial settings.
  EXPECT_EQ(bar->selected(), 0);
  QTest::mouseClick(bar->tab(1), Qt::LeftButton);
  auto requests = saved();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].language, "ru");
  // The click alone does not move the selection; it moves after the publish below.
  EXPECT_EQ(bar->selected(), 0);
  EXPECT_EQ(visible_labels_with(root(), "Settings"), 2);  // the header and the shortcut

  publish({.language = "ru"});
  EXPECT_EQ(bar->selected(), 1);
  // The tabs name each language in that language, so "English" stays as it is on the Russian page.
  EXPECT_EQ(bar->tab(0)->text(), "English");
  EXPECT_EQ(bar->tab(1)->text(), "Русский");
  for (const char* text :
       {"Настройки", "Общие", "Скрывать лаунчер после запуска",
        "Сворачивать окно лаунчера при запуске Minecraft.", "Скрывать имена в карточках", "Язык",
        "Хранилище", "Открыть папку лаунчера", "Удалить все данные лаунчера", "Сочетания клавиш",
        "Палитра команд", "Обновить"}) {
    SCOPED_TRACE(text);
    // At least one, because a text may appear twice, as the page's title does in the header and
    // among the shortcuts.
    EXPECT_GE(visible_labels_with(root(), QString::fromUtf8(text)), 1);
  }
  EXPECT_EQ(find<component::IconButton>(root(), "open-launcher-directory")->text(), "Открыть");
  EXPECT_EQ(find<component::IconButton>(root(), "delete-all-launcher-data")->text(), "Удалить");
  EXPECT_EQ(visible_labels_with(root(), "Tarvin Launcher v0.2.0"), 1);

  QTest::mouseClick(bar->tab(0), Qt::LeftButton);
  requests = saved();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].language, "en");
}

TEST_F(SettingsPageTest, DeleteAllOnlyFromItsConfirmation) {
  auto* remove = find<component::IconButton>(root(), "delete-all-launcher-data");
  EXPECT_EQ(remove->variant(), component::ButtonVariant::Danger);
  QTest::mouseClick(remove, Qt::LeftButton);
  EXPECT_TRUE(harness.sent().empty());
  EXPECT_EQ(visible_labels_with(root(), "Delete all launcher data"), 2);  // the row and the title
  QTest::mouseClick(find<component::IconButton>(root(), "confirm-dialog-cancel"), Qt::LeftButton);
  EXPECT_TRUE(harness.sent().empty());
  // The cancelled dialog is deleted by a queued event. Without running it, the old dialog's
  // buttons could still be found beside the new one's, and `find` accepts exactly one.
  testing::process_events();

  QTest::mouseClick(remove, Qt::LeftButton);
  auto* confirm = find<component::IconButton>(root(), "confirm-dialog-confirm");
  EXPECT_EQ(confirm->text(), "Delete");
  EXPECT_EQ(confirm->variant(), component::ButtonVariant::Danger);
  QTest::mouseClick(confirm, Qt::LeftButton);
  auto sent = harness.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<bridge::DeleteAllLauncherData>(sent[0]));
}

TEST_F(SettingsPageTest, OpeningTheFolderReportsOnlyAFailure) {
  auto* open = find<component::IconButton>(root(), "open-launcher-directory");
  QTest::mouseClick(open, Qt::LeftButton);
  // One click opens the data directory once, and success leaves no notification.
  EXPECT_EQ(folders->opened, (std::vector<std::filesystem::path>{harness.context.data_dir}));
  EXPECT_TRUE(harness.entities->notifications.notifications().empty());

  folders->fail = true;
  QTest::mouseClick(open, Qt::LeftButton);
  const auto& toasts = harness.entities->notifications.notifications();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].kind, NotificationKind::Error);
  // `rfind` with position 0 can match only at the start, so this is a prefix test. The next check
  // wants a reason after the prefix.
  EXPECT_EQ(toasts[0].text.rfind("Failed to open launcher directory: ", 0), 0u) << toasts[0].text;
  EXPECT_GT(toasts[0].text.size(), std::string("Failed to open launcher directory: ").size());
}

TEST_F(SettingsPageTest, ShortcutsFooterAndScrolling) {
  // In their order on screen.
  std::vector<std::pair<int, QStringList>> placed;
  for (auto* keys : root()->findChildren<component::KeyCaps*>()) {
    placed.emplace_back(keys->mapTo(root(), QPoint()).y(), keys->caps());
  }
  // `findChildren` follows the object tree, not the screen, so the key caps are sorted by their
  // height in the window before they are compared.
  std::sort(placed.begin(), placed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0].second, (QStringList{"Ctrl", "K"}));
  EXPECT_EQ(placed[1].second, (QStringList{"Ctrl", "R"}));
  EXPECT_EQ(placed[2].second, (QStringList{"Ctrl", ","}));
  EXPECT_EQ(visible_labels_with(root(), "Tarvin Launcher v0.2.0"), 1);

  auto* body = root()->findChild<QScrollArea*>();
  ASSERT_TRUE(body);
  // At a height of 300 the body has to scroll down but never sideways; at 2000 everything fits and
  // the scroll range is zero.
  harness.window->resize(900, 300);
  testing::process_events();
  EXPECT_GT(body->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(body->horizontalScrollBar()->maximum(), 0);
  harness.window->resize(900, 2000);
  testing::process_events();
  EXPECT_EQ(body->verticalScrollBar()->maximum(), 0);
}

}  // namespace
}  // namespace tarvin::frontend
