/*
 * Draws a drop-down button whose pop-up holds a search line above a list of sectioned rows. A
 * delegate supplies the sections, the items and the search; the model flattens them into one list
 * of rows, and the row painter draws that list. Typing goes to the delegate's search, after which
 * rows_changed rebuilds the model and sets the highlight again. A click or Return ends in
 * confirm_row, which stores the choice as value and text, closes the pop-up and then emits the
 * signal. Since searching can shift positions, the chosen row is found again by value at each
 * rebuild, and any change to what the delegate reports must be followed by such a rebuild.
 */
#include "frontend/component/searchable_select.hpp"

#include <QAbstractListModel>
#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "frontend/component/icons.hpp"
#include "frontend/component/theme.hpp"

namespace tarvin::frontend::component {
namespace {

// Most rows the list shows before it scrolls, headers included; also the number of items Page Up
// and Page Down move by.
constexpr int kVisibleRows = 10;
constexpr int kMinPopupWidth = 200;
constexpr int kIconSize = 14;
// Below the rows of the list, and between the select and its pop-up.
constexpr int kPopupGap = px(Space::Quarter);

// An option row: one line of text with 6 px above and below it.
int option_row_height(const QFontMetrics& metrics) { return metrics.height() + 12; }

// Extra data the model hands to the row painter: whether the row is a header, and whether it is
// the chosen one.
enum Role { kHeaderRole = Qt::UserRole + 1, kChosenRole };

// The rules are tied to the name "select-popup", so the frame must keep that name for its search
// line and list to be styled.
QString popup_style(const Theme& t) {
  return QStringLiteral(
             "QFrame#select-popup QLineEdit { background: transparent; border: none;"
             " border-bottom: 1px solid %1; padding: 6px 4px; color: %2; }\n"
             "QFrame#select-popup QListView { background: transparent; border: none; }\n")
      .arg(css(t.border), css(t.foreground));
}

}  // namespace

// Russian has its own texts; other languages get the English ones.
SelectTexts select_texts(utils::Language language) {
  if (language == utils::Language::Russian) {
    return {QString::fromUtf8("Выберите"), QString::fromUtf8("Поиск…")};
  }
  return {QStringLiteral("Please select"), QStringLiteral("Search...")};
}

// The shown sections flattened into rows: a header row (when the section has a header) followed
// by the section's rows; empty sections leave no row at all.
class SearchableSelect::Model final : public QAbstractListModel {
 public:
  struct Row {
    int section = 0;
    int row = -1;  // -1: the section's header
  };

  explicit Model(QObject* parent) : QAbstractListModel(parent) {}

  // Takes a fresh snapshot of the delegate's sections and row counts. For an empty section
  // followed by one with a header and three rows, rows_ becomes header, 0, 1, 2 and first_item_
  // becomes {-1, 1}.
  void rebuild(const SelectDelegate* delegate, std::optional<SelectPosition> chosen) {
    // The reset makes attached views drop their current index and selection, which is why
    // rows_changed sets the current row again afterwards.
    beginResetModel();
    delegate_ = delegate;
    rows_.clear();
    first_item_.clear();
    const int sections = delegate_->section_count();
    // The clamp keeps a negative section count from turning into a huge unsigned size.
    first_item_.assign(static_cast<std::size_t>(std::max(sections, 0)), -1);
    for (int section = 0; section < sections; ++section) {
      const int count = delegate_->row_count(section);
      if (count <= 0) continue;
      if (!delegate_->section_header(section).isEmpty()) rows_.push_back({section, -1});
      // Recorded after the header was pushed, so it points at the section's first item and not at
      // its header.
      first_item_[static_cast<std::size_t>(section)] = static_cast<int>(rows_.size());
      for (int row = 0; row < count; ++row) rows_.push_back({section, row});
    }
    // Has to come after the loop, since flat_row reads first_item_.
    chosen_ = chosen ? flat_row(*chosen) : -1;
    endResetModel();
  }

