/*
 * Draws a pill-shaped toggle by hand and turns a click into a request, not a change. Both sides
 * rest on on_: the click handler emits its opposite, paintEvent takes the colours and the knob's
 * side from it, and after construction set_on() alone changes it.
 */
#include "frontend/component/switch.hpp"

#include <QPainter>
#include <QPainterPath>

#include "frontend/component/theme.hpp"

namespace tarvin::frontend::component {
namespace {

constexpr int kTrackWidth = 36;
constexpr int kTrackHeight = 20;
constexpr int kKnobInset = 2;

}  // namespace

Switch::Switch(std::string_view id, bool on, QWidget* parent) : QAbstractButton(parent), on_(on) {
  setObjectName(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
  setCheckable(false);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Reads on_ at the time of the click, so two clicks before set_on() is called ask for the same
  // state: with on_ false, both emit requested(true).
  connect(this, &QAbstractButton::clicked, this, [this] { emit requested(!on_); });
}

void Switch::set_on(bool on) {
  if (on_ == on) return;
  on_ = on;
  update();
}

QSize Switch::sizeHint() const { return {kTrackWidth, kTrackHeight}; }

void Switch::paintEvent(QPaintEvent*) {
  const Theme& theme = current_theme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF track(0, (height() - kTrackHeight) / 2.0, kTrackWidth, kTrackHeight);
  QColor track_colour = on_ ? theme.foreground : theme.border;
  QColor knob_colour = on_ ? theme.background : theme.foreground;
  if (!isEnabled()) {
    track_colour.setAlphaF(0.5f);
    knob_colour.setAlphaF(0.5f);
  }
  QPainterPath path;
  path.addRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);
  painter.fillPath(path, track_colour);
  if (hasFocus()) {
    painter.setPen(QPen(theme.muted_foreground, 1));
    // Pulled in by half a pixel so that the 1 px outline lies inside the track's edge.
    painter.drawRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), kTrackHeight / 2.0,
                            kTrackHeight / 2.0);
  }
  const double knob = kTrackHeight - 2 * kKnobInset;
  // The knob is 20 - 2 * 2 = 16 px wide, so in the 36 px track it starts at x 18 when on and x 2
  // when off.
  const double knob_x = on_ ? track.right() - kKnobInset - knob : track.left() + kKnobInset;
  painter.setPen(Qt::NoPen);
  painter.setBrush(knob_colour);
  painter.drawEllipse(QRectF(knob_x, track.top() + kKnobInset, knob, knob));
}

}  // namespace tarvin::frontend::component
