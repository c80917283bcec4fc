#include "frontend/component/theme.hpp"

#include <gtest/gtest.h>

namespace tarvin::frontend::component {
namespace {

// Controls that follow their font take the scale at the font's pixel size, which is rarely a
// multiple of 8: the steps round down, as the quarter and half of a 13 px rem always did.
TEST(SpacingScale, StepsAreTheirFractionOfTheRemRoundedDown) {
  struct Case {
    Space step;
    int at_16;
    int at_13;
  };
  const Case cases[] = {
      {Space::Eighth, 2, 1}, {Space::Quarter, 4, 3},         {Space::ThreeEighths, 6, 4},
      {Space::Half, 8, 6},   {Space::FiveEighths, 10, 8},    {Space::ThreeQuarters, 12, 9},
      {Space::One, 16, 13},  {Space::OneAndQuarter, 20, 16}, {Space::OneAndHalf, 24, 19},
      {Space::Two, 32, 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    EXPECT_EQ(px(c.step), c.at_16);
    EXPECT_EQ(px(c.step, 13), c.at_13);
  }
}

}  // namespace
}  // namespace tarvin::frontend::component
