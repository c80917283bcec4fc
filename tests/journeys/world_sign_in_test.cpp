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
  ASSERT_TRUE(start_world());
  ASSERT_TRUE(start_launcher());
  ASSERT_TRUE(palette("Accounts"));
  shot("accounts-page");
  // "Add Microsoft" of the empty page's "Add account" card.
  ASSERT_TRUE(click(845, 171));
  // The device code and its QR code show while the world answers the first poll "pending".
  auto prompt_shown = [](const QImage& image) {
    int white = 0;
    for (int y = 0; y < image.height(); y += 2) {
      for (int x = 0; x < image.width(); x += 2) {
        if (image.pixelColor(x, y).lightness() > 240) ++white;
      }
    }
    return white > 5000;
  };
  auto prompt = shot_until("signing-in", prompt_shown);
  EXPECT_TRUE(prompt && prompt_shown(*prompt)) << "no sign-in prompt";
  const fs::path accounts = data_dir() / "auth_data.json";
  ASSERT_TRUE(eventually([&] {
    return fs::exists(accounts) && read_file(accounts).find("Notch") != std::string::npos;
  })) << "the Microsoft account was not stored";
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
