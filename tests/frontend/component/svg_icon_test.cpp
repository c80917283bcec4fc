/*
 * Checks SvgIcon without a reference renderer: which elements become shapes, which documents are
 * refused, and where a view box lands in its target. parse returns an icon or an error, and
 * shapes, view box and drawing are read from the icon.
 */
#include "frontend/component/svg_icon.hpp"

#include <QImage>
#include <QPainter>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/component/svg_icon_drawing.hpp"

namespace tarvin::frontend::component {
namespace {

using test::document;
using test::draw;

TEST(SvgIcon, SkipsWhatItDoesNotDrawAndWhatThatHolds) {
  const auto icon = SvgIcon::parse(
      "<?xml version=\"1.0\"?><!-- made by hand --><!DOCTYPE svg>" +
      document("<title>A</title><defs><path d=\"M0 0h24\"/></defs><path d=\"M1 1h2\"/>"
               "<circle r=\"0\"/><rect width=\"0\" height=\"4\"/><path/>"));
  ASSERT_TRUE(icon.has_value()) << icon.error().message();
  ASSERT_EQ(icon->shapes().size(), 1u);
  // "M1 1h2" runs from (1, 1) to (3, 1), hence a width of 2 and no height. It is the one shape
  // left: the path inside defs, the zero-sized shapes and the path without data add none.
  EXPECT_EQ(icon->shapes()[0].path.boundingRect(), QRectF(1, 1, 2, 0));
  EXPECT_EQ(icon->view_box(), QRectF(0, 0, 24, 24));
  EXPECT_EQ(SvgIcon::parse("<svg width=\"16\" height=\"8\"></svg>")->view_box(),
            QRectF(0, 0, 16, 8));
}

TEST(SvgIcon, RefusesWhatIsNotAnIconItCanRead) {
  // One fault refuses the whole icon. Less plain ones are 1e400, which overflows a double, the arc
  // flag 2 where only 0 or 1 may stand, and numbers after z with no command.
  const std::vector<std::string> bad = {
      "",
      "just text",
      "<html></html>",
      "<svg viewBox=\"0 0 24\"></svg>",
      "<svg viewBox=\"0 0 0 24\"></svg>",
      "<svg></svg>",
      "<svg viewBox=\"0 0 24 24\">",
      "<svg viewBox=\"0 0 24 24\"><path d=\"M1 1\"></svg>",
      "<svg viewBox=\"0 0 24 24\"></svg><path d=\"M1 1\"/>",
      "<svg viewBox=\"0 0 24 24\"><path d=M1/></svg>",
      "<svg viewBox=\"0 0 24 24\"><path d=\"M1 1/></svg>",
      "<svg viewBox=\"0 0 24 24\"><!-- open</svg>",
      document("<path d=\"L1 1\"/>"),
      document("<path d=\"M1 1 L\"/>"),
      document("<path d=\"M1 1 X 2\"/>"),
      document("<path d=\"M1 1e400 2 2\"/>"),
      document("<path d=\"M1 1 a 1 1 0 2 0 3 3\"/>"),
      document("<path d=\"M1 1z 2 2\"/>"),
      document("<polygon points=\"1 1 x\"/>"),
  };
  for (const std::string& svg : bad) {
    EXPECT_FALSE(SvgIcon::parse(svg).has_value()) << svg;
  }
}

TEST(SvgIcon, FitsTheViewBoxIntoTheTargetCentred) {
  const auto icon = SvgIcon::parse(
      "<svg viewBox=\"0 0 20 10\"><rect x=\"0\" y=\"0\" width=\"20\" height=\"10\"/></svg>");
  ASSERT_TRUE(icon.has_value());
  // The scale is the smaller of 40/20 and 40/10, so 2; the 20 rows left over are split, and the
  // box covers rows 10 to 29.
  const QImage image = draw([&](QPainter& p, const QRectF& r) { icon->render(p, r); }, 40);
  // 40 wide, 20 high, in the middle of the square.
  EXPECT_EQ(qAlpha(image.pixel(20, 5)), 0);
  EXPECT_EQ(qAlpha(image.pixel(20, 15)), 255);
  EXPECT_EQ(qAlpha(image.pixel(20, 25)), 255);
  EXPECT_EQ(qAlpha(image.pixel(20, 35)), 0);
}

}  // namespace
}  // namespace tarvin::frontend::component
