/*
 * Draws the launcher's side column and keeps its buttons in step with a SidebarModel. Sidebar
 * builds the fixed parts once; show_model then adjusts the shape, the texts, the two item groups
 * and the account button, and can be called on every render because unchanged parts return early.
 * The buttons paint themselves from the values last shown to them. Clicks change nothing here:
 * they leave as signals, and the result comes back with the next show_model.
 */
#include "frontend/pages/main_view/sidebar.hpp"

#include <QBoxLayout>
#include <QEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "frontend/component/elided_label.hpp"
#include "frontend/component/icon_button.hpp"
#include "frontend/component/icons.hpp"
#include "frontend/component/page_blocks.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/labels.hpp"
#include "frontend/pages/main_view/backend_labels.hpp"
#include "frontend/qt_text.hpp"
#include "frontend/texts.hpp"
#include "utils/text/text.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using component::px;
using component::Space;

constexpr int kItemHeight = 32;
constexpr int kIconSize = 16;
constexpr int kPadding = px(Space::Half);
// The side padding while collapsed, which centres the icons in the narrow column.
constexpr int kCollapsedPadding = px(Space::Quarter);
constexpr int kAccountHeight = 44;
constexpr int kItemGap = px(Space::Eighth);  // between the items of a group
constexpr int kRowGap = px(Space::Quarter);  // between the column's rows, and the header buttons
constexpr int kAvatarSize = 24;

// Sizes are in pixels, not points, so that the text fits the fixed pixel heights above. The weight
// comes as an int and is cast for setWeight.
QFont pixel_font(const QFont& base, int pixels, int weight = QFont::Normal) {
  QFont font = base;
  font.setPixelSize(pixels);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

void fill_rounded(QPainter& painter, const QRectF& box, int radius, const QColor& colour) {
  QPainterPath path;
  path.addRoundedRect(box, radius, radius);
  painter.fillPath(path, colour);
}

// The accent at 60 % opacity, so a hovered item stays weaker than the active one, which gets the
// full accent.
QColor hover_colour(const component::Theme& theme) {
  QColor colour = theme.accent;
  colour.setAlphaF(0.6f);
  return colour;
}

component::IconButton* ghost_button(std::string_view id, std::string_view icon, QWidget* parent) {
  auto* button = component::id_button(id, parent);
  button->set_variant(component::ButtonVariant::Ghost);
  button->set_size(component::ButtonSize::Small);
  button->set_icon(icon);
  return button;
}

QLabel* group_label(QWidget* parent) {
  auto* label = component::text_box({}, 12, QFont::Medium,
                                    component::current_theme().muted_foreground, parent);
  // The same inset as the icons of the expanded items, so the heading lines up with them.
  label->setContentsMargins(kPadding, 0, 0, 0);
  return label;
}

// Initials of a name in a filled circle.
void paint_avatar(QPainter& painter, const QRect& box, const QString& name) {
  const auto& theme = component::current_theme();
  painter.setPen(Qt::NoPen);
  painter.setBrush(theme.accent);
  painter.drawEllipse(box);
  QString initials;
  // Trimmed first, so that white space around the name plays no part in the initials.
  for (const auto& part : name_initials(utils::trim_white_space(name.toStdString()))) {
    initials += qs(part);
  }
  painter.setPen(theme.foreground);
  painter.setFont(pixel_font(painter.font(), 10, QFont::DemiBold));
  painter.drawText(box, Qt::AlignCenter, initials.toUpper());
}

}  // namespace

SidebarItemButton::SidebarItemButton(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  // The height is fixed while the width follows the column, which show_model narrows and widens.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kItemHeight);
}

void SidebarItemButton::show_item(const SidebarItem& item, bool collapsed) {
  // Every render of the main view comes here, up to 30 a second while an instance installs.
  if (item == item_ && collapsed == collapsed_) return;
  item_ = item;
  collapsed_ = collapsed;
  setObjectName(qs(item.id));
  // setText derives a shortcut from an "&" in the text, so the shortcut has to be cleared after
  // it, not before.
  setText(qs(item.label));
  // Painted as written: an "&" in a backend's label marks no shortcut key.
  setShortcut(QKeySequence());
  // The label is not painted while collapsed, so the tooltip takes its place.
  setToolTip(collapsed ? text() : QString());
  setProperty("selected", item.active);
  update();
}

