/*
 * Checks the exact Linux text for a lock path whose parent is a regular file: the system answers
 * ENOTDIR, which is 20 there.
 */
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "utils/platform/file_lock.hpp"

namespace tarvin::utils::platform {
namespace {

TEST(FileLockOnLinux, APathBelowAFileIsNotADirectory) {
  test::TempDir temp;
  test::write_file(temp.path() / "file", "x");
  auto refused = FileLock::try_acquire(temp.path() / "file" / "launcher.lock");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace tarvin::utils::platform
