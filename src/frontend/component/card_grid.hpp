#pragma once

// The card grid: cards of one fixed size placed left to right, wrapping to a new row when the
// next one does not fit, with one gap between them both ways; its height follows from its width
// and the number of items. Only the cards of the rows in sight of the scroll area around it are
// made, so thousands of items cost what a few rows cost. A card that leaves the sight is dropped
// and made anew, by the delegate, when it comes back, unless the user holds it (the focus is in
// it, or the delegate says a pop-up of it is open): that one stays as it is, out of sight. Cards
// are kept by key when the items change. Tab and Backtab go through the cards in item order,
// making the next one and scrolling to it; Tab from before the grid enters at the first item,
// Backtab from after it at the last.

#include <QPointer>
#include <QSize>
#include <QWidget>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class QAbstractScrollArea;

namespace tarvin::frontend::component {

class CardGrid final : public QWidget {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // A card showing item `index`, made as a child of `grid`; the grid places and shows it.
    virtual QWidget* make_card(std::size_t index, QWidget* grid) = 0;
    // Whether dropping the card would lose something the user has open in it.
    virtual bool holds(const QWidget& card) const = 0;
  };

  CardGrid(QSize card_size, int gap, Delegate& delegate, QWidget* parent = nullptr);
  ~CardGrid() override;

  // The items, one distinct key each, in order. The card of a key that stays moves to its new
  // place; the cards of keys that went are dropped.
  void set_keys(std::vector<std::string> keys);
  std::size_t count() const noexcept { return keys_.size(); }
  const std::string& key(std::size_t index) const { return keys_.at(index); }

  // The card of item `index` or of `key`, or null while none is made.
  QWidget* card_at(std::size_t index) const;
  QWidget* card_of(const std::string& key) const;
  // The cards made now, with their item's index, in no particular order.
  std::vector<std::pair<QWidget*, std::size_t>> cards() const;
  std::size_t cards_made() const noexcept { return cards_.size(); }

  // How many cards a row of `width` holds (at least one), and where item `index` lies.
  int columns(int width) const noexcept;
  QRect cell(std::size_t index) const;
  // Scrolls item `index` into sight, as far as the scroll area lets it, and returns its card.
  QWidget* reveal(std::size_t index);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  class FocusEnd;

  void track_ancestors();
  void sync();
  void sync_once();
  std::pair<std::size_t, std::size_t> items_in_sight() const;
  QWidget* make(std::size_t index);
  void drop(QWidget* card);
  bool held(const QWidget& card) const;
  void place_cards();
  void chain_focus();
  QWidget* card_with_focus() const;
  void focus_stop(QWidget* stop, bool next);
  void enter(bool at_front);
  void leave(bool next);

  QSize card_size_;
  int gap_;
  Delegate& delegate_;
  std::vector<std::string> keys_;
  std::unordered_map<std::string, std::size_t> index_of_;
  std::unordered_map<std::string, QWidget*> cards_;
  // The ancestors whose moves and resizes change what is in sight, up to the scroll area's
  // viewport; none found leaves every item in sight.
  std::vector<QPointer<QWidget>> tracked_;
  QPointer<QWidget> viewport_;
  QPointer<QAbstractScrollArea> area_;
  FocusEnd* head_;
  FocusEnd* tail_;
  bool syncing_ = false;
  bool sync_again_ = false;
  bool chain_dirty_ = false;
  bool leaving_ = false;
};

}  // namespace tarvin::frontend::component
