// A local instance with Fabric, made from the version list through the create dialog: the first
// create is cancelled while its files download (the world holds the loader's jar), which removes
// its folder and its card; the second, with the same name, installs and plays.

#include <algorithm>

#include <gtest/gtest.h>

#include "journeys/journey.hpp"
#include "support/catalog_world.hpp"
#include "support/fabric_meta.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The first card of the Local section, below its heading, and its Cancel (later Play) button.
const QRect kFirstCard(264, 330, 300, 138);
const QPoint kCancel(396, 434);
// The launcher's pop-up background.
const QColor kPopover(0x17, 0x17, 0x17);

// Pixels of `area` as light as text.
int bright_pixels(const QImage& image, const QRect& area) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (image.pixelColor(x, y).lightness() > 120) ++count;
    }
  }
  return count;
}

class JourneyCreateLocal : public Journey {
 protected:
  // The dialog's "Create" button: the lowest primary patch (a focused field's ring is blue too).
  static std::optional<QRect> create_button(const QImage& image) {
    const std::vector<QRect> buttons = primary_buttons(image);
    if (buttons.empty()) return std::nullopt;
    return *std::max_element(buttons.begin(), buttons.end(), [](const QRect& a, const QRect& b) {
      return a.bottom() < b.bottom();
    });
  }

  // Whether the "Create" button is at full strength (it is dimmed while disabled).
  static bool create_enabled(const QImage& image) {
    auto button = create_button(image);
    if (!button) return false;
    const QColor centre = image.pixelColor(button->left() + 3, button->center().y());
    return centre.blue() > 200;
  }

  // The palette's "Create local instance", the name typed, the small version searched for and
  // chosen, Fabric chosen; the dialog is left open, filled.
  void fill_dialog(const std::string& name, const std::string& step) {
    ASSERT_TRUE(palette("Create local instance"));
    shot(step + "-dialog");
    ASSERT_TRUE(type(name));
    // With a name and the version list in, "Create" is enabled; it places the rest: the dialog
    // stands centred, with the game version's select and the loader tabs above it.
    auto ready = shot_until(step + "-named", create_enabled);
    ASSERT_TRUE(ready && create_enabled(*ready));
    const QPoint create = create_button(*ready)->center();
    const QPoint select(create.x() - 160, create.y() - 141);
    ASSERT_TRUE(click(select.x(), select.y()));
    // Its list opens over what stands below it (the typing goes to its search field): painted
    // in the pop-up's colour with the versions' names on it, not a black box.
    const QRect list(select.x() - 190, select.y() + 20, 380, 150);
    auto list_painted = [&](const QImage& image) {
      const int area = list.width() * list.height();
      return pixels_near(image, list, kPopover, 3) > area / 2 &&
             pixels_near(image, list, Qt::black, 4) < area / 20 && bright_pixels(image, list) > 200;
    };
    auto opened = shot_until(step + "-version-list", list_painted);
    ASSERT_TRUE(opened && list_painted(*opened)) << "the version list is not painted";
    ASSERT_TRUE(type(std::string(CatalogWorld::kLocalVersion)));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(click(create.x() - 259, create.y() - 48));
    // The loader version's row pushes the button down once the list is in.
    auto with_loader = [&](const QImage& image) {
      return create_enabled(image) && create_button(image)->center().y() > create.y() + 20;
    };
    auto filled = shot_until(step + "-filled", with_loader);
    ASSERT_TRUE(filled && with_loader(*filled)) << "no loader version for the chosen version";
  }
};

