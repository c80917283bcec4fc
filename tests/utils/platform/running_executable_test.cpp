#include "utils/platform/running_executable.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "utils/platform/target_platform.hpp"
#include "utils/process/process.hpp"

namespace tarvin::utils::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A copy of the process tests' child, running until it is killed, as the launcher runs while it
// updates itself.
class RunningExecutable : public ::testing::Test {
 protected:
  RunningExecutable() {
    fs::create_directories(executable.parent_path());
    fs::copy_file(TARVIN_PROCESS_CHILD, executable);
    old_bytes = test::read_file(executable);
    auto spawned = process::Child::spawn({.program = executable, .args = {"sleep"}});
    if (spawned) child.emplace(std::move(*spawned));
  }
  ~RunningExecutable() override {
    if (!child) return;
    child->kill();
    (void)child->wait({}, process::Clock::now() + 60s);
  }

  fs::path aside() const { return fs::path(executable.native() + fs::path(".old").native()); }

  test::TempDir dir;
  fs::path executable = dir.path() / "app" / fs::path(TARVIN_PROCESS_CHILD).filename();
  fs::path replacement = dir.path() / "app" / "new-launcher";
  std::string old_bytes;
  std::optional<process::Child> child;
};

TEST_F(RunningExecutable, IsReplacedWhileItRunsAndItsOldFileGoesAtTheNextStart) {
  ASSERT_TRUE(child);
  test::write_file(replacement, "new launcher");
  // Windows keeps a running image's file, so it is moved aside; a leftover of an update before,
  // which its start could not remove, is overwritten.
  const bool moves_aside = TargetPlatform::host().os == "windows";
  if (moves_aside) test::write_file(aside(), "older launcher");

  auto replaced = replace_running_executable(replacement, executable);
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_EQ(test::read_file(executable), "new launcher");
  EXPECT_FALSE(fs::exists(replacement));
  EXPECT_FALSE(child->status()) << "the old program is still running";
  if (moves_aside) {
    EXPECT_EQ(test::read_file(aside()), old_bytes);
  }
  EXPECT_EQ(fs::exists(aside()), moves_aside);

  child->kill();
  ASSERT_TRUE(child->wait({}, process::Clock::now() + 60s));
  child.reset();
  remove_replaced_executable(executable);
  EXPECT_FALSE(fs::exists(aside()));
  EXPECT_EQ(test::read_file(executable), "new launcher");
  remove_replaced_executable(executable);  // nothing left: nothing happens
}

TEST_F(RunningExecutable, AFailedReplacementLeavesTheOldFileInPlace) {
  ASSERT_TRUE(child);
  // No new file to move: the step after moving the old one aside fails.
  auto replaced = replace_running_executable(replacement, executable);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(test::read_file(executable), old_bytes);
  EXPECT_FALSE(fs::exists(aside()));
}

}  // namespace
}  // namespace tarvin::utils::platform
