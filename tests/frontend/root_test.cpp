/*
 * Drives a real MainWindow to check which page the launcher root shows, where toasts appear and
 * which widget gets a key. Tests report update states and push toasts into the entities, and the
 * window must follow: a stored status shows the update page, a cleared one the main view, for
 * which a small recording widget stands in. Focus and key checks need an active window, so the
 * fixture waits for that before any test body runs. The last suite only writes screenshots.
 */
#include "frontend/root.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <chrono>

#include <gtest/gtest.h>

#include "frontend/component/applied_theme.hpp"
#include "frontend/main_window.hpp"
#include "frontend/pages/update_page.hpp"
#include "frontend/qt_app.hpp"
#include "support/eventually.hpp"
#include "support/language_scope.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using State = bridge::UpdateState;

using test::LanguageScope;

// QTest presses the modifiers of a click as keys of their own.
bool is_modifier(int key) {
  // Without this filter a ctrl-r click would record Key_Control before Key_R, and the exact key
  // lists compared below would not match.
  return key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Shift ||
         key == Qt::Key_Meta;
}

// Stands in for the main view: takes ctrl-r, passes every other key on.
class KeyTakingView final : public QWidget {
 public:
  KeyTakingView() : input(new QLineEdit(this)) { setFocusPolicy(Qt::StrongFocus); }
  QLineEdit* input;
  int refreshes = 0;
  std::vector<int> seen;

 protected:
  // The key is recorded before the choice is made, so a taken ctrl-r is in seen as well. An
  // ignored event is passed by Qt to the parent widget, which is how it gets to the launcher UI
  // above.
  void keyPressEvent(QKeyEvent* event) override {
    if (!is_modifier(event->key())) seen.push_back(event->key());
    // The modifiers are compared for equality, so ctrl-shift-r is not taken.
    if (event->key() == Qt::Key_R && event->modifiers() == Qt::ControlModifier) {
      ++refreshes;
      event->accept();
      return;
    }
    event->ignore();
  }
};

// Records the key presses that reach a widget above the main view.
class KeyRecorder final : public QObject {
 public:
  std::vector<int> keys;

 protected:
  // Returning false each time lets the event continue to its widget, so recording doesn't change
  // who handles it.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (!is_modifier(key)) keys.push_back(key);
    return false;
  }
};