  // -1 when the position is not shown.
  int flat_row(SelectPosition position) const {
    // In the example of an empty section before one with a header and three rows, position {1, 2}
    // gives 1 + 2 = 3, while {0, 0} gives -1 because its section left no rows.
    if (position.section < 0 || position.row < 0) return -1;
    const auto section = static_cast<std::size_t>(position.section);
    if (section >= first_item_.size() || first_item_[section] < 0) return -1;
    if (position.row >= delegate_->row_count(position.section)) return -1;
    return first_item_[section] + position.row;
  }

  // The reverse of flat_row. Headers and rows out of range give no position, which is how
  // move_current and confirm_row tell an item from the rest.
  std::optional<SelectPosition> position_at(int flat) const {
    if (flat < 0 || flat >= static_cast<int>(rows_.size())) return std::nullopt;
    const Row& row = rows_[static_cast<std::size_t>(flat)];
    if (row.row < 0) return std::nullopt;
    return SelectPosition{row.section, row.row};
  }

  int first_item_row() const {
    for (int flat = 0; flat < static_cast<int>(rows_.size()); ++flat) {
      if (rows_[static_cast<std::size_t>(flat)].row >= 0) return flat;
    }
    return -1;
  }

  int chosen_row() const noexcept { return chosen_; }

  // A flat list: rows have no children, so a valid parent reports none.
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
      case Qt::DisplayRole:
        if (row.row < 0) return delegate_->section_header(row.section);
        if (auto item = delegate_->item({row.section, row.row})) return item->text;
        return {};
      case kHeaderRole: return row.row < 0;
      case kChosenRole: return index.row() == chosen_;
      default: return {};
    }
  }

  // Headers are neither enabled nor selectable, so the view does not select them and the hover
  // handler passes over them.
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    if (rows_[static_cast<std::size_t>(index.row())].row < 0) return Qt::ItemNeverHasChildren;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  }

 private:
  // Not owned. The select must keep the delegate alive until the next rebuild has replaced this
  // pointer.
  const SelectDelegate* delegate_ = nullptr;
  std::vector<Row> rows_;
  // For each section, the flat row of its first item, or -1 when the section has no rows.
  std::vector<int> first_item_;
  int chosen_ = -1;
};

// Draws headers small and muted, the highlighted row on the accent colour, a check mark on the
// chosen row. Every row has one height, so the list can stay uniform.
class SearchableSelect::RowPainter final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const Theme& theme = current_theme();
    const QString text = index.data(Qt::DisplayRole).toString();
    // The side padding follows the font: a 16 px high font gives 8 px on each side.
    const int pad = option.fontMetrics.height() / 2;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (index.data(kHeaderRole).toBool()) {
      QFont font = option.font;
      font.setPointSizeF(option.font.pointSizeF() * 0.75);
      font.setWeight(QFont::Medium);
      painter->setFont(font);
      painter->setPen(theme.muted_foreground);
      painter->drawText(option.rect.adjusted(pad, 0, -pad, 0), Qt::AlignVCenter | Qt::AlignLeft,
                        text);
      painter->restore();
      return;
    }
    // Hovering makes a row current as well, so mouse and keyboard share one highlight.
    if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver)) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(theme.accent);
      painter->drawRoundedRect(QRectF(option.rect).adjusted(2, 1, -2, -1), theme.radius_px,
                               theme.radius_px);
    }
    QRect text_rect = option.rect.adjusted(pad, 0, -pad, 0);
    if (index.data(kChosenRole).toBool()) {
      const QRect mark(text_rect.right() - kIconSize, text_rect.center().y() - kIconSize / 2,
                       kIconSize, kIconSize);
      component::icon("icons/check.svg").paint(painter, mark);
      // The text gives way to the mark. With a row 200 px wide from x = 0 and a padding of 8, the
      // mark starts at 191 - 14 = 177 and the text's right edge is set to 173.
      text_rect.setRight(mark.left() - pad / 2);
    }
    painter->setPen(theme.foreground);
    painter->setFont(option.font);
    painter->drawText(text_rect, Qt::AlignVCenter | Qt::AlignLeft,
                      option.fontMetrics.elidedText(text, Qt::ElideRight, text_rect.width()));
    painter->restore();
  }

  // place_popup computes the list's height from the same function, so both must keep using it or
  // rows would be cut off.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return {option.rect.width(), option_row_height(option.fontMetrics)};
  }
};

