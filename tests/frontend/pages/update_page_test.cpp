/*
 * Checks how the state of an update becomes a screen, first as data and then as widgets.
 * `update_screen` turns a state, and the reason a backend is gone if there is one, into text,
 * progress, button and sizes, and tables of rows check it in both languages. The widget tests then
 * report states to the update entity and read what the page shows, taking commands from the other
 * end of a bridge. Translation depends on a language shared by the whole process, so it has to be
 * set before a text is made.
 */
#include "frontend/pages/update_page.hpp"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "frontend/component/applied_theme.hpp"
#include "frontend/qt_app.hpp"
#include "support/language_scope.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using State = bridge::UpdateState;

using test::LanguageScope;

// Each row is drawn in both languages; the fraction, sizes, button and column measures must not
// depend on the language.
TEST(FrontendUpdatePage, ScreenForEachState) {
  struct Row {
    State state;
    const char* en;
    const char* ru;
    float fraction;
    const char* sizes;  // nullptr: no progress block
    bool proceed;
  };
  // Sizes are in units of 1048576 bytes with one decimal: 1572864 bytes is 1.5, 10485760 is 10.0,
  // and their ratio is 0.15. The fraction stays between 0 and 1 even when the total is zero or too
  // small, while the text keeps the real numbers. Braces in a failure message must come out
  // unchanged and not act as a placeholder.
  const Row rows[] = {
      {State::Checking{}, "Checking for updates...", "Проверка обновлений...", 0, nullptr, false},
      {State::Downloading{1572864, 10485760}, "Downloading update...", "Загрузка обновления...",
       0.15f, "1.5 / 10.0 MB", false},
      // No announced size: an empty bar and a total of 0.0.
      {State::Downloading{3145728, 0}, "Downloading update...", "Загрузка обновления...", 0,
       "3.0 / 0.0 MB", false},
      // More than announced: a full bar, both real sizes.
      {State::Downloading{2097152, 1048576}, "Downloading update...", "Загрузка обновления...", 1,
       "2.0 / 1.0 MB", false},
      // 2^20 - 1 bytes rounds up; 52428 bytes is 0.04999... MB.
      {State::Downloading{1048575, 52428}, "Downloading update...", "Загрузка обновления...", 1,
       "1.0 / 0.0 MB", false},
      {State::Applying{}, "Applying update...", "Применение обновления...", 0, nullptr, false},
      {State::Failed{false, "signature: bad {} key"}, "Update failed: signature: bad {} key",
       "Ошибка обновления: signature: bad {} key", 0, nullptr, true},
      {State::Failed{true, "connect refused"},
       "Cannot reach the update server. Check your network connection.",
       "Не удаётся подключиться к серверу обновлений. Проверьте сетевое соединение.", 0, nullptr,
       true},
      {State::ReadOnlyFilesystem{}, "Cannot update: the launcher is on a read-only filesystem.",
       "Невозможно обновить: файловая система только для чтения.", 0, nullptr, true},
  };
  for (const Row& row : rows) {
    for (const auto language : {utils::Language::English, utils::Language::Russian}) {
      // `update_screen` has no language argument, so the language must be in force before the
      // call.
      LanguageScope scope(language);
      const auto screen = update_screen(row.state);
      // An assertion, because the lines below dereference the result.
      ASSERT_TRUE(screen);
      EXPECT_EQ(screen->text, language == utils::Language::English ? row.en : row.ru);
      EXPECT_EQ(screen->progress, row.sizes != nullptr);
      EXPECT_FLOAT_EQ(screen->fraction, row.fraction) << row.en;
      EXPECT_EQ(screen->sizes, row.sizes ? row.sizes : "");
      EXPECT_EQ(screen->proceed, row.proceed);
      // The columns that hold a bar or a button are 340 px wide with a 1 rem gap for a button.
      const bool wide = row.sizes != nullptr || row.proceed;
      EXPECT_EQ(screen->width_px, wide ? std::optional<int>(340) : std::nullopt) << row.en;
      // Thus Checking has no fixed width and a gap of 0.75, Downloading is 340 wide with the same
      // gap, and Failed is 340 wide with a gap of 1.
      EXPECT_EQ(screen->gap_rem, row.proceed ? 1.0f : 0.75f);
    }
  }
  // These three cases have no screen at all, which differs from a screen without a bar or a
  // button.
  EXPECT_FALSE(update_screen(std::nullopt));
  EXPECT_FALSE(update_screen(State::Idle{}));
  EXPECT_FALSE(update_screen(State::UpToDate{}));
}

