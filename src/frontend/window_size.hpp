#pragma once

// Where the window first opens: 86 % of the primary display, kept between the minimum and a
// comfortable maximum, then fitted and centred in the part task bars leave free. Logical pixels,
// single precision, unrounded until they reach Qt.

#include <QRect>
#include <optional>

namespace tarvin::frontend {

struct SizeF {
  float width = 0;
  float height = 0;
  friend bool operator==(const SizeF&, const SizeF&) = default;
};

struct BoundsF {
  float x = 0;
  float y = 0;
  SizeF size;
  friend bool operator==(const BoundsF&, const BoundsF&) = default;
};

struct PrimaryDisplay {
  SizeF full;
  BoundsF visible;
};

inline constexpr SizeF kMinimumWindowSize{720, 420};
inline constexpr SizeF kMaximumWindowSize{1280, 820};
inline constexpr SizeF kFallbackWindowSize{1180, 760};

BoundsF initial_window_bounds(const std::optional<PrimaryDisplay>& display) noexcept;

// The least the window may be: 720 × 420, lowered to the visible area where that is smaller.
// Qt keeps a window at least its minimum size, so with a scale factor of 2 on a 1280 × 800
// display (640 × 400 logical pixels) a fixed minimum would open it larger than the screen.
SizeF minimum_window_size(const std::optional<PrimaryDisplay>& display) noexcept;

// The primary screen of the running application, if any.
std::optional<PrimaryDisplay> primary_display();

// Rounded to whole pixels, the only place the fractions are dropped.
QRect to_qt_rect(const BoundsF& bounds) noexcept;

}  // namespace tarvin::frontend