SearchableSelect::SearchableSelect(std::unique_ptr<SelectDelegate> delegate,
                                   std::optional<SelectPosition> initial, QWidget* parent)
    : QPushButton(parent), delegate_(std::move(delegate)) {
  setObjectName("select");
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Also reaches the pop-up's search line, under the pop-up's own rules.
  style_control(this);

  // A window of its own on screen, yet a child object of the select, which therefore deletes it
  // along with the search line and the list.
  popup_ = new QFrame(this, Qt::Popup);
  popup_->setObjectName("select-popup");
  // The event filter paints the rounded background: a style sheet background was never drawn
  // on this popup window. Without an alpha channel, a popup over the launcher's window showed
  // nothing but black on X servers without a compositor.
  popup_->setAttribute(Qt::WA_TranslucentBackground);
  popup_->setStyleSheet(popup_style(current_theme()));
  auto* column = new QVBoxLayout(popup_);
  // Keeps the children off the border line that the event filter paints.
  constexpr int inset = Theme::border_px;
  column->setContentsMargins(inset, inset, inset, inset);
  column->setSpacing(0);
  search_ = new QLineEdit(popup_);
  search_->setPlaceholderText(select_texts(utils::current_language()).search_placeholder);
  search_->addAction(component::icon("icons/search.svg"), QLineEdit::LeadingPosition);
  search_->installEventFilter(this);
  column->addWidget(search_);
  list_ = new QListView(popup_);
  // The view may then measure one row and use its height for the rest, which holds because
  // sizeHint does not depend on the index.
  list_->setUniformItemSizes(true);
  // Keyboard focus stays in the search line, whose key presses the event filter turns into list
  // movement, so typing and arrow keys work together.
  list_->setFocusPolicy(Qt::NoFocus);
  // Without tracking, the view would not report rows entered while no mouse button is down, and
  // hovering would not move the highlight.
  list_->setMouseTracking(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setItemDelegate(new RowPainter(list_));
  model_ = new Model(this);
  list_->setModel(model_);
  column->addWidget(list_);
  popup_->installEventFilter(this);

  // The parts take their names from the select: "select" gives "select-search" and "select-list".
  // Run once here and again whenever the select is renamed.
  auto name_parts = [this] {
    search_->setObjectName(objectName() + "-search");
    list_->setObjectName(objectName() + "-list");
  };
  name_parts();
  connect(this, &QObject::objectNameChanged, this, name_parts);
  connect(this, &QPushButton::clicked, this, [this] {
    if (is_popup_open()) {
      close_popup();
    } else {
      open_popup();
    }
  });
  // The delegate filters first, then the rows are read anew. The pop-up is placed again only while
  // open, because its height follows the row count; open_popup places it itself after clearing the
  // line.
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& query) {
    delegate_->search(query);
    rows_changed();
    if (is_popup_open()) place_popup();
  });
  connect(list_, &QListView::clicked, this,
          [this](const QModelIndex& index) { confirm_row(index.row()); });
  connect(list_, &QListView::entered, this, [this](const QModelIndex& index) {
    if (index.flags() & Qt::ItemIsSelectable) list_->setCurrentIndex(index);
  });

  rows_changed();
  set_selected(initial);
}

SearchableSelect::~SearchableSelect() = default;

// Takes over a delegate that must not be null. The choice survives if the new delegate still knows
// its value, with position and text refreshed from there; otherwise it is cleared. The old
// delegate is held until the model has been rebuilt. No confirmed signal is sent.
void SearchableSelect::set_delegate(std::unique_ptr<SelectDelegate> delegate) {
  std::unique_ptr<SelectDelegate> old = std::exchange(delegate_, std::move(delegate));
  if (choice_) {
    const auto found = delegate_->position(choice_->value);
    const auto item = found ? delegate_->item(*found) : std::nullopt;
    if (item) {
      choice_ = Choice{*found, item->value, item->text};
    } else {
      choice_.reset();
    }
  }
  rows_changed();
  refresh_face();
  // The model no longer points at the old delegate once it is rebuilt.
  old.reset();
}