// A backend that is gone is said whatever the update's state, with no way on.
TEST(FrontendUpdatePage, AGoneBackendIsSaidInsteadOfTheUpdate) {
  struct Row {
    std::optional<State> state;
    std::string gone;
    const char* en;
    const char* ru;
  };
  // The last two rows have no status and an idle one, which give no screen by themselves; the gone
  // backend gives them one. An error text is quoted as it came, braces included, and is not
  // translated.
  const Row rows[] = {
      {State::Checking{}, "", "Launcher backend stopped. Restart the launcher.",
       "Бэкенд лаунчера остановился. Перезапустите лаунчер."},
      {std::nullopt, "failed to write JSON file to disk: Is a directory (os error 21)",
       "Launcher backend stopped with an error: failed to write JSON file to disk: Is a "
       "directory (os error 21)",
       "Бэкенд лаунчера остановился с ошибкой: failed to write JSON file to disk: Is a directory "
       "(os error 21)"},
      {State::Idle{}, "bad {} text", "Launcher backend stopped with an error: bad {} text",
       "Бэкенд лаунчера остановился с ошибкой: bad {} text"},
  };
  for (const Row& row : rows) {
    for (const auto language : {utils::Language::English, utils::Language::Russian}) {
      LanguageScope scope(language);
      const auto screen = update_screen(row.state, row.gone);
      ASSERT_TRUE(screen);
      EXPECT_EQ(screen->text, language == utils::Language::English ? row.en : row.ru);
      EXPECT_FALSE(screen->progress);
      EXPECT_FALSE(screen->proceed);
      // The column is 340 wide here although it holds neither a bar nor a button, unlike Checking
      // above.
      EXPECT_EQ(screen->width_px, std::optional<int>(340));
    }
  }
}

// Runs the real page on real entities and a real command channel, with the test holding the
// backend's end.
class FrontendUpdatePageWidget : public ::testing::Test {
 protected:
  // Looked up by object name on each call, so renaming the widgets in the page breaks these
  // helpers.
  QPushButton* proceed() { return page.findChild<QPushButton*>("update-proceed"); }
  QString status() { return page.findChild<QLabel*>("update-status")->text(); }

  // The application, in the launcher's look, exists before any widget of the fixture.
  testing::AppliedTheme theme;
  // Each member from here on may use the ones above it: the context takes the entities and the
  // command sender, and the page takes the context. Destruction runs in reverse, so the page goes
  // before the things it watches.
  UiEntities entities;
  bridge::Bridge bridge = bridge::make_bridge();
  LauncherContext context{"/data", entities, bridge.frontend.commands};
  UpdatePage page{context};
};

TEST_F(FrontendUpdatePageWidget, FollowsTheEntityAndSendsProceedOnEveryClick) {
  LanguageScope english(utils::Language::English);
  page.resize(900, 600);
  page.show();
  // Nothing has been reported yet, so this is the state the entity starts in.
  EXPECT_EQ(status(), "Checking for updates...");
  EXPECT_FALSE(proceed()->isVisible());

  // No events are run between a report and the checks after it, so the page has to update within
  // the call.
  entities.update.report(State::Downloading{1572864, 10485760});
  auto* bar = page.findChild<UpdateProgressBar*>("update-progress");
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_FLOAT_EQ(bar->fraction(), 0.15f);
  EXPECT_EQ(page.findChild<QLabel*>("update-sizes")->text(), "1.5 / 10.0 MB");
  EXPECT_EQ(page.findChild<QWidget*>("update-column")->width(), 340);

  entities.update.report(State::Failed{false, "HTTP status 500"});
  EXPECT_EQ(status(), "Update failed: HTTP status 500");
  // The same bar object is checked as before: it is hidden when the state changes, not destroyed,
  // and the pointer stays valid.
  EXPECT_FALSE(bar->isVisible());
  ASSERT_TRUE(proceed()->isVisible());
  EXPECT_EQ(proceed()->text(), "Proceed to launcher");
  QTest::mouseClick(proceed(), Qt::LeftButton);
  QTest::mouseClick(proceed(), Qt::LeftButton);
  // Two clicks must give two commands and no third. The page neither drops the repeated click nor
  // disables its button after the first.
  for (int i = 0; i < 2; ++i) {
    auto command = bridge.backend.commands.try_recv();
    ASSERT_TRUE(command);
    EXPECT_TRUE(std::holds_alternative<bridge::ProceedFromUpdate>(*command));
  }
  EXPECT_FALSE(bridge.backend.commands.try_recv());
  // The page stays until the backend's answer clears the status.
  EXPECT_TRUE(proceed()->isVisible());

  // A language switch redraws the texts.
  utils::set_language(utils::Language::Russian);
  // Changing the language alone redraws nothing; replacing the settings tells the page to do it.
  // The failure stays the current state and only its texts change.
  entities.settings.replace({"ru", false, false});
  EXPECT_EQ(status(), "Ошибка обновления: HTTP status 500");
  EXPECT_EQ(proceed()->text(), "Перейти к лаунчеру");

  // Nothing listens any more: the click is dropped.
  bridge.backend.commands = {};
  QTest::mouseClick(proceed(), Qt::LeftButton);
  // Idle has no screen, so the whole column is hidden. This also shows that the page still follows
  // the entity after a click that had no receiver.
  entities.update.report(State::Idle{});
  EXPECT_FALSE(page.findChild<QWidget*>("update-column")->isVisible());
}

