#include "utils/download/detail/download_digest.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <stop_token>
#include <thread>
#include <vector>

#include "utils/digest/sha1.hpp"
#include "utils/platform/processors.hpp"
#include "utils/platform/read_only_file.hpp"
#include "utils/stop_wait.hpp"

namespace tarvin::utils::detail {
namespace {

class InlineDigest final : public ContentDigest {
 public:
  void add(std::span<const std::byte> block) override { sha1_.update(block); }
  std::expected<std::string, IoError> finish() override { return hex_lower(sha1_.finish()); }

 private:
  utils::Sha1 sha1_;
};

// ---- The pool -----------------------------------------------------------------------------------

// What one pooled digest shares with the pool; kept alive by both, so an abandoned download can
// go while a pool thread still holds its last blocks.
struct PooledState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<HeldBuffer> blocks;
  // In the pool's queue or being hashed: one pool thread at a time, so blocks go in order.
  bool scheduled = false;
  bool abandoned = false;
  utils::Sha1 sha1;  // used by the pool thread that holds the state, or by finish once idle
};

class DigestPool {
 public:
  static DigestPool& shared() {
    static DigestPool pool;
    return pool;
  }

  void schedule(std::shared_ptr<PooledState> state) {
    {
      std::lock_guard lock(mutex_);
      ready_.push_back(std::move(state));
    }
    wake_.notify_one();
  }

 private:
  DigestPool() {
    // A few threads keep up with any number of transfers; they sleep while nothing arrives.
    const std::size_t count =
        std::clamp<std::size_t>(platform::logical_processor_count() / 4, 1, 4);
    for (std::size_t i = 0; i < count; ++i) {
      threads_.emplace_back([this](std::stop_token stop) { work(stop); });
    }
  }
  ~DigestPool() {
    for (auto& thread : threads_) thread.request_stop();
    wake_.notify_all();
  }

  void work(std::stop_token stop) {
    while (true) {
      std::shared_ptr<PooledState> state;
      {
        std::unique_lock lock(mutex_);
        if (!wait_or_stop(wake_, lock, stop, [this] { return !ready_.empty(); })) return;
        state = std::move(ready_.front());
        ready_.pop_front();
      }
      drain(*state);
    }
  }

  static void drain(PooledState& state) {
    while (true) {
      // Hashed buffers go outside the lock, where their room may be given back.
      std::deque<HeldBuffer> taken;
      {
        std::lock_guard lock(state.mutex);
        if (state.blocks.empty() || state.abandoned) {
          state.scheduled = false;
          taken.swap(state.blocks);
          state.changed.notify_all();
          return;
        }
        taken.swap(state.blocks);
      }
      for (const HeldBuffer& block : taken) state.sha1.update(block.bytes());
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<PooledState>> ready_;
  std::vector<std::jthread> threads_;  // last: stopped and joined first
};

// Hands each block to the pool; only finish waits, for the blocks still queued. What is queued
// is bounded by the room of the buffers handed over, and by the caller for copied blocks.
class PooledDigest final : public ContentDigest {
 public:
  PooledDigest() : state_(std::make_shared<PooledState>()) {}
  ~PooledDigest() override {
    std::lock_guard lock(state_->mutex);
    state_->abandoned = true;
  }

  void add(std::span<const std::byte> block) override {
    if (!block.empty()) add_held(HeldBuffer::copy_of(block));
  }

  void add_held(HeldBuffer buffer) override {
    if (buffer.empty()) return;
    bool schedule = false;
    {
      std::lock_guard lock(state_->mutex);
      state_->blocks.push_back(std::move(buffer));
      schedule = !state_->scheduled;
      state_->scheduled = true;
    }
    if (schedule) DigestPool::shared().schedule(state_);
  }

  std::expected<std::string, IoError> finish() override {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return !state_->scheduled && state_->blocks.empty(); });
    return hex_lower(state_->sha1.finish());
  }

 private:
  std::shared_ptr<PooledState> state_;
};

// Reads the file behind the writer (from the page cache) on a thread of its own.
class FollowingDigest final : public ContentDigest {
 public:
  explicit FollowingDigest(platform::ReadOnlyFile file)
      : file_(std::move(file)), worker_([this] { follow(); }) {}
  ~FollowingDigest() override {
    {
      std::lock_guard lock(mutex_);
      abandoned_ = true;
    }
    changed_.notify_all();
    worker_.join();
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
      auto got = file_.read_at(hashed, std::span(buffer.data(), want));
      if (!got || *got == 0) {
        std::lock_guard lock(mutex_);
        failure_ = !got ? std::move(got).error()
                        : IoError::custom(IoError::Kind::UnexpectedEof,
                                          "the temporary file ended before its content");
        break;
      }
      sha1_.update(std::span<const std::byte>(buffer.data(), *got));
      hashed += *got;
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    done_.notify_all();
  }

  static constexpr std::size_t kStep = 1024 * 1024;

  platform::ReadOnlyFile file_;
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
    if (auto opened = platform::ReadOnlyFile::open(file)) {
      return std::make_unique<FollowingDigest>(std::move(*opened));
    }
  }
  if (expected_length && *expected_length >= kPooledDigestFrom) {
    return std::make_unique<PooledDigest>();
  }
  return std::make_unique<InlineDigest>();
}

}  // namespace tarvin::utils::detail