// The full column width less its two side margins.
QSize SidebarItemButton::sizeHint() const { return {kSidebarWidth - 2 * kPadding, kItemHeight}; }

void SidebarItemButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void SidebarItemButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

// Paints from both ends: the icon on the left, then the status dot and the count from the right
// edge inwards, and the label in what is left between them.
void SidebarItemButton::paintEvent(QPaintEvent*) {
  const auto& theme = component::current_theme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Active is tested first, so hovering over the active item does not lighten its background.
  if (item_.active) {
    fill_rounded(painter, rect(), theme.radius_px, theme.accent);
  } else if (hovered_) {
    fill_rounded(painter, rect(), theme.radius_px, hover_colour(theme));
  }
  const int icon_x = collapsed_ ? (width() - kIconSize) / 2 : kPadding;
  const QRect icon_box(icon_x, (height() - kIconSize) / 2, kIconSize, kIconSize);
  component::icon(item_.icon).paint(&painter, icon_box);
  // Leaves before the dot, the count and the label, so a collapsed item shows its icon alone.
  if (collapsed_) return;

  // The right limit of the space still free; each part drawn below moves it left by its own width
  // and a gap. Without a dot or a count the label gets that space.
  int right = width() - kPadding;
  if (item_.status) {
    const int dot = px(Space::Half);
    const QRect dot_box(right - dot, (height() - dot) / 2, dot, dot);
    painter.setPen(Qt::NoPen);
    painter.setBrush(backend_status_colour(*item_.status, theme));
    painter.drawEllipse(dot_box);
    right -= dot + px(Space::Half);
  }
  // Tests whether there is a count, not its value, so a count of 0 is drawn too.
  if (item_.count) {
    painter.setFont(pixel_font(font(), 12));
    painter.setPen(theme.muted_foreground);
    const QString count = QString::number(*item_.count);
    // Measured after the font is set on the painter, since the width must be that of the 12 px
    // font.
    const int count_width = painter.fontMetrics().horizontalAdvance(count);
    painter.drawText(QRect(right - count_width, 0, count_width, height()), Qt::AlignVCenter, count);
    right -= count_width + kPadding;
  }
  painter.setFont(pixel_font(font(), 14, item_.active ? QFont::Medium : QFont::Normal));
  painter.setPen(theme.foreground);
  // QRect::right() is the last pixel inside the box, hence the + 1: a 16 px icon at x = 10 has
  // right() 25, and the gap before the text starts at 26.
  const int text_x = icon_box.right() + 1 + kPadding;
  // Stops at 0 when the other parts leave no room, so the box never gets a negative width.
  const QRect text_box(text_x, 0, std::max(0, right - text_x), height());
  painter.drawText(text_box, Qt::AlignVCenter,
                   painter.fontMetrics().elidedText(text(), Qt::ElideRight, text_box.width()));
}

SidebarAccountButton::SidebarAccountButton(QWidget* parent) : QAbstractButton(parent) {
  setObjectName("sidebar-account");
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kAccountHeight);
}

void SidebarAccountButton::show_account(const std::string& title, const std::string& subtitle,
                                        bool active, bool collapsed) {
  // shown_ lets the first call through even when its values equal the ones the members start with.
  if (shown_ && qs(title) == title_ && qs(subtitle) == subtitle_ && active == active_ &&
      collapsed == collapsed_) {
    return;
  }
  shown_ = true;
  title_ = qs(title);
  subtitle_ = qs(subtitle);
  active_ = active;
  collapsed_ = collapsed;
  // Must come before the shortcut is cleared, as in show_item.
  setText(title_);
  // Painted as written: a user named "Tom&Jerry" gets no Alt+J.
  setShortcut(QKeySequence());
  setToolTip(collapsed ? title_ : QString());
  setProperty("selected", active);
  update();
}

QSize SidebarAccountButton::sizeHint() const {
  return {kSidebarWidth - 2 * kPadding, kAccountHeight};
}