// The members are built in the order they are declared and destroyed in reverse: the theme comes
// before any widget, and the window goes before the context and the entities it uses.
class FrontendRoot : public ::testing::Test {
 protected:
  FrontendRoot() {
    view = new KeyTakingView;
    view->setObjectName("main-view-stand-in");
    window.root().launcher_ui().set_main_view(view);
    window.resize(1000, 640);
    window.show();
    window.activateWindow();
    // Until the window is active QApplication::focusWidget() may be null, and the key tests would
    // have no target. This is an EXPECT because GoogleTest's fatal assertions can't be used in a
    // constructor.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  LauncherRoot& root() { return window.root(); }

  // Scales toast lifetimes: at 0.01 the 5 s of an Info toast become 50 ms. It is static because
  // the entities take it while the fixture is being built, so a suite has to change it before
  // that.
  static inline double toast_scale = 0.01;
  // The application, in the launcher's look, exists before any widget of the fixture.
  testing::AppliedTheme theme;
  UiEntities entities{toast_scale};
  bridge::Bridge bridge = bridge::make_bridge();
  LauncherContext context{"/data", entities, bridge.frontend.commands};
  MainWindow window{context};
  KeyTakingView* view;
  LanguageScope language{utils::Language::English};
};

// The first checks come before any report, so they cover the status the entities start with. The
// typed text then shows that the view is hidden and shown again, not rebuilt.
TEST_F(FrontendRoot, UpdateScreenUntilClearedThenTheSameMainView) {
  EXPECT_TRUE(root().showing_update_page());
  EXPECT_TRUE(root().update_page().isVisible());
  EXPECT_FALSE(root().launcher_ui().isVisible());

  entities.update.report(State::Idle{});
  EXPECT_FALSE(root().showing_update_page());
  ASSERT_TRUE(view->isVisible());
  EXPECT_EQ(view->geometry().size(), root().size());  // fills the window
  QTest::keyClicks(view->input, "typed");

  // Any status, a failure too, brings the update screen back; clearing it returns the same view
  // with its text.
  entities.update.report(State::Failed{false, "x"});
  EXPECT_TRUE(root().showing_update_page());
  EXPECT_FALSE(view->isVisible());
  entities.update.report(State::UpToDate{});
  ASSERT_EQ(root().launcher_ui().main_view(), view);
  EXPECT_TRUE(view->isVisible());
  EXPECT_EQ(view->input->text(), "typed");
  // Focus returns to the view itself and not to its input, so the view's own key handling gets the
  // next key.
  EXPECT_EQ(QApplication::focusWidget(), view);
}

TEST_F(FrontendRoot, ToastsFloatTopRightAboveEitherPage) {
  entities.notifications.push(NotificationKind::Error, "Update failed: HTTP status 500");
  entities.notifications.push(NotificationKind::Info, "second");
  QCoreApplication::processEvents();
  auto* column = root().findChild<QWidget*>("toasts");
  ASSERT_NE(column, nullptr);
  // The margin to the top and right edges is one font size in pixels, so it follows the theme's
  // font.
  const int rem = column->fontInfo().pixelSize();
  // Failed shows the update page and Idle the main view, so the same position checks run over
  // both.
  for (const State& state : {State{State::Failed{false, "x"}}, State{State::Idle{}}}) {
    entities.update.report(state);
    QCoreApplication::processEvents();
    EXPECT_TRUE(column->isVisible());
    // QRect::right() is the last column inside the rectangle, so 1 is added to get the edge. In a
    // root 1000 wide with a 16-pixel font that edge is at 984.
    EXPECT_EQ(column->geometry().right() + 1, root().width() - rem);
    EXPECT_EQ(column->y(), rem);
    EXPECT_EQ(column->width(), 360);
    // What is drawn at the card's centre belongs to the toast, not the page.
    auto* dismiss = root().findChild<QPushButton*>("dismiss-notification-0");
    ASSERT_NE(dismiss, nullptr);
    const QPoint centre = dismiss->mapTo(&root(), dismiss->rect().center());
    // childAt returns the topmost visible child at the point, so a page raised above the toasts
    // would be found here instead.
    EXPECT_EQ(root().childAt(centre), dismiss);
  }
  // The Info toast leaves after its (scaled) 5 s; the Error toast stays, also once a toast shown
  // after it has left.
  const auto one_left = [&] { return entities.notifications.notifications().size() == 1; };
  const int patience = static_cast<int>(std::chrono::milliseconds(test::kEventually).count());
  EXPECT_TRUE(QTest::qWaitFor(one_left, patience));
  entities.notifications.push(NotificationKind::Info, "later");
  EXPECT_TRUE(QTest::qWaitFor(one_left, patience));
  ASSERT_EQ(entities.notifications.notifications().size(), 1u);
  EXPECT_EQ(entities.notifications.notifications()[0].kind, NotificationKind::Error);
  // The Error toast was pushed first and so has id 0.
  entities.notifications.remove(0);
  QCoreApplication::processEvents();
  EXPECT_FALSE(column->isVisible());  // nothing drawn over the page
}

TEST_F(FrontendRoot, KeysTheMainViewDoesNotTakeGoOnAboveIt) {
  KeyRecorder above;
  // The launcher UI is above the main view in the widget tree, so it is sent just the keys that
  // the view ignored.
  root().launcher_ui().installEventFilter(&above);
  QSignalSpy palette(&root().launcher_ui(), &LauncherUI::palette_requested);

  // On the update screen the main view gets nothing, ctrl-k included.
  QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(palette.count(), 0);

  entities.update.report(State::Idle{});
  ASSERT_EQ(QApplication::focusWidget(), view);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(view->refreshes, 1);
  EXPECT_EQ(view->seen, (std::vector<int>{Qt::Key_Escape, Qt::Key_R}));
  // Escape was ignored and moved up; ctrl-r was accepted and stopped at the view.
  EXPECT_EQ(above.keys, std::vector<int>{Qt::Key_Escape});

  // ctrl-k works wherever the focus is in the window, a text input too.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(palette.count(), 1);
  view->input->setText("keep this");
  // QLineEdit can use ctrl-k itself to delete to the end of the line. With the cursor at 0 that
  // would empty the field, so the unchanged text below shows that the shortcut came first.
  view->input->setCursorPosition(0);
  view->input->setFocus();
  QTest::keyClick(view->input, Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(palette.count(), 2);
  EXPECT_EQ(view->input->text(), "keep this");
  EXPECT_TRUE(std::ranges::find(view->seen, Qt::Key_K) == view->seen.end());
}

TEST_F(FrontendRoot, AltF4Quits) {
  // The key press waits for the event loop, because a quit before exec() has started would not end
  // it.
  QTimer::singleShot(0, [this] { QTest::keyClick(&window, Qt::Key_F4, Qt::AltModifier); });
  // Ends the loop after 10 s with a failure, so that a broken shortcut can't hang the test run.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] {
    ADD_FAILURE() << "alt-f4 did not quit";
    QCoreApplication::quit();
  });
  guard.start(10000);
  QApplication::exec();
  // A single-shot timer is inactive once it has fired, so an active one means the key ended the
  // loop.
  EXPECT_TRUE(guard.isActive());
}

// Toasts that stay while the screenshots are taken.
class FrontendRootScreenshots : public FrontendRoot {
 protected:
  // Runs before the suite's first fixture is built, so its entities see the full lifetime. The
  // teardown puts the short one back for suites that run later.
  static void SetUpTestSuite() { toast_scale = 1; }
  static void TearDownTestSuite() { toast_scale = 0.01; }
};

TEST_F(FrontendRootScreenshots, UpdateScreenAndMainViewWithToasts) {
  for (const auto language : {utils::Language::English, utils::Language::Russian}) {
    LanguageScope scope(language);
    const bool russian = language == utils::Language::Russian;
    const QString suffix = russian ? "ru" : "en";
    entities.update.report(State::Checking{});
    QCoreApplication::processEvents();
    testing::save_screenshot(window, "root-checking-" + suffix);
    entities.update.report(State::Failed{false, "HTTP status 500"});
    entities.notifications.push(NotificationKind::Error, russian
                                                             ? "Ошибка обновления: HTTP status 500"
                                                             : "Update failed: HTTP status 500");
    QCoreApplication::processEvents();
    testing::save_screenshot(window, "root-failed-" + suffix);
    entities.update.report(State::Idle{});
    // The Error toast from the previous picture is still there, so this one shows toasts of
    // different kinds together.
    entities.notifications.push(NotificationKind::Warning,
                                russian ? "Не удалось прочитать settings.json: неверный JSON"
                                        : "Failed to read settings.json: invalid JSON");
    entities.notifications.push(NotificationKind::Success,
                                russian ? "Ссылка скопирована" : "Link copied");
    QCoreApplication::processEvents();
    testing::save_screenshot(window, "root-main-toasts-" + suffix);
    // Loops over a copy, because remove changes the list itself. Clearing it keeps the English
    // toasts out of the Russian pictures.
    for (const auto& toast : std::vector(entities.notifications.notifications())) {
      entities.notifications.remove(toast.id);
    }
  }
}

}  // namespace
}  // namespace tarvin::frontend
