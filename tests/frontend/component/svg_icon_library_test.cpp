// Our icon drawing against Qt's SVG library, pixel by pixel.

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/embedded_icons.hpp"
#include "frontend/component/svg_icon.hpp"
#include "frontend/component/svg_icon_drawing.hpp"

namespace tarvin::frontend::component {
namespace {

namespace fs = std::filesystem;
using test::document;
using test::draw;

// How far our drawing is from the SVG library's: the mean difference of coverage over the image
// and the share of pixels that differ by more than a quarter.
struct Difference {
  double mean = 0;
  double off_share = 0;
};

Difference compare_with_library(std::string_view svg, int size) {
  QSvgRenderer renderer(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
  const QImage theirs = draw([&](QPainter& p, const QRectF& r) { renderer.render(&p, r); }, size);
  const auto icon = SvgIcon::parse(svg);
  if (!icon) return {1, 1};
  const QImage ours = draw([&](QPainter& p, const QRectF& r) { icon->render(p, r); }, size);
  Difference d;
  int off = 0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const int delta = std::abs(qAlpha(theirs.pixel(x, y)) - qAlpha(ours.pixel(x, y)));
      d.mean += delta / 255.0;
      if (delta > 64) ++off;
    }
  }
  d.mean /= size * size;
  d.off_share = static_cast<double>(off) / (size * size);
  return d;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void expect_like_the_library(std::string_view name, std::string_view svg) {
  for (int size : {16, 24, 48}) {
    const Difference d = compare_with_library(svg, size);
    EXPECT_LT(d.mean, 0.01) << name << " at " << size;
    EXPECT_LT(d.off_share, 0.01) << name << " at " << size;
  }
}

std::string_view text_of(assets::EmbeddedFile file) {
  return {reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()};
}

TEST(SvgIcon, DrawsEveryIconOfTheProgramAsTheSvgLibraryDoes) {
  int icons = 0;
  for (auto table : {assets::launcher_icons(), assets::kit_icons()}) {
    for (const assets::EmbeddedFile& file : table) {
      ASSERT_TRUE(SvgIcon::parse(text_of(file)).has_value()) << file.path;
      expect_like_the_library(file.path, text_of(file));
      ++icons;
    }
  }
  EXPECT_EQ(icons, 125);
}

// The whole icon set the kit's icons come from, where the build fetched it.
TEST(SvgIcon, DrawsTheWholeIconSetAsTheSvgLibraryDoes) {
  const fs::path folder =
      fs::path(TARVIN_SOURCE_DIR) / ".deps" / "npm" / "node_modules" / "lucide-static" / "icons";
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no icon set at " << folder;
  int icons = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".svg") continue;
    const std::string svg = read_file(entry.path());
    const Difference d = compare_with_library(svg, 24);
    EXPECT_LT(d.mean, 0.01) << entry.path().filename();
    EXPECT_LT(d.off_share, 0.01) << entry.path().filename();
    ++icons;
  }
  EXPECT_GT(icons, 2000);
}

TEST(SvgIcon, ReadsEachCommandAndShapeAsTheSvgLibraryDoes) {
  const std::vector<std::string> bodies = {
      // Numbers run together, implicit lines after a move, relative forms.
      R"(<path d="M2-1.5.5 3l4 4h3v-2H8V20l-.5-.5e1"/>)",
      R"(<path d="m3 3 5 5 5-5z m4 9 2 2"/>)",
      // Curves with reflected control points.
      R"(<path d="M3 12c2-4 4-4 6 0s4 4 6 0S19 8 21 12"/>)",
      R"(<path d="M3 12q3-6 6 0t6 0T21 12"/>)",
      R"(<path d="M3 20Q12 2 21 20"/>)",
      // Arcs: flags touching numbers, both sweeps, large arcs, rotated, radii too small.
      R"(<path d="M4 12a8 8 0 0116 0"/>)",
      R"(<path d="M4 12a8 8 0 1 0 16 0"/>)",
      R"(<path d="M5 12a7 3 45 1 1 14 0"/>)",
      R"(<path d="M4 12a1 1 0 0 1 16 0"/>)",
      // Lines after a close start at the subpath's start.
      R"(<path d="M4 4h8v8zl6 8"/>)",
      R"(<circle cx="12" cy="12" r="9"/><circle cx="12" cy="12" r="1" fill="currentColor"/>)",
      R"(<ellipse cx="12" cy="12" rx="10" ry="4"/>)",
      R"(<rect x="3" y="3" width="18" height="14" rx="2"/>)",
      R"(<rect x="3" y="3" width="18" height="14" ry="30"/>)",
      R"(<line x1="3" y1="3" x2="21" y2="21"/><polyline points="3,21 12,12 21 21"/>)",
      R"(<polygon points="12 2 22 22 2 22"/>)",
      R"(<g stroke-width="1"><path d="M3 3h18"/><g stroke="none" fill="currentColor"><rect x="4" y="8" width="4" height="4"/></g></g>)",
      R"(<path d="M3 3h18v18H3z M8 8h8v8H8z" fill="currentColor" fill-rule="evenodd" stroke="none"/>)",
      R"(<path d="M3 20 12 3 21 20" stroke-linejoin="miter" stroke-linecap="butt"/>)",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    const std::string svg = document(body);
    ASSERT_TRUE(SvgIcon::parse(svg).has_value()) << SvgIcon::parse(svg).error().message();
    expect_like_the_library(body, svg);
  }
}

}  // namespace
}  // namespace tarvin::frontend::component