void SidebarAccountButton::paintEvent(QPaintEvent*) {
  const auto& theme = component::current_theme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (active_) fill_rounded(painter, rect(), theme.radius_px, theme.accent);
  const int avatar_x = collapsed_ ? (width() - kAvatarSize) / 2 : kPadding;
  // Centred in the height: (44 - 24) / 2 leaves 10 px above and below the circle.
  paint_avatar(painter, QRect(avatar_x, (height() - kAvatarSize) / 2, kAvatarSize, kAvatarSize),
               title_);
  if (collapsed_) return;

  const int chevron_x = width() - kPadding - kIconSize;
  // The disabled mode of the icon keeps the chevron quieter than the name; the button itself stays
  // enabled.
  component::icon("icons/chevron-right.svg")
      .paint(&painter, QRect(chevron_x, (height() - kIconSize) / 2, kIconSize, kIconSize),
             Qt::AlignCenter, QIcon::Disabled);
  const int text_x = avatar_x + kAvatarSize + kPadding;
  const int text_width = std::max(0, chevron_x - kPadding - text_x);
  painter.setFont(pixel_font(font(), 14));
  painter.setPen(theme.foreground);
  // Both line heights are measured before anything is drawn, so that the two lines can be centred
  // as one block. With heights of 18 and 15, top is (44 - 33) / 2 = 5 and the subtitle starts at
  // 23.
  const int title_height = painter.fontMetrics().height();
  painter.setFont(pixel_font(font(), 12));
  const int subtitle_height = painter.fontMetrics().height();
  const int top = (height() - title_height - subtitle_height) / 2;
  // Set again because measuring the subtitle left the 12 px font on the painter, and the elision
  // below must measure with the font it draws in.
  painter.setFont(pixel_font(font(), 14));
  painter.drawText(QRect(text_x, top, text_width, title_height), Qt::AlignVCenter,
                   painter.fontMetrics().elidedText(title_, Qt::ElideRight, text_width));
  painter.setFont(pixel_font(font(), 12));
  painter.setPen(theme.muted_foreground);
  painter.drawText(QRect(text_x, top + title_height, text_width, subtitle_height), Qt::AlignVCenter,
                   painter.fontMetrics().elidedText(subtitle_, Qt::ElideRight, text_width));
}

// Builds the column from top to bottom in its expanded shape; the groups stay empty until the
// first show_model.
Sidebar::Sidebar(QWidget* parent) : QWidget(parent) {
  setObjectName("launcher-sidebar");
  setFixedWidth(kSidebarWidth);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kRowGap);

  auto* header = new QWidget(this);
  header->setObjectName("sidebar-header");
  header_row_ = new QHBoxLayout(header);
  auto* header_row = header_row_;
  header_row->setContentsMargins(kPadding, 0, 0, 0);
  header_row->setSpacing(kPadding);
  title_ = new component::ElidedLabel(qs("Tarvin Launcher"), header);
  title_->setFont(pixel_font(title_->font(), 14, QFont::DemiBold));
  // The stretch gives the title the spare width, which keeps the two buttons at the right edge.
  header_row->addWidget(title_, 1);
  // A plain QBoxLayout, because show_model turns its direction to stack the buttons while
  // collapsed.
  buttons_ = new QBoxLayout(QBoxLayout::LeftToRight);
  buttons_->setSpacing(kRowGap);
  refresh_ = ghost_button("sidebar-refresh", "icons/refresh-cw.svg", header);
  toggle_ = ghost_button("sidebar-toggle", "icons/panel-left-close.svg", header);
  buttons_->addWidget(refresh_);
  buttons_->addWidget(toggle_);
  header_row->addLayout(buttons_);
  header->setMinimumHeight(px(Space::Two));
  column->addWidget(header);
  column->addSpacing(kPadding);

  library_label_ = group_label(this);
  column->addWidget(library_label_);
  library_group_ = new QVBoxLayout;
  library_group_->setSpacing(kItemGap);
  column->addLayout(library_group_);
  column->addSpacing(kPadding);
  manage_label_ = group_label(this);
  column->addWidget(manage_label_);
  manage_group_ = new QVBoxLayout;
  manage_group_->setSpacing(kItemGap);
  column->addLayout(manage_group_);
  // Takes the spare height, so the account button stays at the bottom however many items the
  // groups hold.
  column->addStretch(1);

  account_ = new SidebarAccountButton(this);
  column->addWidget(account_);

  connect(refresh_, &QAbstractButton::clicked, this, &Sidebar::refresh_clicked);
  connect(toggle_, &QAbstractButton::clicked, this, &Sidebar::collapse_clicked);
  connect(account_, &QAbstractButton::clicked, this, &Sidebar::account_clicked);
  // Comes last, since it writes to the two labels and the refresh button made above.
  show_texts();
}

