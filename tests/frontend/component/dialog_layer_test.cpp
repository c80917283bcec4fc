/*
 * Drives the modal layer over a small page window: open() puts a content into a dialog that covers
 * the window, and the tests then press, type and resize to see who gets the input. Closing happens
 * in two steps: the dialog counts as closed and emits its signal at once, but the object is
 * deleted only when deferred deletions run, which settle() brings about. The page's input holds
 * the focus before a dialog opens, so the tests can follow the focus into the dialog and back.
 */
#include "frontend/component/dialog_layer.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "frontend/component/applied_theme.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/qt_app.hpp"

namespace tarvin::frontend::component {
namespace {

// A window with a page under the layer: a white background, an input and a button.
struct PageWindow {
  QWidget window;
  QLineEdit* page_input;
  QPushButton* page_button;
  int page_clicks = 0;

  PageWindow() {
    window.setObjectName("window");
    window.resize(720, 480);
    QPalette white = window.palette();
    white.setColor(QPalette::Window, Qt::white);
    window.setPalette(white);
    window.setAutoFillBackground(true);
    // The launcher's own inputs and buttons carry its rules; so do these.
    style_control(&window);
    auto* column = new QVBoxLayout(&window);
    page_input = new QLineEdit(&window);
    page_input->setObjectName("page-input");
    page_button = new QPushButton("page", &window);
    page_button->setObjectName("page-button");
    column->addWidget(page_input);
    column->addWidget(page_button);
    column->addStretch();
    QObject::connect(page_button, &QPushButton::clicked, [this] { ++page_clicks; });
    window.show();
    window.activateWindow();
    // The page needs a focused widget before any dialog opens: the tests check that the dialog
    // takes the focus from it and that it comes back here at the end.
    page_input->setFocus();
    QCoreApplication::processEvents();
  }
};

// A content of two inputs and a button, the first input named `first`.
QWidget* form(const QString& first = "first") {
  // Made without a parent, because open() takes the content over; it is then deleted together with
  // its dialog. The inputs and the button get their parent when the layout adds them.
  auto* content = new QWidget;
  content->setObjectName("form");
  auto* column = new QVBoxLayout(content);
  auto* a = new QLineEdit;
  a->setObjectName(first);
  auto* b = new QLineEdit;
  b->setObjectName("second");
  auto* ok = new QPushButton("OK");
  ok->setObjectName("ok");
  column->addWidget(a);
  column->addWidget(b);
  column->addWidget(ok);
  content->setMinimumSize(300, 120);
  return content;
}

void settle() {
  // processEvents() leaves deleteLater() requests waiting, so those are sent by hand. They come
  // last, after the turns that may have asked for them.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class DialogLayerTest : public ::testing::Test {
 protected:
  // As a fixture member, the theme is applied before the test body makes its window and put back
  // only after the body's widgets are gone.
  testing::AppliedTheme theme_;
};

TEST_F(DialogLayerTest, VeilsTheWholeWindowAndTakesThePagesInput) {
  PageWindow page;
  DialogLayer& layer = DialogLayer::of(page.page_button);
  EXPECT_EQ(&DialogLayer::of(&page.window), &layer);  // one layer per window
  EXPECT_FALSE(layer.isVisible());
  EXPECT_FALSE(layer.any_open());

  Dialog* dialog = layer.open(form());
  settle();
  EXPECT_EQ(dialog->geometry(), page.window.rect());
  EXPECT_EQ(layer.topmost(), dialog);

  // Black at 55 % over white: 255 * 0.45 = 114.75.
  const QImage shot = page.window.grab().toImage();
  // A pixel in the corner lies clear of the centred panel, so it shows only the veil over the
  // window's white background.
  const QColor corner = shot.pixelColor(2, 2);
  EXPECT_NEAR(corner.red(), 115, 1);
  EXPECT_NEAR(corner.green(), 115, 1);
  EXPECT_NEAR(corner.blue(), 115, 1);

  // The page's button lies under the veil: a click there is a press on the veil.
  QWidget* panel = dialog->findChild<QWidget*>("dialog-panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isAncestorOf(dialog->content()));
  const QPoint on_button = page.page_button->mapTo(&page.window, page.page_button->rect().center());
  // A precondition for the hit test: if the panel covered the button, a hit on the dialog would
  // prove nothing about the veil.
  ASSERT_FALSE(panel->geometry().contains(on_button));
  QWidget* hit = page.window.childAt(on_button);
  EXPECT_TRUE(hit == dialog || dialog->isAncestorOf(hit));

  // Typing goes into the dialog, not into the page's focused input.
  EXPECT_EQ(QApplication::focusWidget(), dialog->findChild<QLineEdit*>("first"));
  QTest::keyClicks(QApplication::focusWidget(), "abc");
  EXPECT_EQ(dialog->findChild<QLineEdit*>("first")->text(), "abc");
  EXPECT_EQ(page.page_input->text(), "");
  dialog->dismiss();
  settle();
}

TEST_F(DialogLayerTest, WaysOfClosingAndTheOptionsThatKeepItOpen) {
  struct Case {
    const char* name;
    DialogOptions options;
    // A plain function pointer, which the lambdas below convert to because they capture nothing.
    void (*act)(Dialog&);
    bool closes;
  };
  const auto press_veil = [](Dialog& dialog) {
    // The dialog fills the window, so its point (4, 4) is on the veil, well outside the centred
    // panel.
    QTest::mouseClick(&dialog, Qt::LeftButton, {}, QPoint(4, 4));
  };
  const auto right_press_veil = [](Dialog& dialog) {
    QTest::mouseClick(&dialog, Qt::RightButton, {}, QPoint(4, 4));
  };
  const auto press_panel = [](Dialog& dialog) {
    QWidget* panel = dialog.findChild<QWidget*>("dialog-panel");
    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(3, 3));
  };
  const auto press_content_margin = [](Dialog& dialog) {
    // The content's own background ignores the press, which then reaches the veil.
    QTest::mouseClick(dialog.content(), Qt::LeftButton, {}, QPoint(1, 1));
  };
  const auto escape = [](Dialog&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); };
  const auto shift_escape = [](Dialog&) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape, Qt::ShiftModifier);
  };
  const auto enter = [](Dialog&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); };
  DialogOptions sticky;
  sticky.dismiss_on_escape = false;
  sticky.dismiss_on_outside_press = false;
  DialogOptions unframed;
  unframed.framed = false;
  const Case cases[] = {
      {"left press on the veil", {}, press_veil, true},
      {"right press on the veil", {}, right_press_veil, false},
      {"press on the panel", {}, press_panel, false},
      {"press on the content", {}, press_content_margin, false},
      {"press on unframed content", unframed, press_content_margin, false},
      {"escape", {}, escape, true},
      {"shift+escape", {}, shift_escape, false},
      {"enter", {}, enter, false},
      {"veil, not dismissible", sticky, press_veil, false},
      {"escape, not dismissible", sticky, escape, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new window, and with it a new layer and a click count of zero.
    PageWindow page;
    DialogLayer& layer = DialogLayer::of(&page.window);
    // These pointers turn null when their objects are deleted, which is how the end of the case
    // sees the deletion without touching freed memory.
    QPointer<Dialog> dialog = layer.open(form(), c.options);
    QPointer<QWidget> content = dialog->content();
    QSignalSpy closed(dialog.data(), &Dialog::closed);
    settle();
    c.act(*dialog);
    // Counted straight after the action, with no event turn: the signal and the change in
    // any_open() must not wait for the deletion.
    EXPECT_EQ(closed.count(), c.closes ? 1 : 0);
    EXPECT_EQ(layer.any_open(), !c.closes);
    // Whatever the action did to the dialog, the same press must not also reach the page's button.
    EXPECT_EQ(page.page_clicks, 0);
    if (c.closes) {
      EXPECT_FALSE(layer.isVisible());
      settle();
      EXPECT_TRUE(dialog.isNull());
      EXPECT_TRUE(content.isNull());  // the content goes with its dialog
      // With no dialog left the page takes clicks again.
      QTest::mouseClick(page.page_button, Qt::LeftButton);
      EXPECT_EQ(page.page_clicks, 1);
    } else {
      dialog->dismiss();
      settle();
    }
  }
}

