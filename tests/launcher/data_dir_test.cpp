#include "launcher/data_dir.hpp"

#include <gtest/gtest.h>

namespace tarvin::launcher {
namespace {

TEST(ProductFolderName, FromTitle) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Tarvin Launcher", "tarvin-launcher"},
      {"  A--b  C ", "a-b-c"},
      {"!!! ... ???", "launcher"},
      {"", "launcher"},
      {"Launcher 2", "launcher-2"},
      {"Über Start", "ber-start"},  // bytes outside ASCII become separators
      {"x\xd0\x96y", "x-y"},
      {"ABC", "abc"},
  };
  for (auto [title, expected] : cases) EXPECT_EQ(product_folder_name(title), expected) << title;
}

TEST(DataDirChoice, VariableThenAppDataThenCurrentDirThenDot) {
  const std::filesystem::path app_data = "/home/u/.local/share";
  const std::filesystem::path cwd = "/work/here";
  struct Case {
    std::optional<std::string> variable;
    std::optional<std::filesystem::path> app_data;
    std::optional<std::filesystem::path> current_dir;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"/data/tl", app_data, cwd, "/data/tl"},
      // Made absolute once, since the game runs in a folder of its own; nothing appended and
      // nothing normalised.
      {"relative", app_data, cwd, cwd / "relative"},
      {"a/../b/./", app_data, cwd, cwd / "a/../b/./"},
      {"\xff\xfe-raw", app_data, cwd, cwd / "\xff\xfe-raw"},  // not valid UTF-8: as it is
      {"relative", app_data, std::nullopt, "relative"},  // no current folder to resolve against
      {"", app_data, cwd, app_data / "tarvin-launcher"},
      {std::nullopt, app_data, cwd, app_data / "tarvin-launcher"},
      {std::nullopt, std::nullopt, cwd, cwd / "tarvin-launcher"},
      {"", std::nullopt, std::nullopt, std::filesystem::path(".") / "tarvin-launcher"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_data_dir({c.variable, c.app_data, c.current_dir}).native(),
              c.expected.native())
        << c.variable.value_or("<unset>");
  }
}

}  // namespace
}  // namespace tarvin::launcher
