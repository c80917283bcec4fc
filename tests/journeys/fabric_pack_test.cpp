// The Fabric pack's optional mod set: switched on from the card's Mods popover before the
// install, so that the install links its mod into the game folder beside the patched config;
// switched off again on the instance page, then resynced: the link is gone and nothing else in
// the game folder changed.

#include <map>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "journeys/journey.hpp"
#include "support/digest.hpp"
#include "support/temp_dir.hpp"
#include "utils/json/json.hpp"

namespace tarvin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Snapshot = std::map<std::string, std::string>;

// Every entry below `root` (links not followed): its kind, and a file's size and SHA-1.
Snapshot snapshot_of(const fs::path& root) {
  Snapshot tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).generic_string();
    if (entry.is_symlink()) {
      tree[name] = "link " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[name] = "dir";
    } else if (entry.is_regular_file()) {
      const std::string bytes = read_file(entry.path());
      tree[name] = "file " + std::to_string(bytes.size()) + " " + sha1_hex(bytes);
    } else {
      tree[name] = "other";
    }
  }
  return tree;
}

bool near_white(const QColor& colour) {
  return colour.red() > 215 && colour.green() > 215 && colour.blue() > 215;
}

// A switch in `area`: off, its knob is a white disc of 16 px; on, its track of 36 px is white
// around a dark knob, the white part at least 26 px wide. Text is thinner than either.
std::optional<QRect> switch_in(const QImage& image, const QRect& area) {
  for (const QRect& patch : patches(image, area, near_white, 150)) {
    if (patch.height() >= 14 && patch.height() <= 22) return patch;
  }
  return std::nullopt;
}
bool switched_on(const QRect& found) { return found.width() > 22; }

std::optional<bool> switch_state(const QImage& image, const QRect& area) {
  auto found = switch_in(image, area);
  if (!found) return std::nullopt;
  return switched_on(*found);
}

bool optional_set_stored(const fs::path& folder, bool on) {
  const fs::path settings = folder / "settings.json";
  if (!fs::exists(settings)) return false;
  const auto stored = nlohmann::json::parse(read_file(settings), nullptr, false);
  return stored.is_object() && stored.contains("optional_mod_sets") &&
         stored["optional_mod_sets"].value("shaders", !on) == on;
}

std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

class JourneyFabricPack : public Journey {};

