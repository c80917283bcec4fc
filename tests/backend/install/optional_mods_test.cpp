/*
 * Checks how optional mods are hard-linked from an instance's store into its game folder, and
 * which destinations are refused. The fixture puts one jar in the store and creates an empty mods
 * folder; the tests pass pairs of source and destination to link_optional_mods() and then look at
 * the folder tree, the file contents and the jar's link count. The last test calls
 * check_instance_path() directly to pin down how it treats links, missing parts and the game
 * folder itself.
 */
#include "backend/install/optional_mods.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/install/instance_paths.hpp"
#include "support/archives.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class OptionalModsTest : public test::TempDataDirTest {
 protected:
  void SetUp() override {
    make_data_dir();
    test::write_file(store() / "iris.jar", "iris jar");
    fs::create_directories(mods());
  }
  fs::path game() const { return instance.minecraft_dir(); }
  fs::path mods() const { return game() / "mods"; }
  fs::path store() const { return instance.optional_mods_dir(); }

  instance::InstanceDir instance{data_dir(), "pack"};
};

TEST_F(OptionalModsTest, LinksReplaceWhatStandsThereAndSkipOddSources) {
  // A folder and a symbolic link in the store stand for sources that are not plain files; with the
  // missing jar they make three sources to skip without an error.
  fs::create_directories(store() / "folder.jar");
  fs::create_symlink(store() / "iris.jar", store() / "link.jar");
  test::write_file(mods() / "iris.jar", "old iris");
  test::write_file(mods() / "untouched.jar", "stays");
  test::LogCapture logs;

  // The three skipped sources share one destination, whose old content must survive: a source has
  // to be checked before the destination is removed. The second pair needs folders that do not
  // exist yet.
  auto linked = link_optional_mods(
      instance, std::vector<instance::OptionalModLink>{
                    {store() / "iris.jar", mods() / "iris.jar"},
                    {store() / "iris.jar", mods() / "sub" / "deeper" / "iris.jar"},
                    {store() / "missing.jar", mods() / "untouched.jar"},
                    {store() / "folder.jar", mods() / "untouched.jar"},
                    {store() / "link.jar", mods() / "untouched.jar"}});
  ASSERT_TRUE(linked) << linked.error().message();
  EXPECT_EQ(test::folder_tree(mods()),
            (std::map<std::string, std::string>{{"iris.jar", "iris jar"},
                                                {"sub", "<dir>"},
                                                {"sub/deeper", "<dir>"},
                                                {"sub/deeper/iris.jar", "iris jar"},
                                                {"untouched.jar", "stays"}}));
  // One name in the store and two below mods, so the jars are hard links to one file and not
  // copies.
  EXPECT_EQ(fs::hard_link_count(store() / "iris.jar"), 3u);
  EXPECT_THAT(logs.with_target("launcher_backend::install"), IsEmpty());
}

// A folder at the destination is never removed to make room for the jar: the link fails and the
// folder keeps what it holds.
TEST_F(OptionalModsTest, AFolderAtTheDestinationFailsAndStays) {
  test::write_file(mods() / "config-dir.jar" / "inner.txt", "a folder in the way");
  test::write_file(game() / "saves" / "world" / "level.dat", "a world");
  // A folder named like a jar, a folder beside mods, and mods itself, which holds the other links.
  for (const fs::path& target : {mods() / "config-dir.jar", game() / "saves", mods()}) {
    SCOPED_TRACE(target.string());
    auto linked = link_optional_mods(
        instance, std::vector<instance::OptionalModLink>{{store() / "iris.jar", target}});
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message(),
              "refusing to replace the folder " + target.string() + " with an optional mod");
    // symlink_status does not follow links, so a link put in place of the folder would fail here.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(target)));
  }
  EXPECT_EQ(test::read_file(mods() / "config-dir.jar" / "inner.txt"), "a folder in the way");
  EXPECT_EQ(test::read_file(game() / "saves" / "world" / "level.dat"), "a world");
  // Only the store's own name is left, so a failed attempt leaves no link behind, not even under
  // another name.
  EXPECT_EQ(fs::hard_link_count(store() / "iris.jar"), 1u);
}

// Each refused destination names itself, and nothing is written outside.
TEST_F(OptionalModsTest, DestinationsOutsideOrThroughALinkAreRefused) {
  const fs::path outside = temp_root() / "outside";
  fs::create_directories(outside);
  test::write_file(outside / "victim.jar", "keep me");
  // Both links have names inside mods but lead outside, so comparing the path text alone would
  // accept them.
  fs::create_directory_symlink(outside, mods() / "linked");
  fs::create_symlink(outside / "victim.jar", mods() / "victim.jar");
  // In order: a plain outside path, a path through a linked folder, a link as the last part, a
  // climb with "..", and the folder of another instance.
  for (const fs::path& target :
       {outside / "iris.jar", mods() / "linked" / "iris.jar", mods() / "victim.jar",
        game() / ".." / ".." / "escape.jar", data_dir() / "instances" / "other" / "iris.jar"}) {
    SCOPED_TRACE(target.string());
    auto linked = link_optional_mods(
        instance, std::vector<instance::OptionalModLink>{{store() / "iris.jar", target}});
    ASSERT_FALSE(linked);
    EXPECT_THAT(linked.error().message(), HasSubstr("refusing to change " + target.string()));
  }
  // No iris.jar arrived through the linked folder, and the file behind the victim.jar link was not
  // replaced.
  EXPECT_EQ(test::folder_tree(outside),
            (std::map<std::string, std::string>{{"victim.jar", "keep me"}}));
  EXPECT_FALSE(fs::exists(data_dir() / "escape.jar"));
}

TEST_F(OptionalModsTest, APathMayEndInALinkOnlyWhenAsked) {
  fs::create_symlink(store() / "iris.jar", mods() / "alias.jar");
  // The last argument decides whether the final part of the path may be a link.
  EXPECT_TRUE(check_instance_path(instance, mods() / "alias.jar", true));
  EXPECT_FALSE(check_instance_path(instance, mods() / "alias.jar", false));
  // Parts that do not exist yet are accepted, which lets a caller check a path before creating its
  // folders.
  EXPECT_TRUE(check_instance_path(instance, store() / "gone" / "deeper.jar", false));
  // The game folder itself is refused even with true, unlike the paths below it.
  EXPECT_FALSE(check_instance_path(instance, game(), true));
}

}  // namespace
}  // namespace tarvin::backend