TEST_F(JourneyCreateLocal, FabricCancelledHalfWayThenCreatedAgainAndPlayed) {
  const std::string loader_jar = CatalogWorld::maven_file(
      "net.fabricmc:fabric-loader:" + std::string(CatalogWorld::kFabricLoaderVersion));
  ASSERT_TRUE(start_world(/*hostile=*/false, {loader_jar}));
  ASSERT_TRUE(start_launcher());
  const Words words;
  ASSERT_NO_FATAL_FAILURE(add_offline_account(words, "Steve"));
  ASSERT_NO_FATAL_FAILURE(fill_dialog("My Fabric", "first"));
  auto filled = shot("first-submit");
  ASSERT_TRUE(filled);
  const QPoint create = create_button(*filled)->center();
  ASSERT_TRUE(click(create.x(), create.y()));

  // Generation is done and the files download; the create stops at the loader's jar.
  ASSERT_TRUE(wait_for_log("Starting local create for instance 'my-fabric'"));
  ASSERT_TRUE(wait_for_held(loader_jar)) << "the loader's jar was never asked for";
  auto folder = instance_folder("my-fabric");
  ASSERT_TRUE(folder) << "no instance folder while the create runs";
  auto card_shown = [](const QImage& image) { return bright_pixels(image, kFirstCard) > 500; };
  auto installing = shot_until("first-installing", card_shown);
  ASSERT_TRUE(installing && card_shown(*installing)) << "no card for the create";

  // Cancel stands where Play will.
  ASSERT_TRUE(click(kCancel.x(), kCancel.y()));
  ASSERT_TRUE(eventually([&] { return !fs::exists(*folder); })) << "the folder stays";
  auto no_card = [](const QImage& image) { return bright_pixels(image, kFirstCard) == 0; };
  auto cancelled = shot_until("first-cancelled", no_card);
  ASSERT_TRUE(cancelled && no_card(*cancelled)) << "the card stays";
  EXPECT_FALSE(instance_folder("my-fabric").has_value());

  // Again, with the same name and its jar let go: it installs, then the game runs once.
  ASSERT_TRUE(release_world());
  ASSERT_NO_FATAL_FAILURE(fill_dialog("My Fabric", "second"));
  auto again = shot("second-submit");
  ASSERT_TRUE(again);
  const QPoint create_again = create_button(*again)->center();
  ASSERT_TRUE(click(create_again.x(), create_again.y()));
  shot("second-installing");
  ASSERT_TRUE(wait_for_log("Instance install completed for local:"));
  folder = instance_folder("my-fabric");
  ASSERT_TRUE(folder) << "no instance folder after the create";
  EXPECT_EQ(folder->filename(), "my-fabric");
  const fs::path launch_log = data_dir() / "logs" / "launch-my-fabric.log";
  ASSERT_TRUE(wait_for_game_output(launch_log)) << "the game did not run after the create";
  auto installed =
      shot_until("installed", [](const QImage& image) { return !primary_buttons(image).empty(); });
  ASSERT_TRUE(installed);
  const QRect play = primary_buttons(*installed).at(0);
  EXPECT_TRUE(play.contains(kCancel)) << "Play is not where Cancel was";

  // Play: the fake game again (each run writes the log anew), handed over by the Fabric loader,
  // with the account's name.
  const std::string first_run = read_file(launch_log);
  const std::size_t pid_at = first_run.find("\npid:");
  ASSERT_NE(pid_at, std::string::npos) << first_run;
  const std::string first_pid =
      first_run.substr(pid_at, first_run.find('\n', pid_at + 1) - pid_at + 1);
  ASSERT_TRUE(click(play.center().x(), play.center().y()));
  std::string log;
  ASSERT_TRUE(eventually([&] {
    log = read_file(launch_log);
    return log.find("fake game error output") != std::string::npos &&
           log.find(first_pid) == std::string::npos;
  })) << "Play did not run the game again: "
      << log;
  for (const std::string& run : {first_run, log}) {
    EXPECT_TRUE(run.starts_with("loader:fabric\n")) << run;
    EXPECT_NE(run.find("arg:--username\narg:Steve\n"), std::string::npos) << run;
    EXPECT_NE(run.find("arg:--version\narg:fabric-loader-0.19.3-world-small\n"), std::string::npos)
        << run;
  }
  shot("played");
  // Each create asked the Fabric meta service for its profile and fetched the loader's jar.
  std::size_t profiles = 0;
  std::size_t jars = 0;
  for (const auto& request : world_requests()) {
    const std::string path = request.value("path", "");
    if (path ==
        fabric_profile_path(CatalogWorld::kLocalVersion, CatalogWorld::kFabricLoaderVersion)) {
      ++profiles;
    }
    if (path == loader_jar) ++jars;
  }
  EXPECT_EQ(profiles, 2u);
  EXPECT_EQ(jars, 2u);
}

}  // namespace
}  // namespace tarvin::test
