/*
 * Checks TempFileGuard, which removes its file when it ends unless it was disarmed, and the
 * helpers that pick a free name and recognize Windows device names. The guard tests use real files
 * and follow ownership through moves; an empty path() means that the guard owns nothing. The
 * naming tests are plain tables.
 */
#include "utils/files/temp_file.hpp"

#include <fstream>
#include <set>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tarvin::utils {
namespace {

namespace fs = std::filesystem;

TEST(TempFileGuard, RemovesTheFileUnlessDisarmed) {
  test::TempDir dir;
  fs::path partial = dir.path() / "download.part";
  {
    // The guard may exist before its file does, so a write that is abandoned halfway is covered
    // too.
    TempFileGuard guard(partial);
    std::ofstream(partial) << "half";
  }
  EXPECT_FALSE(fs::exists(partial));

  fs::path placed = dir.path() / "placed.part";
  {
    TempFileGuard guard(placed);
    std::ofstream(placed) << "whole";
    // Disarming gives up ownership, so the file outlives the scope.
    guard.disarm();
    EXPECT_FALSE(guard.path().has_value());
  }
  EXPECT_TRUE(fs::exists(placed));

  // Never created: ending does nothing, and twice is still nothing.
  TempFileGuard never(dir.path() / "never");
  never.end();
  never.end();
  EXPECT_FALSE(never.path().has_value());
}

TEST(TempFileGuard, MovedGuardsEndOnce) {
  test::TempDir dir;
  fs::path first = dir.path() / "first";
  fs::path second = dir.path() / "second";
  std::ofstream(first) << "1";
  std::ofstream(second) << "2";
  TempFileGuard a(first);
  // The move must empty the source; otherwise both guards would remove the same file.
  TempFileGuard b(std::move(a));
  EXPECT_FALSE(a.path().has_value());  // NOLINT: checking the moved-from state
  TempFileGuard c(second);
  c = std::move(b);  // ends c's own file first
  EXPECT_FALSE(fs::exists(second));
  EXPECT_TRUE(fs::exists(first));
  c.end();
  EXPECT_FALSE(fs::exists(first));
}

// The counter starts at 2 and stops at the first free name, so a gap is filled: with "pack" and
// "pack-3" taken the result is "pack-2". A number already in the base is not counted up, which
// turns "pack-2" into "pack-2-2".
TEST(UniqueNames, CounterIsAppendedWhileTheNameIsTaken) {
  struct Case {
    std::set<std::string> taken;
    std::string base;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "pack", "pack"},
      {{"pack"}, "pack", "pack-2"},
      {{"pack", "pack-2"}, "pack", "pack-3"},
      {{"pack", "pack-3"}, "pack", "pack-2"},
      {{"pack-2"}, "pack-2", "pack-2-2"},
      {{"", "-2"}, "", "-3"},
      // Names Windows takes for one folder are one name everywhere.
      {{"Pack"}, "pack", "pack-2"},
      {{"pack "}, "pack", "pack-2"},
      {{"pack.."}, "pack", "pack-2"},
      {{"PACK. ", "Pack-2"}, "pack", "pack-3"},
      {{"pack.1"}, "pack", "pack"},
      // Device names are never free, whatever their case.
      {{}, "con", "con-2"},
      {{"con-2"}, "con", "con-3"},
      {{}, "NUL", "NUL-2"},
      {{}, "com1", "com1-2"},
      {{}, "com10", "com10"},
      {{}, "console", "console"},
  };
  for (const Case& c : cases) EXPECT_EQ(make_unique_name(c.taken, c.base), c.expected) << c.base;
  // The function accepts a hashed set as well as an ordered one.
  std::unordered_set<std::string> hashed{"survival", "survival-2"};
  EXPECT_EQ(make_unique_name(hashed, "survival"), "survival-3");
}

// What counts is the part before the first dot, without spaces at its end: "aux .txt" is read as
// "aux". The superscript digits ¹ and ³ count as port digits, while "com10" has one digit too many
// and ".con" has nothing before its dot.
TEST(UniqueNames, WindowsDeviceNames) {
  for (std::string_view name :
       {"CON", "con", "Prn", "aux", "nul", "NUL.txt", "nul.tar.gz", "con ", "aux .txt", "COM0",
        "com1", "COM9", "lpt1", "LPT9", "com\xC2\xB9", "lpt\xC2\xB3", "conin$", "CONOUT$"}) {
    EXPECT_TRUE(is_windows_device_name(name)) << name;
  }
  for (std::string_view name : {"", "co", "cons", "console", "con-2", "xcon", "com", "com10",
                                "comx", "lpt", "com\xC2\xB4", "nul-txt", ".con"}) {
    EXPECT_FALSE(is_windows_device_name(name)) << name;
  }
}

}  // namespace
}  // namespace tarvin::utils