TEST_F(DialogLayerTest, StackedDialogsCloseNewestFirstAndAClosingOneCountsAsClosed) {
  PageWindow page;
  DialogLayer& layer = DialogLayer::of(&page.window);
  QPointer<Dialog> lower = layer.open(form("lower-first"));
  QPointer<Dialog> upper = layer.open(form("upper-first"));
  settle();
  EXPECT_EQ(layer.topmost(), upper);
  // The open dialogs are listed oldest first, so the topmost one is last.
  EXPECT_EQ(layer.open_dialogs(), (std::vector<Dialog*>{lower, upper}));
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "upper-first");

  // Escape goes to the topmost only.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  ASSERT_FALSE(upper.isNull());  // deleted later, yet already closing
  EXPECT_TRUE(upper->closing());
  EXPECT_EQ(layer.topmost(), lower);
  EXPECT_EQ(layer.open_dialogs(), (std::vector<Dialog*>{lower}));
  // No event turn has run since the key press, so the focus passes to the dialog below as part of
  // the closing, not with the deletion.
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "lower-first");
  upper->dismiss();  // a second close of a closing dialog does nothing
  EXPECT_EQ(layer.topmost(), lower);

  QSignalSpy closed(lower.data(), &Dialog::closed);
  EXPECT_TRUE(layer.close_topmost());
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(layer.any_open());
  // With nothing open, the call reports false, so a caller can tell whether there was a dialog to
  // close.
  EXPECT_FALSE(layer.close_topmost());
  settle();
  EXPECT_TRUE(lower.isNull());
  EXPECT_TRUE(upper.isNull());
  EXPECT_EQ(QApplication::focusWidget(), page.page_input);  // the focus comes back to the page
}

