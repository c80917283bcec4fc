#include "utils/platform/file_lock.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace tarvin::utils::platform {
namespace {

using namespace std::chrono_literals;

// Another process holding the lock until it is told to let go (a byte on `release`).
class Holder {
 public:
  explicit Holder(const std::filesystem::path& path) {
    int held[2];
    int release[2];
    EXPECT_EQ(::pipe(held), 0);
    EXPECT_EQ(::pipe(release), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      auto lock = FileLock::acquire(path);
      char byte = lock ? 'y' : 'n';
      (void)::write(held[1], &byte, 1);
      (void)::read(release[0], &byte, 1);
      ::_exit(0);
    }
    ::close(held[1]);
    ::close(release[0]);
    release_ = release[1];
    char byte = 0;
    EXPECT_EQ(::read(held[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    ::close(held[0]);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  ~Holder() { let_go(); }

  void let_go() {
    if (pid_ <= 0) return;
    (void)::write(release_, "x", 1);
    ::close(release_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

TEST(FileLock, TryAcquireSaysWhenAnotherProcessHoldsTheLock) {
  test::TempDir temp;
  const auto path = temp.path() / "launcher.lock";
  {
    Holder holder(path);
    auto busy = FileLock::try_acquire(path);
    ASSERT_TRUE(busy.has_value()) << busy.error().message();
    EXPECT_FALSE(busy->has_value());
  }
  auto free = FileLock::try_acquire(path);
  ASSERT_TRUE(free.has_value()) << free.error().message();
  EXPECT_TRUE(free->has_value());
}

TEST(FileLock, TryAcquireWaitsItsPatienceForALockAboutToBeReleased) {
  test::TempDir temp;
  const auto path = temp.path() / "launcher.lock";
  Holder holder(path);
  std::thread release([&] { holder.let_go(); });
  auto taken = FileLock::try_acquire(path, 60s);
  release.join();
  ASSERT_TRUE(taken.has_value()) << taken.error().message();
  EXPECT_TRUE(taken->has_value());
}

TEST(FileLock, TryAcquireFailsWhereNoFileCanBeMade) {
  test::TempDir temp;
  test::write_file(temp.path() / "file", "x");
  auto refused = FileLock::try_acquire(temp.path() / "file" / "launcher.lock");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace tarvin::utils::platform
