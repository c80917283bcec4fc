// The world goes away after an install: the launcher started again gets past the unreachable
// update check, shows the cached catalog with the backend's failure dot, and the installed
// instance still plays.

#include <gtest/gtest.h>

#include "journeys/journey.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const QColor kRed("#ef4444");

class JourneyOfflineWorld : public Journey {};

TEST_F(JourneyOfflineWorld, CachedCatalogShowsTheFailureAndTheInstalledInstancePlays) {
  const Words words;
  ASSERT_TRUE(start_world());
  ASSERT_TRUE(start_launcher());
  ASSERT_NO_FATAL_FAILURE(open_library_as_steve(words));
  auto library =
      shot_until("library", [](const QImage& image) { return primary_buttons(image).size() == 2; });
  ASSERT_TRUE(library);
  // Cards sort by folder name: "Fabric Pack" first, then "Vanilla 1.20.1".
  const std::string completed =
      "Instance install completed for " + world().at("vanilla").get<std::string>();
  // Its Install turns into Cancel as the install starts, which makes the instance's folder.
  ASSERT_TRUE(click_until(primary_button_at(1, 2), "installing", [&](const QImage& image) {
    return primary_buttons(image).size() != 2 || instance_folder("vanilla").has_value() ||
           launcher().stdout_text().find(completed) != std::string::npos;
  }));
  ASSERT_TRUE(wait_for_log(completed));
  auto first = quit();
  ASSERT_TRUE(first && first->exited && first->code == 0);

  ASSERT_TRUE(stop_world());
  ASSERT_TRUE(start_launcher());
  const std::string catalog = world().at("catalog");
  ASSERT_TRUE(
      wait_for_log("Loaded cached backend manifest from " + catalog + ": 2 published instances"));
  // The update check cannot reach the home server either: its screen offers to go on.
  auto update = shot_until("update-unreachable", [](const QImage& image) {
    return pixels_near(image, QRect(0, 0, 240, 300), QColor("#fafafa"), 40) < 20;
  });
  ASSERT_TRUE(update);
  // "Proceed to launcher": the sidebar's backend dots turn red; the cards stay from the cache.
  auto offline = click_until(QPoint(update->width() / 2, update->height() / 2 + 18), "offline",
                             [](const QImage& image) {
                               return pixels_near(image, QRect(0, 0, 240, 300), kRed) > 40 &&
                                      primary_buttons(image).size() == 2;
                             });
  ASSERT_TRUE(offline);
  EXPECT_GT(pixels_near(*offline, QRect(0, 0, 240, 300), kRed), 40) << "no failure dot";
  EXPECT_EQ(primary_buttons(*offline).size(), 2U) << "the cached cards are missing";
  EXPECT_NE(
      launcher().stdout_text().find("Backend manifest at " + catalog + " is offline or timed out"),
      std::string::npos);

  auto folder = instance_folder("vanilla");
  ASSERT_TRUE(folder);
  ASSERT_TRUE(palette(words.play + " Vanilla"));
  const fs::path launch_log = this->launch_log(*folder);
  ASSERT_TRUE(wait_for_game_output(launch_log)) << "the installed instance did not play offline";
  EXPECT_NE(read_file(launch_log).find("arg:Steve"), std::string::npos);
  shot("played-offline");
  auto second = quit();
  ASSERT_TRUE(second && second->exited && second->code == 0);
}

}  // namespace
}  // namespace tarvin::test