// Called again by each show_model, so a change of language shows at the next render without
// rebuilding the column.
void Sidebar::show_texts() {
  library_label_->setText(qs(utils::Tr{"Библиотека", "Library"}.text()));
  manage_label_->setText(qs(utils::Tr{"Управление", "Manage"}.text()));
  refresh_->setToolTip(pick(texts::kRefresh));
}

void Sidebar::show_model(const SidebarModel& model, bool collapsed) {
  // The column's shape follows the collapse alone; setting it again would lay it out again.
  if (!shaped_ || collapsed != collapsed_) {
    shaped_ = true;
    // Stored before the groups are shown, because show_group hands collapsed_ to the items.
    collapsed_ = collapsed;
    setFixedWidth(collapsed ? kSidebarCollapsedWidth : kSidebarWidth);
    setProperty("collapsed", collapsed);
    title_->setVisible(!collapsed);
    library_label_->setVisible(!collapsed);
    manage_label_->setVisible(!collapsed);
    buttons_->setDirection(collapsed ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    header_row_->setContentsMargins(collapsed ? 0 : kPadding, 0, 0, 0);
    // An empty alignment removes the centring again when the column expands.
    header_row_->setAlignment(buttons_, collapsed ? Qt::AlignHCenter : Qt::Alignment());
    const int side = collapsed ? kCollapsedPadding : kPadding;
    layout()->setContentsMargins(side, kPadding, side, kPadding);
    // The icon shows what a click will do: open while collapsed, close while expanded.
    toggle_->setIcon(
        component::icon(collapsed ? "icons/panel-left-open.svg" : "icons/panel-left-close.svg"));
  }
  show_texts();
  show_group(library_group_, library_items_, model.library);
  show_group(manage_group_, manage_items_, model.manage);
  account_->show_account(model.account_title, model.account_subtitle, model.account_active,
                         collapsed);
  refresh_->set_loading(model.refreshing);
}

// Matches the group's buttons to the model by id: known ids keep their button, new ones get one,
// and the rest are removed. Ids must differ within a group, as the maps hold one button per id.
void Sidebar::show_group(QVBoxLayout* group, std::map<std::string, SidebarItemButton*>& items,
                         const std::vector<SidebarItem>& model) {
  std::map<std::string, SidebarItemButton*> kept;
  for (const SidebarItem& item : model) {
    SidebarItemButton* button = nullptr;
    if (auto found = items.find(item.id); found != items.end()) {
      button = found->second;
      // What remains in `items` after this loop are the buttons that the model no longer lists.
      items.erase(found);
    } else {
      button = new SidebarItemButton(this);
      // Reads the target at the time of the click, so a button kept across renders sends the
      // target of the item it shows now.
      connect(button, &QAbstractButton::clicked, this,
              [this, button] { emit item_clicked(button->item().target); });
    }
    button->show_item(item, collapsed_);
    kept.emplace(item.id, button);
  }
  for (auto& [id, button] : items) {
    group->removeWidget(button);
    button->hide();
    // Deferred, because the click that led to this render may still be running in the button;
    // hide() takes it off the screen at once.
    button->deleteLater();
  }
  // Re-insert in the model's order; a button already in place only moves.
  for (std::size_t i = 0; i < model.size(); ++i) {
    SidebarItemButton* button = kept.at(model[i].id);
    // With A, B, C in the layout and A, C, B in the model, C is found at 2 instead of 1 and moved,
    // after which B is already at 2. A new button has index -1 and is simply inserted.
    if (group->indexOf(button) != static_cast<int>(i)) {
      group->removeWidget(button);
      group->insertWidget(static_cast<int>(i), button);
    }
    // A child created after its parent became visible stays hidden until it is shown.
    button->show();
  }
  // Replaces the old map, which by now holds only pointers to buttons due for deletion.
  items = std::move(kept);
}

void Sidebar::paintEvent(QPaintEvent*) {
  const auto& theme = component::current_theme();
  QPainter painter(this);
  painter.fillRect(rect(), theme.tab_bar);
  // A line one pixel wide on the right edge, drawn after the background so that it is not covered.
  painter.fillRect(QRect(width() - 1, 0, 1, height()), theme.border);
}

}  // namespace tarvin::frontend
