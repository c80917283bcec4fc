/*
 * Paints a button from the theme and its own state, and derives its fixed size from the same
 * measures. The setters store a property, then ask for a repaint, and also for a new layout where
 * the size hint depends on it. `sizeHint` and `paintEvent` must count icon, gap and label alike,
 * or the content would no longer fit its padding. An animation drives the repaints while the
 * button is loading.
 */
#include "frontend/component/icon_button.hpp"

#include <QEvent>
#include <QKeySequence>
#include <QPainter>
#include <QPainterPath>

#include "frontend/component/icons.hpp"
#include "frontend/component/theme.hpp"

namespace tarvin::frontend::component {
namespace {

constexpr std::string_view kLoaderIcon = "icons/loader-circle.svg";
constexpr int kIconGapPx = 8;

struct Fill {
  QColor background;
  QColor border;
};

Fill fill_of(const Theme& theme, ButtonVariant variant, bool hovered, bool down, bool selected) {
  // Hovered, pressed and selected share one highlight, so a selected button looks the same under
  // the mouse.
  const bool lit = hovered || down || selected;
  switch (variant) {
    case ButtonVariant::Primary:
      return {lit ? theme.blue.lighter(115) : theme.blue, Qt::transparent};
    case ButtonVariant::Danger: return {lit ? theme.red.lighter(115) : theme.red, Qt::transparent};
    case ButtonVariant::Outline:
      return {lit ? theme.accent : QColor(Qt::transparent), theme.border};
    case ButtonVariant::Ghost:
      return {lit ? theme.accent : QColor(Qt::transparent), Qt::transparent};
    case ButtonVariant::Default: break;
  }
  return {lit ? theme.border : theme.tab_bar, theme.border};
}

}  // namespace

IconButton::IconButton(std::string_view id, QWidget* parent) : QAbstractButton(parent) {
  // The length is passed along because a string_view need not end in a null character.
  setObjectName(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  // Like a web button: reached by Tab, and a click leaves the focus where it was.
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  QFont label_font = font();
  label_font.setWeight(QFont::Medium);
  setFont(label_font);
  spin_.setStartValue(0.0);
  // A full turn ends at the angle it began with, so the endless loop shows no jump.
  spin_.setEndValue(360.0);
  spin_.setDuration(1000);
  spin_.setLoopCount(-1);
  connect(&spin_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void IconButton::set_icon(std::string_view path) {
  if (path == icon_path_) return;
  icon_path_ = std::string(path);
  icon_ = path.empty() ? QIcon() : component::icon(path);
  updateGeometry();
  update();
}

void IconButton::set_label(const QString& label) {
  if (label == text()) return;
  // The shortcut is cleared after this call, since setText() itself derives one from an "&" in the
  // label.
  setText(label);
  // Painted as written, so an "&" in it marks no shortcut key either.
  setShortcut(QKeySequence());
  updateGeometry();
}

void IconButton::set_variant(ButtonVariant variant) {
  variant_ = variant;
  // No layout request here: the variant changes colours, not the size.
  update();
}

void IconButton::set_size(ButtonSize size) {
  size_ = size;
  updateGeometry();
  update();
}

void IconButton::set_selected(bool selected) {
  selected_ = selected;
  update();
}

void IconButton::set_loading(bool loading) {
  // A repeated call must not restart the turn halfway.
  if (loading == loading_) return;
  loading_ = loading;
  if (loading_) {
    if (loader_.isNull()) loader_ = component::icon(kLoaderIcon);
    spin_.start();
  } else {
    spin_.stop();
  }
  // A button with a label but no icon grows to make room for the loader, by 16 + 8 = 24 pixels at
  // the default size.
  updateGeometry();
  update();
}

int IconButton::height_px() const {
  switch (size_) {
    case ButtonSize::Small: return 32;
    case ButtonSize::Compact: return 28;
    case ButtonSize::Default: break;
  }
  return 36;
}

int IconButton::icon_px() const { return size_ == ButtonSize::Compact ? 14 : 16; }

int IconButton::padding_px() const {
  switch (size_) {
    case ButtonSize::Small: return 12;
    case ButtonSize::Compact: return 8;
    case ButtonSize::Default: break;
  }
  return 16;
}

QSize IconButton::sizeHint() const {
  const int height = height_px();
  const bool has_icon = loading_ || !icon_.isNull();
  // Without a label the button is a square, whether or not it has an icon.
  if (text().isEmpty()) return {height, height};
  // At the default size, a label 50 wide with an icon gives 2 * 16 + 50 + 16 + 8 = 106.
  int width = 2 * padding_px() + fontMetrics().horizontalAdvance(text());
  if (has_icon) width += icon_px() + kIconGapPx;
  return {width, height};
}

QSize IconButton::minimumSizeHint() const { return sizeHint(); }

void IconButton::paintEvent(QPaintEvent*) {
  const Theme& theme = current_theme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) painter.setOpacity(0.5);

  const Fill fill = fill_of(theme, variant_, underMouse() && isEnabled(), isDown(), selected_);
  QPainterPath outline;
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  outline.addRoundedRect(box, theme.radius_px, theme.radius_px);
  painter.fillPath(outline, fill.background);
  // A transparent border marks a variant without an outline.
  if (fill.border.alpha() != 0) {
    painter.setPen(QPen(fill.border, 1));
    painter.drawPath(outline);
  }
  if (hasFocus()) {
    QPainterPath ring;
    // One pixel further in with a radius one smaller, the ring's corners run parallel to the
    // border's.
    ring.addRoundedRect(box.adjusted(1, 1, -1, -1), theme.radius_px - 1, theme.radius_px - 1);
    painter.setPen(QPen(theme.muted_foreground, 1.5));
    painter.drawPath(ring);
  }

  const int glyph = icon_px();
  const bool has_icon = loading_ || !icon_.isNull();
  const int text_width = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text());
  const int content_width =
      (has_icon ? glyph : 0) + (has_icon && text_width > 0 ? kIconGapPx : 0) + text_width;
  // Centres icon and label as one block: 106 wide with 16 + 8 + 50 = 74 of content, the icon
  // starts at 16 and the label at 40.
  int x = (width() - content_width) / 2;
  if (has_icon) {
    const QRect place(x, (height() - glyph) / 2, glyph, glyph);
    if (loading_) {
      painter.save();
      // Moving the origin to the icon's centre and back makes the loader turn in place; the saved
      // state keeps the label from turning with it.
      painter.translate(QRectF(place).center());
      painter.rotate(spin_.currentValue().toDouble());
      painter.translate(-QRectF(place).center());
      loader_.paint(&painter, place);
      painter.restore();
    } else {
      icon_.paint(&painter, place);
    }
    x += glyph + kIconGapPx;
  }
  if (text_width > 0) {
    painter.setPen(theme.foreground);
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  }
}

void IconButton::changeEvent(QEvent* event) {
  // The label's width depends on the font, so the size hint is out of date after a change.
  if (event->type() == QEvent::FontChange) updateGeometry();
  QAbstractButton::changeEvent(event);
}

IconButton* id_button(std::string_view id, QWidget* parent) { return new IconButton(id, parent); }

}  // namespace tarvin::frontend::component
