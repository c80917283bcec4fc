// Where the data directory goes by default on Linux: below XDG_DATA_HOME.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "launcher/data_dir.hpp"

namespace tarvin::launcher {
namespace {

TEST(DataDirChoice, LinuxAppDataFollowsXdgDataHome) {
  const char* saved_xdg = std::getenv("XDG_DATA_HOME");
  const char* saved_home = std::getenv("HOME");
  // Copied before the first setenv, which may invalidate the text getenv returned. Later the old
  // pointers only tell whether a variable was set.
  std::string xdg = saved_xdg ? saved_xdg : "", home = saved_home ? saved_home : "";
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
  // EXPECT rather than ASSERT, so that a failed check still reaches the restoring code at the end.
  EXPECT_EQ(current_data_dir_sources().app_data, std::filesystem::path("/xdg/data"));
  ::setenv("XDG_DATA_HOME", "relative/data", 1);  // not a valid base
  EXPECT_EQ(current_data_dir_sources().app_data,
            std::filesystem::path("/home/someone/.local/share"));
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(current_data_dir_sources().app_data,
            std::filesystem::path("/home/someone/.local/share"));
  // A variable that was unset is removed again, not left as an empty string.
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