QVariant SearchableSelect::selected_value() const { return choice_ ? choice_->value : QVariant(); }

QString SearchableSelect::selected_text() const { return choice_ ? choice_->text : QString(); }

QString SearchableSelect::face_text() const {
  // Read at every paint, so a change of language shows at the next one.
  return choice_ ? choice_->text : select_texts(utils::current_language()).placeholder;
}

std::optional<SelectPosition> SearchableSelect::selected_position() const {
  if (!choice_) return std::nullopt;
  return choice_->position;
}

// Selects from code, without the confirmed signal. No position, or one for which the delegate has
// no item, clears the choice and brings back the placeholder.
void SearchableSelect::set_selected(std::optional<SelectPosition> position) {
  std::optional<SelectItem> item = position ? delegate_->item(*position) : std::nullopt;
  if (item) {
    choice_ = Choice{*position, std::move(item->value), std::move(item->text)};
  } else {
    choice_.reset();
  }
  rows_changed();
  refresh_face();
}

void SearchableSelect::open_popup() {
  if (!isEnabled() || is_popup_open()) return;
  // A fresh search each time: clearing the line shows every row again.
  search_->clear();
  // The language may have changed since the pop-up was built, so the hint is read again at each
  // opening.
  search_->setPlaceholderText(select_texts(utils::current_language()).search_placeholder);
  // Clearing a line that is already empty sends no textChanged, so the rows are rebuilt here in
  // either case.
  rows_changed();
  place_popup();
  popup_->show();
  search_->setFocus(Qt::PopupFocusReason);
}

void SearchableSelect::close_popup() { popup_->hide(); }

bool SearchableSelect::is_popup_open() const { return popup_->isVisible(); }

void SearchableSelect::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  // Text and icon are emptied so that the style draws just the button's background; the label and
  // chevron are painted by hand below.
  option.text.clear();
  option.icon = QIcon();
  painter.drawControl(QStyle::CE_PushButtonBevel, option);

  const int pad = px(Space::ThreeQuarters, rem_of(this));
  const QRect area = rect().adjusted(pad, 0, -pad, 0);
  const QRect chevron(area.right() - kIconSize, area.center().y() - kIconSize / 2, kIconSize,
                      kIconSize);
  component::icon("icons/chevron-down.svg")
      .paint(&painter, chevron, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
  const QRect text_rect = area.adjusted(0, 0, -(kIconSize + pad / 2), 0);
  const Theme& theme = current_theme();
  painter.setPen(choice_ && isEnabled() ? theme.foreground : theme.muted_foreground);
  painter.drawText(text_rect, Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(face_text(), Qt::ElideRight, text_rect.width()));
}

bool SearchableSelect::eventFilter(QObject* watched, QEvent* event) {
  if (watched == popup_ && event->type() == QEvent::Paint) {
    const Theme& theme = current_theme();
    QPainter painter(popup_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme.border, 1));
    painter.setBrush(theme.popover);
    const double radius = theme.radius_px;
    // The half-pixel inset centres the 1 px pen on whole pixels, which keeps the border sharp and
    // inside the window.
    painter.drawRoundedRect(QRectF(popup_->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    // Stops the frame's own painting; the search line and list receive their own paint events and
    // still appear.
    return true;
  }
  if (watched == popup_ && event->type() == QEvent::MouseButtonPress) {
    // A press on the face closes the popup; it must not reopen it on release.
    const auto* press = static_cast<QMouseEvent*>(event);
    const QPoint on_face = mapFromGlobal(press->globalPosition().toPoint());
    if (rect().contains(on_face)) popup_->setAttribute(Qt::WA_NoMouseReplay);
  }
  if (watched == search_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
      case Qt::Key_Down: move_current(1); return true;
      case Qt::Key_Up: move_current(-1); return true;
      case Qt::Key_PageDown: move_current(kVisibleRows); return true;
      case Qt::Key_PageUp: move_current(-kVisibleRows); return true;
      case Qt::Key_Return:
      // With no current row the number is -1, which confirm_row ignores, so Return on an empty
      // result leaves the pop-up open.
      case Qt::Key_Enter: confirm_row(list_->currentIndex().row()); return true;
      case Qt::Key_Escape:
        close_popup();
        setFocus(Qt::PopupFocusReason);
        return true;
      // Other keys go on to the search line as ordinary typing.
      default: break;
    }
  }
  return QPushButton::eventFilter(watched, event);
}

