// A hostile world: a runtime archive whose links escape fails its install with a message in a
// toast; an instance whose mod and content rule name "../../x" installs without them, each left out
// with a warning. Nothing outside the data directory changes.

#include <map>

#include <gtest/gtest.h>

#include "journeys/journey.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const QColor kRed("#ef4444");

// Every entry below `root` but the skipped ones, with its kind and bytes (links by target).
std::map<std::string, std::string> tree_of(const fs::path& root,
                                           const std::vector<fs::path>& skipped) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& path = it->path();
    bool skip = false;
    for (const auto& other : skipped) skip = skip || path == other;
    if (skip) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string name = path.lexically_relative(root).string();
    if (it->is_symlink()) {
      tree[name] = "link " + fs::read_symlink(path).string();
    } else if (it->is_directory()) {
      tree[name] = "dir";
    } else {
      tree[name] = "file " + read_file(path);
    }
  }
  return tree;
}

class JourneyHostileWorld : public Journey {};

TEST_F(JourneyHostileWorld,
       EscapingLinksFailTheInstallEscapingNamesAreLeftOutNothingOutsideChanges) {
  const Words words;
  // The sentinel tree: the journey's folder around the data directory, with a few files where
  // "../../x" and the runtime's links would land.
  const fs::path around = data_dir().parent_path();
  for (const char* name : {"x", "instances/x", "sentinel/a.txt", "sentinel/b/c.txt"}) {
    write_file(around / name, std::string("sentinel ") + name);
  }
  ASSERT_TRUE(start_world(true));
  const std::vector<fs::path> moving = {data_dir(), world_dir(), around / "window.xwd"};
  const auto before = tree_of(around, moving);
  ASSERT_TRUE(start_launcher());
  ASSERT_NO_FATAL_FAILURE(open_library_as_steve(words));
  auto library =
      shot_until("library", [](const QImage& image) { return primary_buttons(image).size() == 2; });
  ASSERT_TRUE(library);
  const auto installs = primary_buttons(*library);

  // "Fabric Pack" needs a runtime whose archive links out of its folder: the install fails.
  // Its Install turns into Cancel as the install starts, which makes the instance's folder.
  const std::string failed =
      "Install task for instance " + world().at("fabric").get<std::string>() + " failed: ";
  ASSERT_TRUE(click_until(primary_button_at(0, 2), "fabric-installing", [&](const QImage& image) {
    return primary_buttons(image).size() != 2 || instance_folder("fabric").has_value() ||
           launcher().stdout_text().find(failed) != std::string::npos;
  }));
  ASSERT_TRUE(wait_for_log(failed));
  auto toast = shot_until("runtime-refused", [](const QImage& image) {
    return pixels_near(image, QRect(image.width() - 400, 0, 400, 200), kRed) > 100;
  });
  ASSERT_TRUE(toast);
  EXPECT_GT(pixels_near(*toast, QRect(toast->width() - 400, 0, 400, 200), kRed), 100)
      << "no error toast for the escaping runtime";

  // "Vanilla 1.20.1" names its mod and its content rule "../../x": both are left out with a
  // warning and the rest installs.
  const std::string completed =
      "Instance install completed for " + world().at("vanilla").get<std::string>();
  ASSERT_TRUE(click_until(installs.at(1).center(), "vanilla-installing", [&](const QImage& image) {
    return primary_buttons(image).size() != 2 || instance_folder("vanilla").has_value() ||
           launcher().stdout_text().find(completed) != std::string::npos;
  }));
  ASSERT_TRUE(wait_for_log(completed));
  const std::string log = launcher().stdout_text();
  EXPECT_NE(
      log.find(
          R"(Ignoring config_options content rule path "../../x": it leads outside the game folder)"),
      std::string::npos);
  EXPECT_NE(
      log.find(
          R"(Ignoring mod entry "hostile" at path "../../x": it leads outside the game folder)"),
      std::string::npos);
  shot("names-left-out");

  EXPECT_EQ(tree_of(around, moving), before);
  EXPECT_FALSE(fs::exists(data_dir() / "instances" / "x"));
  auto ended = quit();
  ASSERT_TRUE(ended && ended->exited && ended->code == 0);
}

}  // namespace
}  // namespace tarvin::test
