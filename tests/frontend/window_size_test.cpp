#include "frontend/window_size.hpp"

#include <gtest/gtest.h>

namespace tarvin::frontend {
namespace {

PrimaryDisplay whole(float width, float height) {
  return PrimaryDisplay{SizeF{width, height}, BoundsF{0, 0, SizeF{width, height}}};
}

TEST(FrontendWindowSize, EightySixPercentKeptBetweenTheLimits) {
  struct Row {
    float width, height, expected_width, expected_height;
  };
  const Row rows[] = {
      {1920, 1080, 1280, 820}, {1366, 768, 1174.76f, 660.48f}, {1280, 720, 1100.8f, 619.2f},
      {1600, 900, 1280, 774},  {800, 600, 720, 504},           {3840, 2160, 1280, 820},
  };
  for (const Row& row : rows) {
    const BoundsF bounds = initial_window_bounds(whole(row.width, row.height));
    EXPECT_FLOAT_EQ(bounds.size.width, row.expected_width) << row.width << "x" << row.height;
    EXPECT_FLOAT_EQ(bounds.size.height, row.expected_height) << row.width << "x" << row.height;
    EXPECT_NEAR(bounds.x, (row.width - row.expected_width) / 2, 1e-3);
    EXPECT_NEAR(bounds.y, (row.height - row.expected_height) / 2, 1e-3);
  }
}

TEST(FrontendWindowSize, CentredInTheVisibleAreaAndShrunkToIt) {
  // A 40 px task bar at the bottom: centred on the rest, not on the display.
  const BoundsF above_bar =
      initial_window_bounds(PrimaryDisplay{SizeF{1920, 1080}, BoundsF{0, 0, SizeF{1920, 1040}}});
  EXPECT_EQ(above_bar, (BoundsF{320, 110, SizeF{1280, 820}}));

  // A visible area smaller than the rule's size wins, even below the minimum.
  const BoundsF cramped =
      initial_window_bounds(PrimaryDisplay{SizeF{800, 600}, BoundsF{100, 50, SizeF{600, 400}}});
  EXPECT_EQ(cramped, (BoundsF{100, 50, SizeF{600, 400}}));

  EXPECT_EQ(initial_window_bounds(std::nullopt), (BoundsF{0, 0, SizeF{1180, 760}}));
}

TEST(FrontendWindowSize, TheMinimumNeverExceedsTheVisibleArea) {
  EXPECT_EQ(minimum_window_size(whole(1920, 1080)), (SizeF{720, 420}));
  // A 1280 x 800 display at a scale factor of 2, with a task bar: the window fits it whole.
  const PrimaryDisplay scaled{SizeF{640, 400}, BoundsF{0, 0, SizeF{640, 380}}};
  EXPECT_EQ(minimum_window_size(scaled), (SizeF{640, 380}));
  const BoundsF bounds = initial_window_bounds(scaled);
  EXPECT_EQ(bounds, (BoundsF{0, 0, SizeF{640, 380}}));
  EXPECT_EQ(minimum_window_size(std::nullopt), (SizeF{720, 420}));
}

TEST(FrontendWindowSize, RoundsOnlyAtTheQtBoundary) {
  const BoundsF bounds = initial_window_bounds(whole(1366, 768));
  EXPECT_EQ(to_qt_rect(bounds), QRect(96, 54, 1175, 660));
}

}  // namespace
}  // namespace tarvin::frontend
