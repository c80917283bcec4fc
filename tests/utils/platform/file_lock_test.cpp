/*
 * Checks FileLock between processes: a child program takes the lock and prints "held", and the
 * tests look at what try_acquire and acquire return while it runs and after it has ended. A result
 * of try_acquire has two layers: the outer one holds an error if the attempt failed, the inner one
 * is empty if another process has the lock.
 */
#include "utils/platform/file_lock.hpp"

#include <chrono>
#include <csignal>
#include <optional>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::utils::platform {
namespace {

using namespace std::chrono_literals;

// Another process holding the lock until it is ended.
class Holder {
 public:
  // Returns after the child has printed "held", so the test that follows starts with the lock
  // taken.
  explicit Holder(const std::filesystem::path& path) {
    auto child =
        test::ChildProcess::spawn({.program = TARVIN_FILE_LOCK_CHILD, .args = {path.string()}});
    if (!child) {
      // The ASSERT macros cannot be used in a constructor, so the failure is recorded by hand and
      // child_ stays empty.
      ADD_FAILURE() << child.error();
      return;
    }
    child_.emplace(std::move(*child));
    EXPECT_TRUE(child_->wait_for_stdout("held", test::kEventually)) << child_->stderr_text();
  }

  // Waits until the child has exited, so the lock is free on return. Without a child it does
  // nothing, so a second call is harmless.
  void let_go() {
    if (!child_) return;
    child_->send_signal(SIGTERM);
    EXPECT_TRUE(child_->wait_for(test::kEventually));
    child_.reset();
  }

 private:
  std::optional<test::ChildProcess> child_;
};

TEST(FileLock, TryAcquireSaysWhenAnotherProcessHoldsTheLock) {
  test::TempDir temp;
  const auto path = temp.path() / "launcher.lock";
  {
    Holder holder(path);
    auto busy = FileLock::try_acquire(path);
    ASSERT_TRUE(busy.has_value()) << busy.error().message();
    EXPECT_FALSE(busy->has_value());
    auto still_busy = FileLock::try_acquire(path, 50ms);
    ASSERT_TRUE(still_busy.has_value()) << still_busy.error().message();
    EXPECT_FALSE(still_busy->has_value());
    holder.let_go();
  }
  auto free = FileLock::try_acquire(path);
  ASSERT_TRUE(free.has_value()) << free.error().message();
  EXPECT_TRUE(free->has_value());
  // Held here, it keeps the other process out in turn.
  auto child =
      test::ChildProcess::spawn({.program = TARVIN_FILE_LOCK_CHILD, .args = {path.string()}});
  ASSERT_TRUE(child) << child.error();
  EXPECT_FALSE(child->wait_for_stdout("held", 300ms));
  // Destroying the lock inside the optional releases it. The same child then reports "held", which
  // shows that it was waiting before and had not simply failed.
  free->reset();
  EXPECT_TRUE(child->wait_for_stdout("held", test::kEventually)) << child->stderr_text();
}

TEST(FileLock, TryAcquireWaitsItsPatienceForALockAboutToBeReleased) {
  test::TempDir temp;
  const auto path = temp.path() / "launcher.lock";
  Holder holder(path);
  // The test holds in either order: a lock released before the attempt is taken at once, a later
  // release falls within the patience.
  std::thread release([&] { holder.let_go(); });
  auto taken = FileLock::try_acquire(path, test::kEventually);
  release.join();
  ASSERT_TRUE(taken.has_value()) << taken.error().message();
  EXPECT_TRUE(taken->has_value());
}

TEST(FileLock, AcquireWaitsForTheHolderAndAStopEndsTheWait) {
  test::TempDir temp;
  const auto path = temp.path() / "install.lock";
  Holder holder(path);
  std::stop_source stop;
  std::thread stopper([&] { stop.request_stop(); });
  // The child still has the lock, so only the stop can end this call, whether it is requested
  // before or during the wait.
  auto stopped = FileLock::acquire(path, stop.get_token());
  stopper.join();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind(), IoError::Kind::Interrupted);

  std::thread release([&] { holder.let_go(); });
  auto taken = FileLock::acquire(path);
  // Joined before the checks, because destroying a thread that is still joinable ends the program.
  release.join();
  EXPECT_TRUE(taken.has_value()) << taken.error().message();
}

TEST(FileLock, TryAcquireFailsWhereNoFileCanBeMade) {
  test::TempDir temp;
  test::write_file(temp.path() / "file", "x");
  auto refused = FileLock::try_acquire(temp.path() / "file" / "launcher.lock");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("(os error "), std::string::npos)
      << refused.error().message();
}

}  // namespace
}  // namespace tarvin::utils::platform
