/*
 * Checks the flow layout's arithmetic on seven fixed-size items: the height it asks for at a given
 * width, then the place of each item after setGeometry(), before and after a reorder.
 */
#include "frontend/component/flow_layout.hpp"

#include <QWidget>

#include <gtest/gtest.h>

#include "frontend/qt_app.hpp"

namespace tarvin::frontend::component {
namespace {

TEST(FlowLayout, WrapsFixedItemsWithOneGapBothWays) {
  testing::qt_app();
  QWidget host;
  auto* flow = new FlowLayout(&host, 16);
  std::vector<QWidget*> items;
  for (int i = 0; i < 7; ++i) {
    auto* item = new QWidget(&host);
    item->setFixedSize(300, 212);
    flow->addWidget(item);
    items.push_back(item);
  }
  // Three fit in 3 × 300 + 2 × 16 = 932; one pixel less leaves two a row.
  struct Case {
    int width;
    int height;
  };
  // At 932 the rows hold 3, 3 and 1 items, at 931 they hold 2, 2, 2 and 1. A width below one item
  // still puts one in each row, and 5000 takes all seven.
  for (const Case c : {Case{932, 3 * 212 + 2 * 16}, Case{931, 4 * 212 + 3 * 16},
                       Case{200, 7 * 212 + 6 * 16}, Case{5000, 212}}) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(flow->heightForWidth(c.width), c.height);
  }
  flow->setGeometry(QRect(0, 0, 932, 668));
  EXPECT_EQ(items[0]->geometry(), QRect(0, 0, 300, 212));
  EXPECT_EQ(items[2]->geometry(), QRect(632, 0, 300, 212));
  EXPECT_EQ(items[3]->geometry(), QRect(0, 228, 300, 212));
  EXPECT_EQ(items[6]->geometry(), QRect(0, 456, 300, 212));

  // Moving an item reorders the flow; a hidden item takes no place.
  EXPECT_TRUE(flow->move_widget(items[6], 0));
  // A widget that is not in the flow is refused.
  EXPECT_FALSE(flow->move_widget(&host, 0));
  // Order is now 6, 0, 1, 2, 3, 4, 5. Without item 3 the rows are 6, 0, 1 and 2, 4, 5.
  items[3]->hide();
  flow->setGeometry(QRect(0, 0, 932, 668));
  EXPECT_EQ(items[6]->geometry(), QRect(0, 0, 300, 212));
  EXPECT_EQ(items[0]->geometry(), QRect(316, 0, 300, 212));
  EXPECT_EQ(items[2]->geometry(), QRect(0, 228, 300, 212));
  EXPECT_EQ(items[4]->geometry(), QRect(316, 228, 300, 212));
  EXPECT_EQ(flow->heightForWidth(932), 2 * 212 + 16);
}

}  // namespace
}  // namespace tarvin::frontend::component
