/*
 * Keeps a list of layout items and flows them into rows. Measuring a height and placing the items
 * run through the same `place` pass, so the height reported for a width matches the rows that are
 * then laid out.
 */
#include "frontend/component/flow_layout.hpp"

#include <QWidget>
#include <algorithm>

namespace tarvin::frontend::component {

FlowLayout::FlowLayout(QWidget* parent, int gap) : QLayout(parent), gap_(gap) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  QLayoutItem* item = items_.takeAt(index);
  invalidate();
  return item;
}

bool FlowLayout::move_widget(QWidget* widget, int index) {
  const int from = indexOf(widget);
  if (from < 0) return false;
  // Out-of-range targets go to the nearest end: with 5 items, 9 becomes 4. The widget was found,
  // so the list is not empty and the bounds are valid.
  const int to = std::clamp(index, 0, count() - 1);
  if (from == to) return true;
  items_.move(from, to);
  invalidate();
  return true;
}

int FlowLayout::heightForWidth(int width) const { return place(QRect(0, 0, width, 0), false); }

QSize FlowLayout::minimumSize() const {
  QSize size;
  // Room for the largest item alone is enough, since the others can wrap below it.
  for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  const QMargins margins = contentsMargins();
  return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  place(rect, true);
}

// Lays the items out in `rect` (only measuring unless `apply`) and returns the height used.
int FlowLayout::place(const QRect& rect, bool apply) const {
  const QMargins margins = contentsMargins();
  const QRect area = rect.marginsRemoved(margins);
  int x = area.x();
  int y = area.y();
  int row_height = 0;
  bool any = false;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;  // hidden widgets take no place
    const QSize size = item->sizeHint();
    // `right()` is the last pixel inside, hence the + 1. In a width of 100 with a gap of 16, two
    // items 42 wide end at 58 + 42 = 100 and share a row. An item wider than the area stays at its
    // row's start.
    if (any && x + size.width() > area.right() + 1 && x > area.x()) {
      x = area.x();
      y += row_height + gap_;
      row_height = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), size));
    x += size.width() + gap_;
    row_height = std::max(row_height, size.height());
    any = true;
  }
  // `y` already includes the top margin.
  return any ? y + row_height - rect.y() + margins.bottom() : margins.top() + margins.bottom();
}

}  // namespace tarvin::frontend::component
