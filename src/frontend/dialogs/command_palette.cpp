/*
 * Filters a prebuilt, shared list of entries by a typed query and reports which entry the user
 * confirms. The model never copies or reorders the entries: it keeps the positions of the matches,
 * so a view row has to go through entry_index() before it means anything outside. Typing resets
 * the model, then highlights the first row, then resizes the list, in that order. Keyboard focus
 * stays in the query input, and an event filter on it turns the arrow and Enter keys into moves
 * and confirmations in the list.
 */
#include "frontend/dialogs/command_palette.hpp"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

#include "frontend/component/icons.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/qt_text.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using component::px;
using component::Space;

// Serves both as the size hint of a row and as the factor in fit_list(); the two must agree or the
// list's height stops matching its rows.
constexpr int kRowHeight = 36;
constexpr int kQueryHeight = 44;
// Around the rows, inside the list; the list's height counts it.
constexpr int kListPadding = px(Space::Quarter);

}  // namespace

bool palette_entry_matches(const PaletteEntry& entry, const QString& query) {
  if (query.isEmpty()) return true;
  if (qs(entry.label).contains(query, Qt::CaseInsensitive)) return true;
  // An entry without keywords gives false here, so it can be found by its label alone.
  return std::ranges::any_of(entry.keywords, [&](const std::string& keyword) {
    return qs(keyword).contains(query, Qt::CaseInsensitive);
  });
}

PaletteModel::PaletteModel(std::shared_ptr<const PaletteList> list, QObject* parent)
    : QAbstractListModel(parent), list_(std::move(list)) {
  // The empty query matches everything, so the model starts with all entries listed.
  set_query({});
}

// Rebuilds the matches inside a model reset. A reset drops the view's current index and selection,
// so whoever calls this has to highlight a row again.
void PaletteModel::set_query(const QString& query) {
  beginResetModel();
  matches_.clear();
  for (std::size_t i = 0; i < list_->entries.size(); ++i) {
    if (palette_entry_matches(list_->entries[i], query)) matches_.push_back(i);
  }
  endResetModel();
}

int PaletteModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is a row, and rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(matches_.size());
}

QVariant PaletteModel::data(const QModelIndex& index, int role) const {
  // The row is checked before entry_index(), whose at() throws when out of range.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const PaletteEntry& entry = list_->entries[entry_index(index.row())];
  switch (role) {
    case Qt::DisplayRole: return qs(entry.label);
    case Qt::DecorationRole: return component::icon(entry.icon);
    case Qt::SizeHintRole: return QSize(0, kRowHeight);
    default: return {};
  }
}

