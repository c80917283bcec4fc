/*
 * Checks how an instance folder is derived from a data folder and an instance name, and how it is
 * created on disk. The path test is pure computation on fixed paths and creates nothing. The other
 * two call ensure_dir in a temporary folder, once where it can succeed and once where a file
 * blocks it.
 */
#include "instance/instance_dir.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using utils::find_cause;
using utils::IoError;

TEST(InstanceDirPaths, DeriveEveryPlaceFromTheRecord) {
  const InstanceDir dir("/data", "my-pack");
  EXPECT_EQ(dir.rel.text(), "instances/my-pack");
  EXPECT_EQ(dir.path(), fs::path("/data/instances/my-pack"));
  EXPECT_EQ(dir.minecraft_dir(), fs::path("/data/instances/my-pack/minecraft"));
  EXPECT_EQ(dir.settings_file_path(), fs::path("/data/instances/my-pack/settings.json"));
  EXPECT_EQ(dir.optional_mods_dir(), fs::path("/data/instances/my-pack/optional_mods"));
  EXPECT_EQ(dir.local_instance_file_path(),
            fs::path("/data/instances/my-pack/local_instance.json"));
  EXPECT_EQ(dir.meta_file_path(), fs::path("/data/instances/my-pack/meta.json"));

  EXPECT_EQ(InstanceDir::from_outside("/data", "my-pack").value(), dir);
  // A name has to stay one folder below "instances": ".." would climb out of it and "a/b" would
  // add a level.
  EXPECT_FALSE(InstanceDir::from_outside("/data", "..").has_value());
  EXPECT_FALSE(InstanceDir::from_outside("/data", "a/b").has_value());
}

TEST(InstanceDirEnsure, CreatesMissingParentsAndAcceptsAnExistingFolder) {
  TempDir temp;
  const InstanceDir dir(temp.path() / "deep" / "data", "pack");
  ASSERT_TRUE(dir.ensure_dir().has_value());
  EXPECT_TRUE(fs::is_directory(dir.path()));
  // The marker file proves that the second ensure_dir call keeps the folder and its contents
  // instead of recreating it.
  std::ofstream(dir.path() / "keep.txt") << "kept";
  ASSERT_TRUE(dir.ensure_dir().has_value());
  EXPECT_TRUE(fs::exists(dir.path() / "keep.txt"));
}

TEST(InstanceDirEnsure, FailsWhenAFileStandsInTheWay) {
  TempDir temp;
  // The parent "instances" is itself a file, so "instances/pack" cannot be created below it.
  std::ofstream(temp.path() / "instances") << "not a folder";
  const InstanceDir dir(temp.path(), "pack");
  auto result = dir.ensure_dir();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message().starts_with("Failed to create directory "))
      << result.error().message();
  EXPECT_NE(result.error().message().find("(os error "), std::string::npos);
  // The system error stays reachable in the cause chain, not just as text in the message.
  EXPECT_NE(find_cause<IoError>(result.error()), nullptr);
}

}  // namespace
}  // namespace tarvin::instance
