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
      {"relative", app_data, cwd, "/work/here/relative"},
      {"a/../b/./", app_data, cwd, "/work/here/a/../b/./"},
      {"\xff\xfe-raw", app_data, cwd, "/work/here/\xff\xfe-raw"},  // not valid UTF-8: as it is
      {"relative", app_data, std::nullopt, "relative"},  // no current folder to resolve against
      {"", app_data, cwd, "/home/u/.local/share/tarvin-launcher"},
      {std::nullopt, app_data, cwd, "/home/u/.local/share/tarvin-launcher"},
      {std::nullopt, std::nullopt, cwd, "/work/here/tarvin-launcher"},
      {"", std::nullopt, std::nullopt, "./tarvin-launcher"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_data_dir({c.variable, c.app_data, c.current_dir}).native(),
              c.expected.native())
        << c.variable.value_or("<unset>");
  }
}

TEST(DataDirChoice, LinuxAppDataFollowsXdgDataHome) {
  const char* saved_xdg = std::getenv("XDG_DATA_HOME");
  const char* saved_home = std::getenv("HOME");
  std::string xdg = saved_xdg ? saved_xdg : "", home = saved_home ? saved_home : "";
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
  EXPECT_EQ(current_data_dir_sources().app_data, std::filesystem::path("/xdg/data"));
  ::setenv("XDG_DATA_HOME", "relative/data", 1);  // not a valid base
  EXPECT_EQ(current_data_dir_sources().app_data,
            std::filesystem::path("/home/someone/.local/share"));
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(current_data_dir_sources().app_data,
            std::filesystem::path("/home/someone/.local/share"));
  if (saved_xdg)
    ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
  if (saved_home)
    ::setenv("HOME", home.c_str(), 1);
  else
    ::unsetenv("HOME");
}

}  // namespace
}  // namespace tarvin::launcher
