#include "frontend/component/card_grid.hpp"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QScrollArea>
#include <algorithm>

namespace tarvin::frontend::component {
namespace {

// The controls under `widget` that Tab can give the focus to, in the order they were made (the
// order they are drawn in a card); with `reachable`, only those Tab reaches now. Pop-ups are
// windows of their own and are left out.
void collect_stops(const QWidget* root, QWidget* widget, bool reachable,
                   std::vector<QWidget*>& stops) {
  for (QObject* child : widget->children()) {
    if (!child->isWidgetType()) continue;
    auto* control = static_cast<QWidget*>(child);
    if (control->isWindow()) continue;
    const bool takes_tab = (control->focusPolicy() & Qt::TabFocus) != 0;
    if (takes_tab && (!reachable || (control->isVisibleTo(root) && control->isEnabled() &&
                                     control->focusProxy() == nullptr))) {
      stops.push_back(control);
    }
    collect_stops(root, control, reachable, stops);
  }
}

std::vector<QWidget*> stops_of(QWidget* card, bool reachable) {
  std::vector<QWidget*> stops;
  collect_stops(card, card, reachable, stops);
  return stops;
}

}  // namespace

// An invisible stop at each end of the grid in the focus chain, with the cards' controls chained
// between the two: Tab from before the grid lands on the front one, Backtab from after it on the
// back one, and either passes the focus on to the first or the last item, wherever it is.
class CardGrid::FocusEnd final : public QWidget {
 public:
  FocusEnd(CardGrid& grid, bool front) : QWidget(&grid), grid_(grid), front_(front) {
    setFocusPolicy(Qt::TabFocus);
    setGeometry(0, 0, 0, 0);
  }

 protected:
  void focusInEvent(QFocusEvent* event) override {
    QWidget::focusInEvent(event);
    if (grid_.leaving_ || grid_.syncing_) return;
    if (event->reason() == Qt::TabFocusReason) {
      front_ ? grid_.enter(true) : grid_.leave(true);
    } else if (event->reason() == Qt::BacktabFocusReason) {
      front_ ? grid_.leave(false) : grid_.enter(false);
    }
  }

 private:
  CardGrid& grid_;
  bool front_;
};

CardGrid::CardGrid(QSize card_size, int gap, Delegate& delegate, QWidget* parent)
    : QWidget(parent), card_size_(card_size), gap_(gap), delegate_(delegate) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  head_ = new FocusEnd(*this, true);
  tail_ = new FocusEnd(*this, false);
  track_ancestors();
}

CardGrid::~CardGrid() {
  // Nothing is made, dropped or entered while the children go; they go while the grid is whole.
  syncing_ = true;
  for (const QPointer<QWidget>& ancestor : tracked_) {
    if (ancestor) ancestor->removeEventFilter(this);
  }
  for (const auto& [key, card] : cards_) delete card;
  cards_.clear();
  delete head_;
  delete tail_;
}

void CardGrid::set_keys(std::vector<std::string> keys) {
  const bool count_changed = keys.size() != keys_.size();
  keys_ = std::move(keys);
  index_of_.clear();
  index_of_.reserve(keys_.size());
  for (std::size_t index = 0; index < keys_.size(); ++index) index_of_.emplace(keys_[index], index);
  std::vector<QWidget*> gone;
  for (auto it = cards_.begin(); it != cards_.end();) {
    if (index_of_.contains(it->first)) {
      ++it;
      continue;
    }
    gone.push_back(it->second);
    it = cards_.erase(it);
  }
  // A dropped card that holds the focus hands it on through the chain, not into the grid again.
  syncing_ = true;
  for (QWidget* card : gone) drop(card);
  syncing_ = false;
  place_cards();
  chain_dirty_ = true;
  if (count_changed) updateGeometry();
  sync();
}

QWidget* CardGrid::card_at(std::size_t index) const {
  return index < keys_.size() ? card_of(keys_[index]) : nullptr;
}

QWidget* CardGrid::card_of(const std::string& key) const {
  const auto found = cards_.find(key);
  return found == cards_.end() ? nullptr : found->second;
}

std::vector<std::pair<QWidget*, std::size_t>> CardGrid::cards() const {
  std::vector<std::pair<QWidget*, std::size_t>> made;
  made.reserve(cards_.size());
  for (const auto& [key, card] : cards_) made.emplace_back(card, index_of_.at(key));
  return made;
}

int CardGrid::columns(int width) const noexcept {
  return std::max(1, (width + gap_) / (card_size_.width() + gap_));
}