// Two reports arrive for one stop: the first with the error, the second without. The first must
// win, or the reason would vanish from the screen at once.
TEST_F(FrontendUpdatePageWidget, AGoneBackendKeepsItsErrorOverALaterSilentEnd) {
  LanguageScope english(utils::Language::English);
  page.resize(900, 600);
  page.show();
  entities.update.report_backend_gone("failed to write JSON file to disk: Is a directory");
  entities.update.report_backend_gone({});  // the channel's end, right after
  EXPECT_TRUE(entities.update.shows_screen());
  EXPECT_EQ(status(),
            "Launcher backend stopped with an error: failed to write JSON file to disk: Is a "
            "directory");
  // With the backend gone there is nobody to answer the button, so it is not offered.
  EXPECT_FALSE(proceed()->isVisible());
  // A late update state changes nothing on the screen.
  entities.update.report(State::Idle{});
  // On a live backend an idle state hides the column, as the test before shows; once the backend
  // is gone it must not.
  EXPECT_TRUE(entities.update.shows_screen());
  EXPECT_TRUE(page.findChild<QWidget*>("update-column")->isVisible());
  EXPECT_EQ(page.findChild<QWidget*>("update-column")->width(), 340);
}

// Makes ten pictures, four states and the stopped backend in two languages, for a person to look
// at; nothing is asserted.
TEST_F(FrontendUpdatePageWidget, Screenshots) {
  page.resize(960, 600);
  page.show();
  struct Shot {
    State state;
    const char* name;
  };
  const Shot shots[] = {{State::Checking{}, "checking"},
                        {State::Downloading{1572864, 10485760}, "downloading"},
                        {State::Failed{false, "HTTP status 500 from the home server"}, "failed"},
                        {State::Failed{true, ""}, "unreachable"}};
  for (const auto language : {utils::Language::English, utils::Language::Russian}) {
    LanguageScope scope(language);
    for (const Shot& shot : shots) {
      // Reported anew in each language, after the scope has set it, so the texts are made in that
      // language. The names come out as "update-page-checking-en".
      entities.update.report(shot.state);
      QCoreApplication::processEvents();
      testing::save_screenshot(
          page, QString("update-page-%1-%2")
                    .arg(shot.name, language == utils::Language::English ? "en" : "ru"));
    }
  }
  // This has to follow the pictures of the states, since no later state would show on the page
  // after it.
  entities.update.report_backend_gone(
      "failed to write JSON file to disk: Read-only file system (os error 30)");
  for (const auto language : {utils::Language::English, utils::Language::Russian}) {
    LanguageScope scope(language);
    // No state is reported in this loop, so replacing the settings is what makes the page redraw
    // its text in the new language.
    entities.settings.replace({language == utils::Language::English ? "en" : "ru", false, false});
    QCoreApplication::processEvents();
    testing::save_screenshot(page, QString("update-page-backend-stopped-%1")
                                       .arg(language == utils::Language::English ? "en" : "ru"));
  }
}

}  // namespace
}  // namespace tarvin::frontend
