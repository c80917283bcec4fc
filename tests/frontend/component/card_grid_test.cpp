#include "frontend/component/card_grid.hpp"

#include <QApplication>
#include <QFrame>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/qt_app.hpp"

namespace tarvin::frontend::component {
namespace {

constexpr QSize kCard(300, 212);

QString name(const std::string& part, const std::string& key) {
  return QString::fromStdString(part + "-" + key);
}

// Cards of two buttons, "open-<key>" and "more-<key>"; a key in `open` has a pop-up open.
struct Cards final : CardGrid::Delegate {
  CardGrid* grid = nullptr;
  std::set<std::string> open;
  int made = 0;

  QWidget* make_card(std::size_t index, QWidget* parent) override {
    ++made;
    const std::string& key = grid->key(index);
    auto* card = new QFrame(parent);
    card->setObjectName(name("card", key));
    card->setFixedSize(kCard);
    auto* column = new QVBoxLayout(card);
    for (const char* part : {"open", "more"}) {
      auto* button = new QPushButton(part, card);
      button->setObjectName(name(part, key));
      button->setFocusPolicy(Qt::TabFocus);
      column->addWidget(button);
    }
    return card;
  }
  bool holds(const QWidget& card) const override {
    return open.contains(card.objectName().mid(5).toStdString());
  }
};

std::vector<std::string> keys(int count) {
  std::vector<std::string> made;
  for (int i = 0; i < count; ++i) made.push_back("k" + std::to_string(i));
  return made;
}

// Runs what is queued: layouts, and the deletion of dropped cards.
void settle() {
  for (int i = 0; i < 4; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

// A viewport of 932 × 500, three cards a row, showing a 20-pixel button, the grid, and another
// button under it: the grid starts at y = 20 of the content.
struct Scrolled {
  struct AppFirst {
    AppFirst() { testing::qt_app(); }
  } app_first;
  QWidget window;
  Cards cards;
  QScrollArea* area;
  QPushButton* before;
  QPushButton* after;
  CardGrid* grid;

  explicit Scrolled(int items) {
    auto* outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    area = new QScrollArea(&window);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidgetResizable(true);
    outer->addWidget(area);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    before = new QPushButton("before", content);
    before->setObjectName("before");
    before->setFixedHeight(20);
    grid = new CardGrid(kCard, 16, cards, content);
    cards.grid = grid;
    after = new QPushButton("after", content);
    after->setObjectName("after");
    after->setFixedHeight(20);
    column->addWidget(before);
    column->addWidget(grid);
    column->addWidget(after);
    column->addStretch(1);
    area->setWidget(content);
    grid->set_keys(keys(items));
    window.resize(932, 500);
    window.show();
    window.activateWindow();
    settle();
  }

  void scroll_to(int y) {
    area->verticalScrollBar()->setValue(y);
    settle();
  }
  std::set<std::string> made() const {
    std::set<std::string> names;
    for (const auto& [card, index] : grid->cards()) names.insert(card->objectName().toStdString());
    return names;
  }
  std::string focus() const {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) return "(none)";
    return focus->objectName().isEmpty() ? focus->metaObject()->className()
                                         : focus->objectName().toStdString();
  }
  void tab(bool next = true) {
    QTest::keyClick(QApplication::focusWidget(), next ? Qt::Key_Tab : Qt::Key_Backtab,
                    next ? Qt::NoModifier : Qt::ShiftModifier);
    settle();
  }
  // Whether the card lies whole inside the viewport.
  bool in_sight(const std::string& key) const {
    QWidget* card = grid->card_of(key);
    if (card == nullptr) return false;
    const QRect shown(card->mapTo(area->viewport(), QPoint(0, 0)), card->size());
    return area->viewport()->rect().contains(shown);
  }
};

std::set<std::string> card_names(int first, int end) {
  std::set<std::string> names;
  for (int i = first; i < end; ++i) names.insert("card-k" + std::to_string(i));
  return names;
}

TEST(CardGrid, WrapsFixedCardsWithOneGapBothWaysAndKeepsThemByKey) {
  testing::qt_app();
  QWidget host;
  Cards cards;
  auto* grid = new CardGrid(kCard, 16, cards, &host);
  cards.grid = grid;
  grid->set_keys(keys(7));
  // Three fit in 3 × 300 + 2 × 16 = 932; one pixel less leaves two a row.
  struct Case {
    int width;
    int height;
  };
  for (const Case c : {Case{932, 3 * 212 + 2 * 16}, Case{931, 4 * 212 + 3 * 16},
                       Case{200, 7 * 212 + 6 * 16}, Case{5000, 212}}) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(grid->heightForWidth(c.width), c.height);
  }
  // Outside a scroll area every card is in sight.
  grid->setGeometry(QRect(0, 0, 932, 668));
  host.show();
  settle();
  ASSERT_EQ(grid->cards_made(), 7u);
  QWidget* six = grid->card_of("k6");
  EXPECT_EQ(grid->card_of("k0")->geometry(), QRect(0, 0, 300, 212));
  EXPECT_EQ(grid->card_of("k2")->geometry(), QRect(632, 0, 300, 212));
  EXPECT_EQ(grid->card_of("k3")->geometry(), QRect(0, 228, 300, 212));
  EXPECT_EQ(six->geometry(), QRect(0, 456, 300, 212));

  // A reordered list moves the cards it keeps; a key that went takes its card away.
  grid->set_keys({"k6", "k0", "k1", "k2", "k4", "k5"});
  EXPECT_EQ(grid->card_of("k6"), six);
  EXPECT_EQ(grid->card_at(0), six);
  EXPECT_EQ(six->geometry(), QRect(0, 0, 300, 212));
  EXPECT_EQ(grid->card_of("k0")->geometry(), QRect(316, 0, 300, 212));
  EXPECT_EQ(grid->card_of("k2")->geometry(), QRect(0, 228, 300, 212));
  EXPECT_EQ(grid->card_of("k4")->geometry(), QRect(316, 228, 300, 212));
  EXPECT_EQ(grid->card_of("k3"), nullptr);
  EXPECT_EQ(grid->heightForWidth(932), 2 * 212 + 16);
  EXPECT_EQ(cards.made, 7);
  settle();
  EXPECT_EQ(host.findChild<QWidget*>("card-k3"), nullptr);
}

TEST(CardGrid, MakesOnlyTheRowsInSightAndKeepsWhatTheUserHolds) {
  Scrolled view(1000);
  // 1000 items in rows of three: 334 rows.
  EXPECT_EQ(view.grid->height(), 334 * 212 + 333 * 16);
  // The viewport shows the grid from 0 to 480: rows 0 (0-212), 1 (228-440) and 2 (456-668).
  EXPECT_EQ(view.made(), card_names(0, 9));
  EXPECT_EQ(view.window.findChildren<QWidget*>(QRegularExpression("^card-")).size(), 9u);
  EXPECT_EQ(view.grid->card_of("k4")->geometry(), QRect(316, 228, 300, 212));

  // From 2280 to 2780: rows 10, 11 and 12, the last one by its top 44 pixels.
  view.scroll_to(2300);
  EXPECT_EQ(view.made(), card_names(30, 39));
  EXPECT_EQ(view.window.findChild<QWidget*>("card-k0"), nullptr);
  EXPECT_NE(view.window.findChild<QWidget*>("card-k37"), nullptr);
  // From 2495 to 2995: only the gap under row 10 shows, and row 13 by its top 31 pixels.
  view.scroll_to(2515);
  EXPECT_EQ(view.made(), card_names(33, 42));

  // A focused card and one with a pop-up open stay as they are while out of sight.
  view.scroll_to(0);
  QWidget* focused = view.grid->card_of("k1");
  QWidget* popped = view.grid->card_of("k2");
  view.window.findChild<QWidget*>("more-k1")->setFocus(Qt::OtherFocusReason);
  view.cards.open = {"k2"};
  const int made = view.cards.made;
  view.scroll_to(2300);
  std::set<std::string> expected = card_names(30, 39);
  expected.insert({"card-k1", "card-k2"});
  EXPECT_EQ(view.made(), expected);
  EXPECT_EQ(view.grid->card_of("k1"), focused);
  EXPECT_EQ(view.grid->card_of("k2"), popped);
  EXPECT_EQ(view.focus(), "more-k1");
  view.scroll_to(0);
  EXPECT_EQ(view.grid->card_of("k1"), focused);
  EXPECT_EQ(view.grid->card_of("k2"), popped);
  EXPECT_EQ(view.cards.made, made + 9 + 7);  // rows 10 to 12, then rows 0 to 2 but for the two

  // Let go, they leave with the rest.
  view.cards.open.clear();
  view.before->setFocus(Qt::OtherFocusReason);
  view.scroll_to(2300);
  EXPECT_EQ(view.made(), card_names(30, 39));

  // New items before those in sight: the cards in sight follow their items or go.
  std::vector<std::string> more = {"new-a", "new-b", "new-c"};
  for (std::string& key : keys(1000)) more.push_back(std::move(key));
  QWidget* k30 = view.grid->card_of("k30");
  view.grid->set_keys(more);
  settle();
  EXPECT_EQ(view.made(), card_names(27, 36));
  EXPECT_EQ(view.grid->card_of("k30"), k30);
  EXPECT_EQ(k30->geometry(), view.grid->cell(33));
}

TEST(CardGrid, TabGoesThroughTheCardsInItemOrderMakingTheNextOne) {
  Scrolled view(1000);
  view.before->setFocus(Qt::OtherFocusReason);
  view.tab();
  EXPECT_EQ(view.focus(), "open-k0");
  view.tab();
  EXPECT_EQ(view.focus(), "more-k0");
  view.tab();
  EXPECT_EQ(view.focus(), "open-k1");
  view.tab(false);
  EXPECT_EQ(view.focus(), "more-k0");

  // Past the last card in sight the next one is made, and scrolled to.
  view.window.findChild<QWidget*>("more-k8")->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(view.grid->card_of("k9"), nullptr);
  view.tab();
  EXPECT_EQ(view.focus(), "open-k9");
  EXPECT_TRUE(view.in_sight("k9"));
  view.tab(false);
  EXPECT_EQ(view.focus(), "more-k8");

  // Cards made out of order keep the item order: scrolled far and back, then walked.
  view.scroll_to(2300);
  view.scroll_to(0);
  view.window.findChild<QWidget*>("more-k3")->setFocus(Qt::TabFocusReason);
  view.tab();
  EXPECT_EQ(view.focus(), "open-k4");

  // From the middle, Tab from before the grid enters at its first item, Backtab from after it
  // at its last.
  view.scroll_to(2300);
  view.before->setFocus(Qt::OtherFocusReason);
  view.tab();
  EXPECT_EQ(view.focus(), "open-k0");
  EXPECT_TRUE(view.in_sight("k0"));
  view.scroll_to(2300);
  view.after->setFocus(Qt::OtherFocusReason);
  view.tab(false);
  EXPECT_EQ(view.focus(), "more-k999");
  EXPECT_TRUE(view.in_sight("k999"));
  view.tab();
  EXPECT_EQ(view.focus(), "after");
  view.scroll_to(0);
  view.window.findChild<QWidget*>("open-k0")->setFocus(Qt::TabFocusReason);
  view.tab(false);
  EXPECT_EQ(view.focus(), "before");

  // The window's own Tab order goes round past the cards made: after "after" comes the scroll
  // area itself, then "before".
  view.after->setFocus(Qt::OtherFocusReason);
  view.tab();
  EXPECT_EQ(view.focus(), "QScrollArea");
  view.tab();
  EXPECT_EQ(view.focus(), "before");
}

}  // namespace
}  // namespace tarvin::frontend::component
