/*
 * Checks how the three modes of OutputFile treat a path that exists, is missing or is a symbolic
 * link. Successful writes go through write_whole, while the tests call OutputFile::open directly
 * where the open itself should fail.
 */
#include "utils/platform/output_file.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "utils/platform/target_platform.hpp"

namespace tarvin::utils::platform {
namespace {

namespace fs = std::filesystem;
using Mode = OutputFile::Mode;

// Octal: the owner may read and write, everybody else may only read.
constexpr fs::perms kMode = fs::perms(0644);

// Runs open, write, sync and close in that order and returns the first error. The result of close
// is passed on too, so a failure that shows only there is not lost.
std::expected<void, IoError> write_whole(const fs::path& path, Mode mode, std::string_view text) {
  auto file = OutputFile::open(path, mode, kMode);
  if (!file) return std::unexpected(std::move(file).error());
  if (auto written = file->write(text); !written) return written;
  if (auto synced = file->sync(); !synced) return synced;
  return file->close();
}

TEST(OutputFile, EachModeTreatsAnExistingFileItsOwnWay) {
  test::TempDir dir;
  const fs::path path = dir.path() / "out.txt";
  ASSERT_TRUE(write_whole(path, Mode::CreateNew, "first\n"));
  EXPECT_EQ(test::read_file(path), "first\n");

  auto again = OutputFile::open(path, Mode::CreateNew, kMode);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), IoError::Kind::AlreadyExists);
  // The refused open must not have emptied the file on its way to the error.
  EXPECT_EQ(test::read_file(path), "first\n");

  ASSERT_TRUE(write_whole(path, Mode::Append, "second\n"));
  EXPECT_EQ(test::read_file(path), "first\nsecond\n");
  ASSERT_TRUE(write_whole(path, Mode::Replace, "third\n"));
  EXPECT_EQ(test::read_file(path), "third\n");

  // Append and Replace create what is missing.
  ASSERT_TRUE(write_whole(dir.path() / "appended", Mode::Append, "a"));
  ASSERT_TRUE(write_whole(dir.path() / "replaced", Mode::Replace, "r"));
  EXPECT_EQ(test::read_file(dir.path() / "appended"), "a");
  EXPECT_EQ(test::read_file(dir.path() / "replaced"), "r");

  // Append creates a missing file but not the folder it belongs in.
  auto in_missing_folder = OutputFile::open(dir.path() / "no" / "file", Mode::Append, kMode);
  ASSERT_FALSE(in_missing_folder);
  EXPECT_EQ(in_missing_folder.error().kind(), IoError::Kind::NotFound);
}

TEST(OutputFile, CreatingAndReplacingRefuseALinkAtThePath) {
  if (TargetPlatform::host().os == "windows") GTEST_SKIP() << "links need a privilege on Windows";
  test::TempDir dir;
  const fs::path target = dir.path() / "target";
  test::write_file(target, "kept");
  fs::create_symlink(target, dir.path() / "link");
  for (Mode mode : {Mode::CreateNew, Mode::Replace}) {
    EXPECT_FALSE(OutputFile::open(dir.path() / "link", mode, kMode));
  }
  // Had Replace followed the link, the target would have lost its text.
  EXPECT_EQ(test::read_file(target), "kept");
}

}  // namespace
}  // namespace tarvin::utils::platform
