#include "frontend/component/qr_image.hpp"

#include <QImage>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/zbar.hpp"

namespace tarvin::frontend::component {
namespace {

// What zbar reads from the picture, or the reason it read nothing.
std::string decode_with_zbar(const QImage& image) {
  test::TempDir dir;
  const auto file = dir.path() / "qr.png";
  if (!image.save(QString::fromStdString(file.string()))) return "<could not save>";
  return test::zbar_decode(file);
}

// The link's length in bytes, starting "https://" so the whole text goes in byte mode.
std::string lower_case_link(std::size_t length) {
  std::string link = "https://t.me/";
  while (link.size() < length) link += static_cast<char>('a' + link.size() % 26);
  return link.substr(0, length);
}

// Every pixel opaque, grey (blue, green and red equal) and either black or white.
bool only_opaque_black_and_white(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    const uchar* line = image.constScanLine(y);
    for (int x = 0; x < image.width(); ++x) {
      const uchar* pixel = line + 4 * x;
      if (pixel[3] != 255 || pixel[0] != pixel[1] || pixel[1] != pixel[2]) return false;
      if (pixel[0] != 0 && pixel[0] != 255) return false;
    }
  }
  return true;
}

bool dark(const QImage& image, int module_x, int module_y, int module_px) {
  return qGray(image.pixel(module_x * module_px, module_y * module_px)) == 0;
}

TEST(QrImage, SixtyByteLinkIsAVersionFourCodeAtLevelMWithoutMargin) {
  const std::string link = lower_case_link(60);
  const auto qr = render_auth_qr_image(link);
  ASSERT_TRUE(qr);
  const QImage& image = qr->image;
  EXPECT_EQ(image.format(), QImage::Format_ARGB32);
  // 33 modules (version 4) of 7 px.
  EXPECT_EQ(image.width(), 231);
  EXPECT_EQ(image.height(), 231);
  EXPECT_EQ(qGray(image.pixel(0, 0)), 0);  // the finder's corner, with no quiet zone before it
  EXPECT_TRUE(only_opaque_black_and_white(image));
  // The level's two format bits beside the top-left finder: M reads dark, light.
  EXPECT_TRUE(dark(image, 0, 8, 7));
  EXPECT_FALSE(dark(image, 1, 8, 7));
  EXPECT_EQ(decode_with_zbar(image), link);
}

TEST(QrImage, TwoCallsGiveEqualPixelsUnderDifferentIds) {
  const auto first = render_auth_qr_image("https://auth.example/login?code=42");
  const auto second = render_auth_qr_image("https://auth.example/login?code=42");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->image, second->image);
  EXPECT_NE(first->id, second->id);
}

TEST(QrImage, SideFollowsTheSmallestVersionThatHoldsTheLink) {
  struct Case {
    std::string name;
    std::string link;
    int side;  // 0: no image
  };
  const std::string nul_link = std::string("https://a\0b", 11);
  const std::vector<Case> cases = {
      // Version 1 (21 modules of 10 px) holds 34 digits, 20 alphanumerics or 14 bytes at M.
      {"digits", "1234567", 210},
      {"twenty alphanumerics", "HTTP://A.B/CDEFGHIJK", 210},
      {"twenty lower-case bytes", lower_case_link(20), 200},
      {"fourteen bytes", lower_case_link(14), 210},
      {"a NUL inside", nul_link, 210},
      // Version 2 (25 of 8), 3 (29 of 7), 4 (33 of 7).
      {"fifteen bytes", lower_case_link(15), 200},
      {"forty-two bytes", lower_case_link(42), 203},
      {"forty-three bytes", lower_case_link(43), 231},
      // Version 40 (177 of 2) holds 2331 bytes or 5596 digits at M.
      {"most bytes", lower_case_link(2331), 354},
      {"one byte too many", lower_case_link(2332), 0},
      {"most digits", std::string(5596, '7'), 354},
      {"one digit too many", std::string(5597, '7'), 0},
      {"a megabyte", std::string(1 << 20, 'x'), 0},
      {"empty", "", 210},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto qr = render_auth_qr_image(c.link);
    if (c.side == 0) {
      EXPECT_FALSE(qr);
      continue;
    }
    ASSERT_TRUE(qr);
    EXPECT_EQ(qr->image.width(), c.side);
    EXPECT_EQ(qr->image.height(), c.side);
  }
}

TEST(QrImage, ZbarReadsBackLinksOfEveryMode) {
  for (const std::string& link :
       {std::string("HTTP://A.B/CDEFGHIJK"), std::string("https://t.me/tarvin_bot?start=Abc-12_x"),
        std::string("https://пример.испытание/вход"), lower_case_link(300)}) {
    SCOPED_TRACE(link);
    const auto qr = render_auth_qr_image(link);
    ASSERT_TRUE(qr);
    EXPECT_EQ(decode_with_zbar(qr->image), link);
  }
}

}  // namespace
}  // namespace tarvin::frontend::component