TEST_F(JourneyFabricPack, AnOptionalSetSwitchedOnInstallsItsModAndSwitchedOffLeavesTheRest) {
  const Words words;
  ASSERT_TRUE(start_world());
  const std::string handle = world().at("fabric");
  ASSERT_TRUE(start_launcher(words.lang));
  ASSERT_NO_FATAL_FAILURE(open_library_as_steve(words));
  auto library =
      shot_until("library", [](const QImage& image) { return primary_buttons(image).size() == 2; });
  ASSERT_TRUE(library && primary_buttons(*library).size() == 2) << "no Install on both cards";

  // Cards sort by folder name: "Fabric Pack" first. Its "Mods 0/1" button stands above Install
  // and opens the popover below itself, the set's switch at its right.
  const QRect install = primary_buttons(*library).at(0);
  ASSERT_TRUE(click(install.left() + 40, install.top() - 42));
  const QRect popover(install.left(), install.top() - 30, 290, 90);
  auto opened = shot_until(
      "mods-popover", [&](const QImage& image) { return switch_in(image, popover).has_value(); });
  ASSERT_TRUE(opened);
  const auto off = switch_in(*opened, popover);
  ASSERT_TRUE(off) << "no switch in the popover";
  EXPECT_FALSE(switched_on(*off)) << "the set is off by default";
  ASSERT_TRUE(click(off->center().x(), off->center().y()));
  // Not installed yet: the choice is stored, and the switch follows the published list.
  ASSERT_TRUE(eventually([&] {
    auto folder = instance_folder("fabric");
    return folder && optional_set_stored(*folder, true);
  })) << "the choice was not stored";
  EXPECT_TRUE(shot_until(
      "set-on", [&](const QImage& image) { return switch_state(image, popover) == true; }));
  ASSERT_TRUE(key("Escape"));

  ASSERT_TRUE(shot_until("popover-closed", [&](const QImage& image) {
    return !switch_in(image, popover).has_value();
  }));
  ASSERT_TRUE(click(install.center().x(), install.center().y()));
  shot("installing");
  ASSERT_TRUE(wait_for_log("Instance install completed for " + handle));
  auto folder = instance_folder("fabric");
  ASSERT_TRUE(folder) << "no instance folder";
  const fs::path game = *folder / "minecraft";

  // "Launch after install" is on at first: the game runs once and ends by itself.
  const fs::path launch_log = this->launch_log(*folder);
  ASSERT_TRUE(wait_for_game_output(launch_log)) << "the game did not run after the install";
  ASSERT_TRUE(wait_for_log("Instance " + handle + " exited successfully"));
  // Ended, the card offers Play where Kill stood.
  ASSERT_TRUE(shot_until("installed", [&](const QImage& image) {
    const auto buttons = primary_buttons(image);
    return buttons.size() == 2 && buttons[0].intersects(install);
  }));

  // The optional mod is the store's jar under a second name; the config rule's key is set.
  const fs::path made = world_dir() / "scratch" / "archives";  // the jars the world serves
  const fs::path iris = game / "mods" / "iris.jar";
  const fs::path stored = *folder / "optional_mods" / "iris.jar";
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(iris))) << "iris is not in the mods folder";
  EXPECT_TRUE(fs::equivalent(iris, stored)) << "iris is not linked from the store";
  EXPECT_EQ(fs::hard_link_count(stored), 2u);
  EXPECT_EQ(read_file(iris), read_file(made / "iris.jar"));
  EXPECT_EQ(read_file(game / "mods" / "sodium.jar"), read_file(made / "sodium.jar"));
  EXPECT_EQ(read_file(game / "options.json"), "{\n  \"quality\": \"high\"\n}");
  const Snapshot before = snapshot_of(game);
  ASSERT_TRUE(before.contains("mods/iris.jar"));

  // The instance page opens from a click on the card, on its Overview. Its tab strip and the
  // Resync button stand where the window's first size puts them.
  ASSERT_TRUE(click(install.center().x(), install.top() - 80));
  const QPoint overview_tab(299, 83);
  const QPoint mods_tab(400, 83);
  const QPoint resync(961, 309);
  ASSERT_TRUE(shot_until("instance-page", [](const QImage& image) {
    // Play at the top right, the page's only primary button.
    const auto buttons = primary_buttons(image);
    return buttons.size() == 1 && buttons[0].top() < 60;
  }));
  ASSERT_TRUE(click(mods_tab.x(), mods_tab.y()));
  const QRect page(240, 100, 800, 200);
  auto mods = shot_until("optional-mods-tab",
                         [&](const QImage& image) { return switch_state(image, page) == true; });
  ASSERT_TRUE(mods);
  const auto on = switch_in(*mods, page);
  ASSERT_TRUE(on && switched_on(*on)) << "no switch on the Optional mods tab, or it is off";

  // Switched off on an installed instance: the link goes at once, the store keeps the jar.
  ASSERT_TRUE(click(on->center().x(), on->center().y()));
  ASSERT_TRUE(eventually([&] { return !fs::exists(fs::symlink_status(iris)); }))
      << "switching the set off left the link";
  EXPECT_TRUE(optional_set_stored(*folder, false));
  EXPECT_TRUE(shot_until("set-off",
                         [&](const QImage& image) { return switch_state(image, page) == false; }));
  EXPECT_EQ(read_file(stored), read_file(made / "iris.jar"));

  // Resync from the Overview: it ends without bringing the mod back, and the rest stays.
  ASSERT_TRUE(click(overview_tab.x(), overview_tab.y()));
  // The Overview ends with the red Delete button.
  ASSERT_TRUE(shot_until("overview", [](const QImage& image) {
    return pixels_near(image, QRect(240, 400, 800, 200), QColor("#ef4444")) > 200;
  }));
  const std::string completed = "Instance install completed for " + handle;
  ASSERT_EQ(count_of(launcher().stdout_text(), completed), 1u);
  ASSERT_TRUE(click(resync.x(), resync.y()));
  ASSERT_TRUE(eventually([&] { return count_of(launcher().stdout_text(), completed) == 2; }))
      << "the resync did not end";
  shot("resynced");
  Snapshot expected = before;
  expected.erase("mods/iris.jar");
  EXPECT_EQ(snapshot_of(game), expected);
  EXPECT_EQ(read_file(stored), read_file(made / "iris.jar"));
  EXPECT_EQ(read_file(game / "options.json"), "{\n  \"quality\": \"high\"\n}");

  auto ended = quit();
  ASSERT_TRUE(ended && ended->exited && ended->code == 0);
}

}  // namespace
}  // namespace tarvin::test
