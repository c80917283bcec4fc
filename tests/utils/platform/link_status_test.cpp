/*
 * Checks two queries that report failure through a std::error_code: the number of names a file
 * has, and the type of a path without following a symbolic link. The same error_code goes through
 * successive calls, so a call that succeeds has to clear what an earlier one left.
 */
#include "utils/platform/link_status.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/symlinks.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::utils::platform {
namespace {

namespace fs = std::filesystem;

TEST(NumberOfHardLinks, CountsEveryNameOfTheFile) {
  test::TempDir dir;
  const fs::path first = dir.path() / "first.txt";
  const fs::path second = dir.path() / "sub" / "second.txt";
  test::write_file(first, "shared");
  fs::create_directory(dir.path() / "sub");
  std::error_code error;
  EXPECT_EQ(number_of_hard_links(first, error), 1U) << error.message();
  fs::create_hard_link(first, second);
  EXPECT_EQ(number_of_hard_links(first, error), 2U) << error.message();
  EXPECT_EQ(number_of_hard_links(second, error), 2U) << error.message();
  // Removes one name only; the file lives on under the second, and its count falls from 2 to 1.
  fs::remove(first);
  EXPECT_EQ(number_of_hard_links(second, error), 1U) << error.message();
  EXPECT_FALSE(error);

  // The largest uintmax_t marks failure, as with std::filesystem::hard_link_count.
  EXPECT_EQ(number_of_hard_links(first, error), static_cast<std::uintmax_t>(-1));
  EXPECT_TRUE(error);
}

TEST(LinkStatus, ALinkIsALinkWhereverItPoints) {
  test::TempDir dir;
  test::write_file(dir.path() / "file", "x");
  fs::create_directory(dir.path() / "folder");
  std::error_code error;
  EXPECT_EQ(link_status(dir.path() / "file", error).type(), fs::file_type::regular);
  EXPECT_EQ(link_status(dir.path() / "folder", error).type(), fs::file_type::directory);
  EXPECT_FALSE(error);
  EXPECT_EQ(link_status(dir.path() / "missing", error).type(), fs::file_type::not_found);
  EXPECT_TRUE(error);

  // The skip ends the test here, after the checks that need no links have run.
  if (!test::can_make_symlinks()) GTEST_SKIP() << "this system makes no symbolic links";
  fs::create_symlink(dir.path() / "file", dir.path() / "to-file");
  fs::create_directory_symlink(dir.path() / "folder", dir.path() / "to-folder");
  // The target does not exist, so a query that followed the link would answer not_found.
  fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");
  for (const std::string name : {"to-file", "to-folder", "dangling"}) {
    EXPECT_EQ(link_status(dir.path() / name, error).type(), fs::file_type::symlink) << name;
    EXPECT_FALSE(error) << name;
  }
}

}  // namespace
}  // namespace tarvin::utils::platform