void SearchableSelect::refresh_face() {
  // The face may cut a long text short, so the tooltip carries it in full.
  setToolTip(choice_ ? choice_->text : QString());
  update();
}

// Rebuilds the model and puts the highlight on the chosen row, or on the first item when the
// choice is not among the rows shown. With no items at all, no row is current.
void SearchableSelect::rows_changed() {
  std::optional<SelectPosition> chosen;
  if (choice_) chosen = delegate_->position(choice_->value);
  model_->rebuild(delegate_.get(), chosen);
  int current = model_->chosen_row();
  if (current < 0) current = model_->first_item_row();
  if (current >= 0) {
    const QModelIndex index = model_->index(current);
    list_->setCurrentIndex(index);
    list_->scrollTo(index, QAbstractItemView::PositionAtCenter);
  }
}

// Moves the highlight by that many items, not rows. In header, a, b, header, c, one step down from
// b passes the header at 3 and lands on c at 4. A page step that runs past the end stops at the
// last item reached.
void SearchableSelect::move_current(int step) {
  const int count = model_->rowCount({});
  if (count == 0) return;
  // With nothing current, counting starts from -1, so a step down begins at row 0 and a step up
  // changes nothing.
  int row = list_->currentIndex().isValid() ? list_->currentIndex().row() : -1;
  const int direction = step > 0 ? 1 : -1;
  int target = row;
  // Step over headers; stop at the last row that can be chosen.
  for (int moved = 0, at = row; moved < std::abs(step);) {
    at += direction;
    if (at < 0 || at >= count) break;
    if (model_->position_at(at)) {
      target = at;
      ++moved;
    }
  }
  if (target < 0 || target == row) return;
  const QModelIndex index = model_->index(target);
  list_->setCurrentIndex(index);
  list_->scrollTo(index);
}

// Shared end of a click and of Return. Headers, rows out of range and items the delegate no longer
// has are ignored, and the pop-up stays open.
void SearchableSelect::confirm_row(int flat_row) {
  const auto position = model_->position_at(flat_row);
  if (!position) return;
  std::optional<SelectItem> item = delegate_->item(*position);
  if (!item) return;
  choice_ = Choice{*position, item->value, item->text};
  close_popup();
  setFocus(Qt::PopupFocusReason);
  rows_changed();
  refresh_face();
  // Sent last, so a handler already finds the new choice in place and the pop-up closed. Picking
  // the same item again sends it too.
  emit confirmed(choice_->value);
}

// Sizes the pop-up, then positions it, since the position depends on the final height. It must run
// after the rows are rebuilt.
void SearchableSelect::place_popup() {
  const int row_height = option_row_height(list_->fontMetrics());
  // At least one row's height is kept when a search finds nothing. With a 16 px high font a row
  // takes 28 px, so three rows need 84 px plus the gap.
  const int rows = std::clamp(model_->rowCount({}), 1, kVisibleRows);
  list_->setFixedHeight(rows * row_height + kPopupGap);
  const int width = std::max(this->width(), kMinPopupWidth);
  popup_->setFixedWidth(width);
  popup_->adjustSize();
  QPoint at = mapToGlobal(QPoint(0, height() + kPopupGap));
  if (const QScreen* display = screen()) {
    const QRect room = display->availableGeometry();
    // When the pop-up would run past the bottom of the usable screen area, it goes above the
    // button instead.
    if (at.y() + popup_->height() > room.bottom()) {
      at.setY(mapToGlobal(QPoint(0, 0)).y() - popup_->height() - 4);
    }
    // Shifts the pop-up sideways to stay on the screen. The inner maximum keeps the upper bound
    // from falling below the lower one, which std::clamp does not allow, when the pop-up is wider
    // than the screen.
    at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - width)));
  }
  popup_->move(at);
}

}  // namespace tarvin::frontend::component
