// The world's sign-in services, reached through the fixed hosts its endpoints.json names: a
// Microsoft sign-in started on the accounts page ends with the world's player stored.

#include <gtest/gtest.h>

#include "journeys/journey.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::test {
namespace {

namespace fs = std::filesystem;

class JourneyWorldSignIn : public Journey {};

TEST_F(JourneyWorldSignIn, MicrosoftSignInStoresTheWorldsPlayer) {
  // The device code is entered once the journey has seen its prompt.
  ASSERT_TRUE(start_world(/*hostile=*/false, {"/oauth20_token.srf"}));
  ASSERT_TRUE(start_launcher());
  ASSERT_TRUE(palette("Accounts"));
  ASSERT_TRUE(shot_until("accounts-page", accounts_page));
  // The device code and its QR code show while the world answers the polls "pending".
  auto prompt_shown = [](const QImage& image) {
    int white = 0;
    for (int y = 0; y < image.height(); y += 2) {
      for (int x = 0; x < image.width(); x += 2) {
        if (image.pixelColor(x, y).lightness() > 240) ++white;
      }
    }
    return white > 5000;
  };
  // "Add Microsoft" of the empty page's "Add account" card.
  const fs::path accounts = data_dir() / "auth_data.json";
  auto signed_in = [&] {
    return fs::exists(accounts) && read_file(accounts).find("Notch") != std::string::npos;
  };
  EXPECT_TRUE(click_until(QPoint(845, 171), "signing-in", prompt_shown)) << "no sign-in prompt";
  ASSERT_TRUE(release_world());
  ASSERT_TRUE(eventually(signed_in)) << "the Microsoft account was not stored";
  const std::string stored = read_file(accounts);
  // The world's profile and game token, through its device code, Xbox and game services.
  EXPECT_NE(stored.find(R"("uuid":"069a79f4-44e9-4726-a5be-fca90e38aaf5")"), std::string::npos)
      << stored;
  EXPECT_NE(stored.find(R"("access_token":"mc-access-1")"), std::string::npos) << stored;
  shot("signed-in");
  std::size_t device_codes = 0;
  for (const auto& request : world_requests()) {
    if (request.value("path", "") == "/oauth20_connect.srf") ++device_codes;
  }
  EXPECT_EQ(device_codes, 1u);
}

}  // namespace
}  // namespace tarvin::test
