/*
 * Draws a rounded bar in the accent colour whose opacity follows a looping animation. Show and
 * hide events start and stop the loop, and each new value schedules the repaint that reads it.
 */
#include "frontend/dialogs/create_local/detail/skeleton_bar.hpp"

#include <QPainter>

#include "frontend/component/theme.hpp"

namespace tarvin::frontend::detail {

SkeletonBar::SkeletonBar(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(component::px(component::Space::Two, component::rem_of(this)));
  // Opacity goes from 1.0 to 0.5 at 1000 ms and back by 2000 ms; equal ends let the endless loop
  // restart without a jump.
  pulse_.setStartValue(1.0);
  pulse_.setKeyValueAt(0.5, 0.5);
  pulse_.setEndValue(1.0);
  pulse_.setDuration(2000);
  pulse_.setLoopCount(-1);
  connect(&pulse_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void SkeletonBar::paintEvent(QPaintEvent*) {
  const auto& theme = component::current_theme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setOpacity(
      pulse_.state() == QAbstractAnimation::Running ? pulse_.currentValue().toDouble() : 1.0);
  painter.setBrush(theme.accent);
  painter.drawRoundedRect(QRectF(rect()), theme.radius_px, theme.radius_px);
}

void SkeletonBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  pulse_.start();
}

void SkeletonBar::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  pulse_.stop();
}

}  // namespace tarvin::frontend::detail
