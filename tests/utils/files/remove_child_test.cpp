/*
 * Checks that remove_direct_child deletes one entry directly below a given folder and does not
 * reach past it through links or longer paths. The fixture sets up data/instances and, beside
 * data, a folder with keep.txt; the tests read that file afterwards to see that the removal stayed
 * in bounds.
 */
#include "utils/files/remove_child.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/symlinks.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::utils {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class RemoveDirectChild : public ::testing::Test {
 protected:
  fs::path instances() const { return dir_.path() / "data" / "instances"; }
  fs::path outside() const { return dir_.path() / "outside"; }
  void SetUp() override {
    fs::create_directories(instances());
    write_file(outside() / "keep.txt", "keep");
  }

 private:
  test::TempDir dir_;
};

TEST_F(RemoveDirectChild, RemovesAFolderWithItsContentButNotWhatLinksInsidePointTo) {
  if (!test::can_make_symlinks()) GTEST_SKIP() << "this system makes no symbolic links";
  const fs::path folder = instances() / "my-pack";
  write_file(folder / "minecraft" / "mods" / "a.jar", "jar");
  fs::create_directory_symlink(outside(), folder / "minecraft" / "linked");

  ASSERT_TRUE(remove_direct_child(instances(), folder).has_value());

  // Looks at the entry itself. A plain exists follows links and would also report a dangling link
  // as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_EQ(read_file(outside() / "keep.txt"), "keep");
  EXPECT_TRUE(fs::is_directory(instances()));
}

TEST_F(RemoveDirectChild, RemovesALinkAsALink) {
  if (!test::can_make_symlinks()) GTEST_SKIP() << "this system makes no symbolic links";
  const fs::path link = instances() / "linked-pack";
  fs::create_directory_symlink(outside(), link);

  ASSERT_TRUE(remove_direct_child(instances(), link).has_value());

  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(read_file(outside() / "keep.txt"), "keep");
}

// A missing child counts as removed, so a removal can be repeated.
TEST_F(RemoveDirectChild, NothingThereIsSuccess) {
  EXPECT_TRUE(remove_direct_child(instances(), instances() / "never-made").has_value());
}

TEST_F(RemoveDirectChild, RefusesEveryPathThatIsNotADirectChild) {
  write_file(instances() / "a" / "b" / "file", "x");
  // The spelling of the path decides, not where it leads: "a/../a" names a real direct child and
  // is refused all the same. The path data/outside does not exist, yet it gives InvalidInput and
  // not the success of a missing child.
  const fs::path refused[] = {
      instances(),
      instances() / "a" / "b",
      instances() / ".." / "instances",
      instances() / "..",
      instances() / ".",
      instances() / "a" / ".." / "a",
      outside(),
      instances().parent_path() / "outside",
      fs::path(),
  };
  for (const fs::path& path : refused) {
    auto result = remove_direct_child(instances(), path);
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_EQ(result.error().kind(), IoError::Kind::InvalidInput) << path;
  }
  // A refusal deletes nothing, not even part of the tree that was named.
  EXPECT_EQ(read_file(instances() / "a" / "b" / "file"), "x");
  EXPECT_EQ(read_file(outside() / "keep.txt"), "keep");
}

}  // namespace
}  // namespace tarvin::utils