TEST_F(DialogLayerTest, FocusStaysInsideTheDialogAndTabGoesRound) {
  PageWindow page;
  DialogLayer& layer = DialogLayer::of(&page.window);
  Dialog* dialog = layer.open(form());
  settle();
  auto name = [] { return QApplication::focusWidget()->objectName(); };
  ASSERT_EQ(name(), "first");
  QWidget* ok = dialog->findChild<QWidget*>("ok");
  // Tab stops only at widgets whose policy includes Qt::TabFocus. StrongFocus does, so the walk
  // has three stops: first, second, ok.
  ok->setFocusPolicy(Qt::StrongFocus);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(name(), "second");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(name(), "ok");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(name(), "first");  // round, never into the page
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(name(), "ok");

  // Something giving the focus to the page under the veil loses it to the dialog.
  page.page_input->setFocus();
  settle();
  // Any widget of the dialog will do here; the test does not fix which one gets the focus back.
  EXPECT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()));

  dialog->dismiss();
  settle();
  EXPECT_EQ(QApplication::focusWidget(), page.page_input);
}

TEST_F(DialogLayerTest, FollowsTheWindowsSizeAndPlacesTheContent) {
  PageWindow page;
  DialogLayer& layer = DialogLayer::of(&page.window);
  DialogOptions high;
  high.top_offset_px = 96;
  Dialog* centred = layer.open(form());
  Dialog* top = layer.open(form(), high);
  // Resized after both dialogs are open, so this checks that they follow the window and not just
  // the size they were opened at.
  page.window.resize(900, 700);
  settle();
  for (Dialog* dialog : {centred, top}) {
    EXPECT_EQ(dialog->geometry(), QRect(0, 0, 900, 700));
  }
  const QRect middle = centred->findChild<QWidget*>("dialog-panel")->geometry();
  // Half of 900 × 700 is (450, 350). QRect::center() works in whole pixels, so a panel may be one
  // pixel off.
  EXPECT_NEAR(middle.center().x(), 450, 1);
  EXPECT_NEAR(middle.center().y(), 350, 1);
  const QRect high_panel = top->findChild<QWidget*>("dialog-panel")->geometry();
  // The offset replaces the vertical centring, counted from the window's top; across, the panel
  // stays centred.
  EXPECT_EQ(high_panel.top(), 96);
  EXPECT_NEAR(high_panel.center().x(), 450, 1);
  EXPECT_GE(high_panel.width(), 300);  // the content's minimum width, plus the padding
  testing::save_screenshot(page.window, "dialog_layer_stacked");
  top->dismiss();
  centred->dismiss();
  settle();
}

}  // namespace
}  // namespace tarvin::frontend::component