CommandPalette::CommandPalette(std::shared_ptr<const PaletteList> list, QWidget* parent)
    : QWidget(parent),
      query_(new QLineEdit(this)),
      view_(new QListView(this)),
      model_(new PaletteModel(std::move(list), this)) {
  setObjectName("command-palette");
  setFixedWidth(kPaletteWidth);
  auto* column = new QVBoxLayout(this);
  constexpr int inset = component::Theme::border_px;
  column->setContentsMargins(inset, inset, inset, inset);
  column->setSpacing(0);

  query_->setObjectName("command-palette-query");
  component::style_control(query_);
  query_->setPlaceholderText(
      qs(utils::Tr{"Поиск сборок и действий", "Search instances and actions"}.text()));
  query_->setFrame(false);
  query_->setMinimumHeight(kQueryHeight);
  query_->setTextMargins(px(Space::ThreeQuarters), 0, px(Space::ThreeQuarters), 0);
  query_->installEventFilter(this);
  column->addWidget(query_);

  auto* divider = new QWidget(this);
  divider->setFixedHeight(component::Theme::border_px);
  divider->setAutoFillBackground(true);
  QPalette line = divider->palette();
  line.setColor(QPalette::Window, component::current_theme().border);
  divider->setPalette(line);
  column->addWidget(divider);

  view_->setObjectName("command-palette-list");
  view_->setModel(model_);
  view_->setFrameShape(QFrame::NoFrame);
  view_->setIconSize(QSize(16, 16));
  view_->setUniformItemSizes(true);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  // A click on a row must not take the focus from the query, where the key handling sits.
  view_->setFocusPolicy(Qt::NoFocus);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->viewport()->setAutoFillBackground(false);
  const auto& theme = component::current_theme();
  view_->setStyleSheet(
      QStringLiteral("QListView { background: transparent; border: none; padding: %4px; }"
                     "QListView::item { padding: 0 8px; border-radius: %1px; color: %2; }"
                     "QListView::item:selected { background: %3; color: %2; }"
                     "QScrollBar:vertical { width: 6px; background: transparent; }"
                     "QScrollBar::handle:vertical { background: %3; border-radius: 3px;"
                     " min-height: 24px; }"
                     "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }")
          .arg(theme.radius_px)
          .arg(theme.foreground.name(), theme.accent.name())
          .arg(kListPadding));
  column->addWidget(view_);

  // The model goes first: highlight() and fit_list() both read the row count left by the new
  // query.
  connect(query_, &QLineEdit::textChanged, this, [this](const QString& text) {
    model_->set_query(text);
    highlight(0);
    fit_list();
  });
  connect(view_, &QListView::clicked, this,
          [this](const QModelIndex& index) { confirm_row(index.row()); });
  highlight(0);
  fit_list();
}

// A row outside the matches clears the selection. With no matches, both arrow keys end up here:
// Down asks for row -1 and Up for row 0 of 0.
void CommandPalette::highlight(int row) {
  if (row < 0 || row >= model_->rowCount()) {
    view_->clearSelection();
    return;
  }
  const QModelIndex index = model_->index(row);
  view_->setCurrentIndex(index);
  view_->scrollTo(index);
}

// Three rows give 108 pixels plus the padding above and below; ten rows already make 360, the
// maximum, and from there the list scrolls. No rows give height 0, without padding.
void CommandPalette::fit_list() {
  const int rows = model_->rowCount();
  view_->setFixedHeight(
      std::min(kPaletteListMaxHeight, rows * kRowHeight + (rows > 0 ? 2 * kListPadding : 0)));
}

// Emits the position in the built list, not the row: when entries 2 and 5 match, confirming row 1
// emits 5. Row -1, meaning no current row, is ignored.
void CommandPalette::confirm_row(int row) {
  if (row < 0 || row >= model_->rowCount()) return;
  emit chosen(model_->entry_index(row));
}

bool CommandPalette::eventFilter(QObject* watched, QEvent* event) {
  if (watched == query_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const int row = view_->currentIndex().isValid() ? view_->currentIndex().row() : -1;
    switch (key->key()) {
      // Moves stop at the ends instead of wrapping: with three rows, Down on row 2 gives min(3, 2)
      // and stays. Returning true keeps the key from the line edit.
      case Qt::Key_Down: highlight(std::min(row + 1, model_->rowCount() - 1)); return true;
      case Qt::Key_Up: highlight(std::max(row - 1, 0)); return true;
      case Qt::Key_Return:
      case Qt::Key_Enter: confirm_row(row); return true;
      default: break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void CommandPalette::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  query_->setFocus(Qt::PopupFocusReason);
}

void CommandPalette::paintEvent(QPaintEvent*) {
  const auto& theme = component::current_theme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath outer;
  outer.addRoundedRect(QRectF(rect()), theme.radius_large_px, theme.radius_large_px);
  painter.fillPath(outer, theme.border);
  QPainterPath inner;
  // The inner shape sits one pixel inside the outer one, so its radius is one smaller to keep the
  // ring even around the corners; a theme with radius 0 stays at 0.
  const int radius = std::max(0, theme.radius_large_px - 1);
  inner.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
  painter.fillPath(inner, theme.popover);
}

}  // namespace tarvin::frontend
