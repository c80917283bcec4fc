/*
 * Exercises the small controls one at a time on live widgets: clicks and keys go in through QTest,
 * and the requests a control emits are gathered in a vector by a lambda. The switch and the tab
 * bar leave their state alone until the caller sets it, so their tests drive both halves, first
 * the request and then the set_ call. Key caps and initials are checked through free functions
 * with tables of input and expected text, and the elided label by sweeping font sizes and texts.
 */
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/component/avatar.hpp"
#include "frontend/component/elided_label.hpp"
#include "frontend/component/key_caps.hpp"
#include "frontend/component/switch.hpp"
#include "frontend/component/tab_bar.hpp"
#include "frontend/keystroke.hpp"
#include "frontend/qt_app.hpp"

namespace tarvin::frontend::component {
namespace {

TEST(Switch, AsksForTheOtherStateAndKeepsItsOwnUntilTold) {
  testing::qt_app();
  Switch toggle("hide-after-launch", false);
  toggle.show();
  std::vector<bool> asked;
  QObject::connect(&toggle, &Switch::requested, [&](bool on) { asked.push_back(on); });

  // Both clicks ask for true, because a request is the opposite of on() and nobody has changed
  // that in between. A switch that flipped itself would give true, then false.
  QTest::mouseClick(&toggle, Qt::LeftButton);
  QTest::mouseClick(&toggle, Qt::LeftButton);
  EXPECT_EQ(asked, (std::vector<bool>{true, true}));
  EXPECT_FALSE(toggle.on());

  // Setting the state emits no request: the list below grows only by the Space key's false, the
  // opposite of the new state.
  toggle.set_on(true);
  toggle.setFocus();
  QTest::keyClick(&toggle, Qt::Key_Space);
  EXPECT_EQ(asked, (std::vector<bool>{true, true, false}));
  EXPECT_TRUE(toggle.on());

  toggle.setEnabled(false);
  QTest::mouseClick(&toggle, Qt::LeftButton);
  EXPECT_EQ(asked.size(), 3u);
  EXPECT_EQ(toggle.objectName(), "hide-after-launch");
}

TEST(SegmentedTabBar, ReportsTheClickedTabAndMovesOnlyWhenTold) {
  testing::qt_app();
  SegmentedTabBar bar("language", {"English", "Русский"}, 0);
  bar.show();
  std::vector<int> asked;
  QObject::connect(&bar, &SegmentedTabBar::requested, [&](int index) { asked.push_back(index); });
  ASSERT_EQ(bar.count(), 2);
  EXPECT_EQ(bar.tab(1)->objectName(), "language-tab-1");
  EXPECT_EQ(bar.tab(1)->text(), "Русский");
  EXPECT_EQ(bar.tab(2), nullptr);

  QTest::mouseClick(bar.tab(1), Qt::LeftButton);
  QTest::mouseClick(bar.tab(0), Qt::LeftButton);  // the selected tab asks too
  EXPECT_EQ(asked, (std::vector<int>{1, 0}));
  EXPECT_EQ(bar.selected(), 0);
  EXPECT_TRUE(bar.tab(0)->property("selected").toBool());

  bar.set_selected(1);
  EXPECT_FALSE(bar.tab(0)->property("selected").toBool());
  EXPECT_TRUE(bar.tab(1)->property("selected").toBool());

  // Relabelling keeps the tab widgets; fewer labels drop the rest.
  QPushButton* first = bar.tab(0);
  bar.set_labels({"A", "B", "C"});
  EXPECT_EQ(bar.tab(0), first);
  EXPECT_EQ(bar.tab(2)->text(), "C");
  bar.set_labels({"A"});
  EXPECT_EQ(bar.count(), 1);
  EXPECT_EQ(bar.tab(0), first);
  // Index 5 matches no tab when one is left, so nothing is marked as selected.
  bar.set_selected(5);
  EXPECT_FALSE(bar.tab(0)->property("selected").toBool());
}

TEST(SegmentedTabBar, TabsAddedWhileOnScreenCountInItsSizeAtOnce) {
  testing::qt_app();
  QWidget window;
  auto* bar = new SegmentedTabBar("tabs", {}, 0, &window);
  window.show();
  const QSize empty = bar->sizeHint();
  bar->set_labels({"Overview", "Logs"});
  // No event-loop turn in between: what a caller sizing itself to the bar sees.
  EXPECT_TRUE(bar->tab(1)->isVisible());
  EXPECT_GE(bar->sizeHint().height(), 24);
  // In whole pixels, "> x - 1" means "at least x": the two tabs together need at least twice the
  // hint of "Logs", the shorter label.
  EXPECT_GT(bar->sizeHint().width(), empty.width() + 2 * bar->tab(1)->sizeHint().width() - 1);
}

TEST(KeyCaps, OneCapPerModifierThenTheKey) {
  testing::qt_app();
  struct Case {
    const char* keys;
    QStringList caps;
  };
  for (const Case& c :
       {Case{"ctrl-k", {"Ctrl", "K"}}, Case{"ctrl-,", {"Ctrl", ","}}, Case{"ctrl-r", {"Ctrl", "R"}},
        Case{"alt-shift-f4", {"Alt", "Shift", "F4"}}, Case{"escape", {"Esc"}}}) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(key_cap_texts(keystroke(c.keys)), c.caps);
  }
  // An empty sequence gives no caps at all, not one blank cap.
  EXPECT_TRUE(key_cap_texts(QKeySequence()).isEmpty());
  KeyCaps caps(keystroke("ctrl-k"));
  EXPECT_EQ(caps.findChildren<QLabel*>().size(), 2);
}

TEST(Avatar, ShowsTheFirstTwoInitialsUpperCased) {
  struct Case {
    const char* name;
    QString initials;
  };
  // Outer and repeated spaces count for nothing, the wide space U+3000 included; words after the
  // second are dropped, and a name without words gives an empty string.
  for (const Case& c :
       {Case{"Steve", "S"}, Case{"  steve  jobs\u3000", "SJ"}, Case{"élan vital extra", "ÉV"},
        Case{"иван петров", "ИП"}, Case{"", ""}, Case{" \t ", ""}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(avatar_initials(c.name), c.initials);
  }
}

TEST(ElidedLabel, AtItsOwnSizeHintShowsTheWholeText) {
  testing::qt_app();
  for (const int pixels : {12, 13, 14}) {
    for (const char* text : {"tarvin.example", "192.168.1.20", "mods.example/two/manifest.json",
                             "Никита Очень-Длинное-Имя", "alex"}) {
      SCOPED_TRACE(std::to_string(pixels) + " px " + text);
      ElidedLabel label(QString::fromUtf8(text));
      QFont font = label.font();
      font.setPixelSize(pixels);
      label.setFont(font);
      // The font must be set before this, since the hint is measured with it. A hint even slightly
      // too narrow would cut the text.
      label.resize(label.sizeHint());
      EXPECT_FALSE(label.elided()) << label.shown_text().toStdString();
    }
  }
}

}  // namespace
}  // namespace tarvin::frontend::component
