/*
 * Computes the window's first position and size and its minimum size from the primary display. The
 * display is read once into plain values, so the arithmetic needs no screen, and the result
 * becomes a Qt rectangle only in the last step. Without a display, fixed sizes are used.
 */
#include "frontend/window_size.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace tarvin::frontend {
namespace {

// The 96 px margin decides only below about 686 px: a height of 600 gives min(516, 504) = 504,
// while 1080 gives 928.8, which the maximum cuts to 820. The minimum wins over both shares.
float fit(float display, float minimum, float maximum) noexcept {
  return std::min(std::max(std::min(0.86f * display, display - 96.0f), minimum), maximum);
}

}  // namespace

BoundsF initial_window_bounds(const std::optional<PrimaryDisplay>& display) noexcept {
  if (!display) return BoundsF{0, 0, kFallbackWindowSize};
  SizeF size{fit(display->full.width, kMinimumWindowSize.width, kMaximumWindowSize.width),
             fit(display->full.height, kMinimumWindowSize.height, kMaximumWindowSize.height)};
  const BoundsF& visible = display->visible;
  // Done after the minimum was applied, so on a small screen the visible area has the last word.
  size.width = std::min(size.width, visible.size.width);
  size.height = std::min(size.height, visible.size.height);
  // Starts from the visible area's own origin, which is not 0 when a task bar sits at the left or
  // top.
  return BoundsF{visible.x + visible.size.width / 2 - size.width / 2,
                 visible.y + visible.size.height / 2 - size.height / 2, size};
}

SizeF minimum_window_size(const std::optional<PrimaryDisplay>& display) noexcept {
  if (!display) return kMinimumWindowSize;
  return SizeF{std::min(kMinimumWindowSize.width, display->visible.size.width),
               std::min(kMinimumWindowSize.height, display->visible.size.height)};
}

std::optional<PrimaryDisplay> primary_display() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // There is no primary screen when no display is connected.
  if (screen == nullptr) return std::nullopt;
  const QRect full = screen->geometry();
  const QRect visible = screen->availableGeometry();
  return PrimaryDisplay{
      SizeF{static_cast<float>(full.width()), static_cast<float>(full.height())},
      BoundsF{static_cast<float>(visible.x()), static_cast<float>(visible.y()),
              SizeF{static_cast<float>(visible.width()), static_cast<float>(visible.height())}}};
}

QRect to_qt_rect(const BoundsF& bounds) noexcept {
  return QRect(static_cast<int>(std::lround(bounds.x)), static_cast<int>(std::lround(bounds.y)),
               static_cast<int>(std::lround(bounds.size.width)),
               static_cast<int>(std::lround(bounds.size.height)));
}

}  // namespace tarvin::frontend
