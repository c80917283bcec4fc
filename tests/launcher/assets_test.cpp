/*
 * Checks the icon files embedded in the launcher and the rules for finding them. There are two
 * embedded sets, the launcher's own and a kit's, which share a few paths. A load is expected to
 * try the own set with the path exactly as given, then the kit with backslashes turned into
 * slashes, while a listing merges both sets. One list of own paths ties the tests together: the
 * first test matches it to the embedded set, and later ones use it to check the overlap and the
 * merged listing.
 */
#include "launcher/assets.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "assets/embedded_icons.hpp"
#include "frontend/component/svg_icon.hpp"

namespace tarvin::launcher {
namespace {

std::string text_of(AssetBytes bytes) { return std::string(bytes.begin(), bytes.end()); }

// Reads from the source tree at run time, so the tests need that tree in place. A file that cannot
// be opened gives an empty string, which then shows up as a failed comparison in the caller.
std::string source_icon(std::string_view name) {
  std::ifstream in(std::string(TARVIN_SOURCE_DIR) + "/assets/icons/" + std::string(name));
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Compared with the embedded set index by index, so a new icon has to go in at the position it has
// there, and the counts of 19 below change with it.
const std::vector<std::string> kOwnPaths = {"icons/arrow-down-to-line.svg",
                                            "icons/box.svg",
                                            "icons/download.svg",
                                            "icons/eraser.svg",
                                            "icons/globe.svg",
                                            "icons/layout-grid.svg",
                                            "icons/list-collapse.svg",
                                            "icons/network.svg",
                                            "icons/puzzle.svg",
                                            "icons/radio.svg",
                                            "icons/rotate-ccw.svg",
                                            "icons/scroll-text.svg",
                                            "icons/server.svg",
                                            "icons/text-wrap.svg",
                                            "icons/trash.svg",
                                            "icons/upload.svg",
                                            "icons/user-plus.svg",
                                            "icons/users.svg",
                                            "icons/x.svg"};

TEST(LauncherAssets, OwnIconsInTheCommonForm) {
  auto own = assets::launcher_icons();
  // Has to stop the test on a mismatch: the loop indexes kOwnPaths by the positions of the
  // embedded set, and a longer set would read past the end of the list.
  ASSERT_EQ(own.size(), 19u);
  // Matched byte for byte, line breaks and indentation included, so an icon with the same
  // attributes on one line fails.
  const std::string root =
      "<svg\n  xmlns=\"http://www.w3.org/2000/svg\"\n  width=\"24\"\n  height=\"24\"\n"
      "  viewBox=\"0 0 24 24\"\n  fill=\"none\"\n  stroke=\"currentColor\"\n  stroke-width=\"2\"\n"
      "  stroke-linecap=\"round\"\n  stroke-linejoin=\"round\"\n>\n";
  for (std::size_t i = 0; i < own.size(); ++i) {
    EXPECT_EQ(own[i].path, kOwnPaths[i]);
    std::string svg = text_of(own[i].bytes);
    EXPECT_TRUE(svg.starts_with(root)) << own[i].path;
    EXPECT_TRUE(svg.ends_with("</svg>\n")) << own[i].path;
    EXPECT_LT(svg.size(), 1000u) << own[i].path;
    // substr(6) drops "icons/": "icons/box.svg" is compared with the source file box.svg. An
    // embedded copy that lags behind its source fails here.
    EXPECT_EQ(svg, source_icon(own[i].path.substr(6)));
    // The interface draws it; the frontend's icon tests compare that with the SVG library.
    EXPECT_TRUE(frontend::component::SvgIcon::parse(svg).has_value()) << own[i].path;
  }
}

TEST(LauncherAssets, KitIconSetIsSortedAndHoldsEveryIconTheInterfaceNames) {
  auto kit = assets::kit_icons();
  ASSERT_EQ(kit.size(), 106u);
  EXPECT_TRUE(std::is_sorted(kit.begin(), kit.end(),
                             [](const auto& a, const auto& b) { return a.path < b.path; }));
  // Equal paths are neighbours in a sorted set, so looking at adjacent pairs finds any duplicate.
  // The sort check alone lets equal neighbours pass.
  EXPECT_TRUE(std::adjacent_find(kit.begin(), kit.end(), [](const auto& a, const auto& b) {
                return a.path == b.path;
              }) == kit.end());
  auto in_kit = [&](std::string_view path) {
    return std::any_of(kit.begin(), kit.end(), [&](const auto& f) { return f.path == path; });
  };
  // Of the own icons only the globe and the network are in the kit too.
  for (const auto& own : kOwnPaths) {
    EXPECT_EQ(in_kit(own), own == "icons/globe.svg" || own == "icons/network.svg") << own;
  }
  // None of these names is in kOwnPaths, so each load has to be answered by the kit.
  for (std::string_view name : {"play",
                                "settings",
                                "plus",
                                "refresh-cw",
                                "external-link",
                                "hard-drive",
                                "folder-open",
                                "chevron-right",
                                "search",
                                "palette",
                                "ellipsis-vertical",
                                "copy",
                                "user",
                                "arrow-left",
                                "check",
                                "chevron-down",
                                "chevron-up",
                                "chevron-left",
                                "circle-alert",
                                "info",
                                "triangle-alert",
                                "circle-check",
                                "minus"}) {
    std::string path = "icons/" + std::string(name) + ".svg";
    auto loaded = load_launcher_asset(path);
    // The result has two layers: the outer one fails for an unknown path, the inner one is empty
    // for an empty path. Both are checked before the double dereference.
    ASSERT_TRUE(loaded && *loaded) << path;
    std::string svg = text_of(**loaded);
    EXPECT_NE(svg.find("stroke=\"currentColor\""), std::string::npos) << path;
  }
}

TEST(LauncherAssets, LoadPrefersOwnIconsAndReplacesBackslashesOnlyForTheKit) {
  auto own_globe = load_launcher_asset("icons/globe.svg");
  ASSERT_TRUE(own_globe && *own_globe);
  // Both sets hold this path, so only the content tells which one answered.
  EXPECT_EQ(text_of(**own_globe), source_icon("globe.svg"));
  auto own_network = load_launcher_asset("icons/network.svg");
  ASSERT_TRUE(own_network && *own_network);
  EXPECT_EQ(text_of(**own_network), source_icon("network.svg"));

  // The globe written with a backslash is the kit's globe, not the launcher's.
  auto kit_globe = load_launcher_asset("icons\\globe.svg");
  ASSERT_TRUE(kit_globe && *kit_globe);
  EXPECT_NE(text_of(**kit_globe), text_of(**own_globe));
  EXPECT_NE(text_of(**kit_globe).find("<svg"), std::string::npos);
  auto kit_play = load_launcher_asset("icons\\play.svg");
  ASSERT_TRUE(kit_play && *kit_play);
  // Compares addresses, not text: both spellings have to lead to the same embedded bytes.
  EXPECT_EQ(kit_play->value().data(),
            load_launcher_asset("icons/play.svg")->value().data());  // no copy

  // An empty path is a success that holds no asset, unlike "icons/" below, which is an error.
  auto empty = load_launcher_asset("");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);

  struct Missing {
    std::string_view path;
    std::string_view text;
  };
  // The message quotes the path as the caller wrote it, so the backslash stays even though the kit
  // is searched with a slash.
  const Missing missing[] = {
      {"icons/X.svg", R"(could not find asset at path "icons/X.svg")"},  // case differs
      {"icons\\box.svg",
       R"(could not find asset at path "icons\box.svg")"},  // own only, not in the kit
      {"icons/nothing.svg", R"(could not find asset at path "icons/nothing.svg")"},
      {"icons/", R"(could not find asset at path "icons/")"},
  };
  for (auto [path, text] : missing) {
    auto loaded = load_launcher_asset(path);
    ASSERT_FALSE(loaded) << path;
    EXPECT_EQ(loaded.error().message(), text);
  }
}

TEST(LauncherAssets, ListIsSortedDeduplicatedAndFilteredByPrefix) {
  auto all = list_launcher_assets("");
  // The globe and the network are in both sets and are listed once: 19 + 106 - 2 = 123.
  EXPECT_EQ(all.size(), 19u + 106u - 2u);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  EXPECT_EQ(std::count(all.begin(), all.end(), "icons/globe.svg"), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), "icons/network.svg"), 1);
  // Equal to the full list because every path starts with "icons/".
  EXPECT_EQ(list_launcher_assets("icons/"), all);
  for (const auto& own : kOwnPaths) EXPECT_EQ(std::count(all.begin(), all.end(), own), 1) << own;

  EXPECT_EQ(list_launcher_assets("icons/x"), std::vector<std::string>{"icons/x.svg"});
  // The kit's user.svg lands between two own icons, so the merged result is sorted as a whole.
  // After "icons/user" the next characters order as '-', '.', 's'.
  EXPECT_EQ(list_launcher_assets("icons/user"),
            (std::vector<std::string>{"icons/user-plus.svg", "icons/user.svg", "icons/users.svg"}));
  // A prefix longer than a path does not match it, even when it begins with that whole path.
  EXPECT_TRUE(list_launcher_assets("icons/x.svg-and-more").empty());
  EXPECT_TRUE(list_launcher_assets("icons\\").empty());  // no replacement when listing
  LauncherAssets source;
  EXPECT_EQ(source.list("icons/glo"), std::vector<std::string>{"icons/globe.svg"});
}

}  // namespace
}  // namespace tarvin::launcher