QRect CardGrid::cell(std::size_t index) const {
  const auto per_row = static_cast<std::size_t>(columns(width()));
  const int column = static_cast<int>(index % per_row);
  const int row = static_cast<int>(index / per_row);
  return {QPoint(column * (card_size_.width() + gap_), row * (card_size_.height() + gap_)),
          card_size_};
}

int CardGrid::heightForWidth(int width) const {
  if (keys_.empty()) return 0;
  const auto per_row = static_cast<std::size_t>(columns(width));
  const int rows = static_cast<int>((keys_.size() + per_row - 1) / per_row);
  return rows * card_size_.height() + (rows - 1) * gap_;
}

QSize CardGrid::sizeHint() const { return keys_.empty() ? QSize(0, 0) : card_size_; }

QSize CardGrid::minimumSizeHint() const { return sizeHint(); }

QWidget* CardGrid::reveal(std::size_t index) {
  if (index >= keys_.size()) return nullptr;
  auto* area = qobject_cast<QScrollArea*>(area_.data());
  if (area != nullptr && area->widget() != nullptr && area->widget()->isAncestorOf(this)) {
    // The whole card, when the viewport can hold it.
    const QRect target = cell(index);
    const QPoint half(target.width() / 2, target.height() / 2);
    const QPoint centre = mapTo(area->widget(), target.topLeft() + half);
    area->ensureVisible(centre.x(), centre.y(), half.x(), half.y());
  }
  QWidget* card = card_at(index);
  if (card == nullptr) card = make(index);
  if (chain_dirty_) chain_focus();
  return card;
}

bool CardGrid::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  switch (event->type()) {
    case QEvent::ParentChange: track_ancestors(); break;
    case QEvent::Show:
    case QEvent::Move: sync(); break;
    case QEvent::Resize:
      place_cards();
      sync();
      break;
    default: break;
  }
  return handled;
}

bool CardGrid::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ParentChange:
      track_ancestors();
      sync();
      break;
    // The viewport resizing, the content scrolling, the sections around moving.
    case QEvent::Move:
    case QEvent::Resize: sync(); break;
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

void CardGrid::track_ancestors() {
  for (const QPointer<QWidget>& ancestor : tracked_) {
    if (ancestor) ancestor->removeEventFilter(this);
  }
  tracked_.clear();
  viewport_ = nullptr;
  area_ = nullptr;
  for (QWidget* ancestor = parentWidget(); ancestor != nullptr;
       ancestor = ancestor->parentWidget()) {
    ancestor->installEventFilter(this);
    tracked_.emplace_back(ancestor);
    auto* area = qobject_cast<QAbstractScrollArea*>(ancestor->parentWidget());
    if (area != nullptr && area->viewport() == ancestor) {
      viewport_ = ancestor;
      area_ = area;
      return;
    }
  }
}

void CardGrid::sync() {
  if (syncing_) {
    sync_again_ = true;
    return;
  }
  syncing_ = true;
  do {
    sync_again_ = false;
    sync_once();
  } while (sync_again_);
  syncing_ = false;
  if (chain_dirty_) chain_focus();
}

void CardGrid::sync_once() {
  // A hidden grid keeps what it has until it shows again.
  if (!isVisible()) return;
  const auto [begin, end] = items_in_sight();
  std::vector<QWidget*> gone;
  for (auto it = cards_.begin(); it != cards_.end();) {
    const std::size_t index = index_of_.at(it->first);
    if ((index >= begin && index < end) || held(*it->second)) {
      ++it;
      continue;
    }
    gone.push_back(it->second);
    it = cards_.erase(it);
  }
  for (QWidget* card : gone) drop(card);
  for (std::size_t index = begin; index < end; ++index) {
    if (!cards_.contains(keys_[index])) make(index);
  }
}

// The items whose cards lie, at least in part, inside the viewport: [first, end).
std::pair<std::size_t, std::size_t> CardGrid::items_in_sight() const {
  if (keys_.empty()) return {0, 0};
  QRect sight = rect();
  if (viewport_) sight &= QRect(mapFrom(viewport_, QPoint(0, 0)), viewport_->size());
  if (sight.isEmpty()) return {0, 0};
  const auto per_row = static_cast<std::size_t>(columns(width()));
  const int pitch = card_size_.height() + gap_;
  int first_row = sight.top() / pitch;
  // Only the gap under that row shows.
  if (sight.top() - first_row * pitch >= card_size_.height()) ++first_row;
  const int last_row = sight.bottom() / pitch;
  if (last_row < first_row) return {0, 0};
  const std::size_t first = std::min(keys_.size(), static_cast<std::size_t>(first_row) * per_row);
  const std::size_t end = std::min(keys_.size(), static_cast<std::size_t>(last_row + 1) * per_row);
  return {first, end};
}

