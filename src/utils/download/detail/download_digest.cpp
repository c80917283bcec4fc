#include "utils/download/detail/download_digest.hpp"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "utils/digest/sha1.hpp"

namespace tarvin::utils::detail {
namespace {

class InlineDigest final : public ContentDigest {
 public:
  void add(std::span<const std::byte> block) override { sha1_.update(block); }
  std::expected<std::string, IoError> finish() override { return hex_lower(sha1_.finish()); }

 private:
  utils::Sha1 sha1_;
};

// Reads the file behind the writer (from the page cache) on a thread of its own.
class FollowingDigest final : public ContentDigest {
 public:
  explicit FollowingDigest(int fd) : fd_(fd), worker_([this] { follow(); }) {}
  ~FollowingDigest() override {
    {
      std::lock_guard lock(mutex_);
      abandoned_ = true;
    }
    changed_.notify_all();
    worker_.join();
    ::close(fd_);
  }

  void add(std::span<const std::byte> block) override {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      written_ += block.size();
      // The helper reads a step at a time; waking it for less only costs both sides.
      wake = written_ - announced_ >= kStep;
      if (wake) announced_ = written_;
    }
    if (wake) changed_.notify_one();
  }

  std::expected<std::string, IoError> finish() override {
    {
      std::lock_guard lock(mutex_);
      finishing_ = true;
    }
    changed_.notify_all();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return ended_; });
    if (failure_) return std::unexpected(*failure_);
    return hex_;
  }

 private:
  void follow() {
    std::vector<std::byte> buffer(kStep);
    std::uint64_t hashed = 0;
    while (true) {
      std::uint64_t available = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return abandoned_ || finishing_ || written_ - hashed >= kStep; });
        if (abandoned_) break;
        if (written_ == hashed && finishing_) {
          hex_ = hex_lower(sha1_.finish());
          break;
        }
        available = written_ - hashed;
      }
      std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(available, buffer.size()));
      ssize_t got = ::pread(fd_, buffer.data(), want, static_cast<off_t>(hashed));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        std::lock_guard lock(mutex_);
        failure_ = got < 0 ? IoError::last_os_error()
                           : IoError::custom(IoError::Kind::UnexpectedEof,
                                             "the temporary file ended before its content");
        break;
      }
      sha1_.update(std::span<const std::byte>(buffer.data(), static_cast<std::size_t>(got)));
      hashed += static_cast<std::uint64_t>(got);
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    done_.notify_all();
  }

  static constexpr std::size_t kStep = 1024 * 1024;

  int fd_;
  utils::Sha1 sha1_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable done_;
  std::uint64_t written_ = 0;
  std::uint64_t announced_ = 0;
  bool finishing_ = false;
  bool abandoned_ = false;
  bool ended_ = false;
  std::string hex_;
  std::optional<IoError> failure_;
  std::thread worker_;  // last: starts once everything above exists
};

}  // namespace

std::unique_ptr<ContentDigest> make_content_digest(const std::filesystem::path& file,
                                                   std::optional<std::uint64_t> expected_length) {
  if (expected_length && *expected_length >= kFollowingDigestFrom) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return std::make_unique<FollowingDigest>(fd);
  }
  return std::make_unique<InlineDigest>();
}

}  // namespace tarvin::utils::detail
