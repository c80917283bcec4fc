/*
 * Provides the small painted pieces of a card: the status pill and the task line, with the colour
 * and font helpers they use. Both widgets keep what they were last given, repaint on change and
 * put their text in the accessible name, since no label carries it. Colours are looked up in the
 * current theme at paint time.
 */
#include "frontend/pages/instances/card_parts.hpp"

#include <QPainter>
#include <QPainterPath>

#include "frontend/component/theme.hpp"
#include "frontend/qt_text.hpp"

namespace tarvin::frontend {
namespace {

constexpr int kRem = component::Theme::rem_px;
constexpr int kTaskLineMinHeight = 22;

}  // namespace

QColor role_colour(ColourRole role) {
  const component::Theme& theme = component::current_theme();
  switch (role) {
    case ColourRole::Success: return theme.green;
    case ColourRole::Warning: return theme.yellow;
    case ColourRole::Danger: return theme.red;
    case ColourRole::Muted: break;
  }
  // Muted, and any value outside the listed roles, ends up here.
  return theme.muted_foreground;
}

QFont small_font(const QWidget* widget) {
  QFont font = widget->font();
  // Three quarters of a rem: a rem of 16 gives 12 pixels.
  font.setPixelSize(kRem * 3 / 4);
  return font;
}

StatusPill::StatusPill(QWidget* parent) : QWidget(parent) { setObjectName("status-badge"); }

void StatusPill::set_badge(std::optional<StatusBadge> badge) {
  // Must come first, as text() and the size hint both read badge_.
  badge_ = std::move(badge);
  // Painted, not a label: screen readers (and tests) read it here.
  setAccessibleName(text());
  setVisible(badge_.has_value());
  // The hint changes with the text, so the layout has to be told to ask for it again.
  updateGeometry();
  update();
}

QString StatusPill::text() const { return badge_ ? qs(badge_->text) : QString(); }

QSize StatusPill::sizeHint() const {
  if (!badge_) return {0, 0};
  const QFontMetrics metrics(small_font(this));
  // Adds up what paintEvent draws: half a rem of margin, a dot of half a rem, a gap of 6, the text
  // and half a rem on the right. With a rem of 16 that is 30 plus the text width. Change both
  // together.
  return {kRem + kRem / 2 + 6 + metrics.horizontalAdvance(qs(badge_->text)),
          metrics.height() + kRem / 4};
}

void StatusPill::paintEvent(QPaintEvent*) {
  if (!badge_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor colour = role_colour(badge_->role);
  QColor fill = colour;
  // Scales the colour's own alpha, so a translucent theme colour gives an even fainter fill.
  fill.setAlphaF(colour.alphaF() * 0.12F);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
  const int dot = kRem / 2;
  painter.setBrush(colour);
  painter.drawEllipse(QRectF(kRem / 2, (height() - dot) / 2.0, dot, dot));
  painter.setPen(colour);
  painter.setFont(small_font(this));
  painter.drawText(rect().adjusted(kRem / 2 + dot + 6, 0, 0, 0), Qt::AlignVCenter,
                   qs(badge_->text));
}

TaskLineBar::TaskLineBar(QWidget* parent) : QWidget(parent) {
  setObjectName("task-line");
  setMinimumHeight(kTaskLineMinHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TaskLineBar::set_line(const TaskLine& line) {
  text_ = qs(line.text);
  setAccessibleName(text_);
  fill_ = line.fill;
  update();
}

void TaskLineBar::paintEvent(QPaintEvent*) {
  const component::Theme& theme = component::current_theme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double radius = theme.radius_px;
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath clip;
  clip.addRoundedRect(box, radius, radius);
  // The clip rounds the corners of the progress fill, which is a plain rectangle: a fill_ of 0.5
  // covers the left half of the box.
  painter.setClipPath(clip);
  painter.fillRect(QRectF(box.left(), box.top(), box.width() * fill_, box.height()), theme.border);
  // Clipping ends before the border is drawn, or the outer half of its stroke would be cut away.
  painter.setClipping(false);
  painter.setPen(QPen(theme.border, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(box, radius, radius);
  painter.setPen(theme.foreground);
  painter.setFont(small_font(this));
  const QRect inner = rect().adjusted(kRem / 2, 0, -kRem / 2, 0);
  painter.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft,
                   painter.fontMetrics().elidedText(text_, Qt::ElideRight, inner.width()));
}

}  // namespace tarvin::frontend