QWidget* CardGrid::make(std::size_t index) {
  QWidget* card = delegate_.make_card(index, this);
  card->setParent(this);
  card->setGeometry(cell(index));
  card->show();
  cards_.emplace(keys_[index], card);
  chain_dirty_ = true;
  return card;
}

void CardGrid::drop(QWidget* card) {
  chain_dirty_ = true;
  card->hide();
  // Out of the tree now, deleted once the event that led here is over.
  card->setParent(nullptr);
  card->deleteLater();
}

bool CardGrid::held(const QWidget& card) const {
  // The window's focus, which comes back to it after a pop-up or when the window is active again.
  const QWidget* focus = card.window()->focusWidget();
  if (focus != nullptr && (focus == &card || card.isAncestorOf(focus))) return true;
  return delegate_.holds(card);
}

void CardGrid::place_cards() {
  for (const auto& [key, card] : cards_) card->setGeometry(cell(index_of_.at(key)));
}

// Chains the controls of the cards made, in item order, between the two ends, so that Tab
// never reaches a card out of its turn.
void CardGrid::chain_focus() {
  chain_dirty_ = false;
  std::vector<std::pair<std::size_t, QWidget*>> ordered;
  ordered.reserve(cards_.size());
  for (const auto& [key, card] : cards_) ordered.emplace_back(index_of_.at(key), card);
  std::sort(ordered.begin(), ordered.end());
  QWidget* previous = head_;
  for (const auto& [index, card] : ordered) {
    for (QWidget* stop : stops_of(card, false)) {
      QWidget::setTabOrder(previous, stop);
      previous = stop;
    }
  }
  QWidget::setTabOrder(previous, tail_);
}

QWidget* CardGrid::card_with_focus() const {
  QWidget* focus = QApplication::focusWidget();
  while (focus != nullptr && focus->parentWidget() != this) focus = focus->parentWidget();
  if (focus == nullptr) return nullptr;
  for (const auto& [key, card] : cards_) {
    if (card == focus) return card;
  }
  return nullptr;
}

void CardGrid::focus_stop(QWidget* stop, bool next) {
  stop->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  // As the scroll area itself does when Tab moves the focus inside it.
  if (auto* area = qobject_cast<QScrollArea*>(area_.data())) area->ensureWidgetVisible(stop);
}

bool CardGrid::focusNextPrevChild(bool next) {
  QWidget* card = syncing_ ? nullptr : card_with_focus();
  if (card == nullptr) return QWidget::focusNextPrevChild(next);
  const std::vector<QWidget*> stops = stops_of(card, true);
  const auto at = std::find(stops.begin(), stops.end(), QApplication::focusWidget());
  if (at != stops.end()) {
    if (next && at + 1 != stops.end()) {
      focus_stop(*(at + 1), next);
      return true;
    }
    if (!next && at != stops.begin()) {
      focus_stop(*(at - 1), next);
      return true;
    }
  }
  std::size_t index = 0;
  for (const auto& [key, made] : cards_) {
    if (made == card) index = index_of_.at(key);
  }
  while (next ? index + 1 < keys_.size() : index > 0) {
    index = next ? index + 1 : index - 1;
    QWidget* target = reveal(index);
    const std::vector<QWidget*> targets = target ? stops_of(target, true) : std::vector<QWidget*>{};
    if (targets.empty()) continue;
    focus_stop(next ? targets.front() : targets.back(), next);
    return true;
  }
  leave(next);
  return true;
}

void CardGrid::enter(bool next) {
  if (keys_.empty()) {
    leave(next);
    return;
  }
  std::size_t index = next ? 0 : keys_.size() - 1;
  while (true) {
    QWidget* target = reveal(index);
    const std::vector<QWidget*> targets = target ? stops_of(target, true) : std::vector<QWidget*>{};
    if (!targets.empty()) {
      focus_stop(next ? targets.front() : targets.back(), next);
      return;
    }
    if (next ? index + 1 >= keys_.size() : index == 0) break;
    index = next ? index + 1 : index - 1;
  }
  leave(next);
}

// Puts the focus on the grid's end in that direction, then lets the window's own Tab order
// carry it on from there.
void CardGrid::leave(bool next) {
  FocusEnd* end = next ? tail_ : head_;
  leaving_ = true;
  end->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  leaving_ = false;
  QWidget::focusNextPrevChild(next);
}

}  // namespace tarvin::frontend::component
