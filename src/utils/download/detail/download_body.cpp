#include "utils/download/detail/download_body.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "utils/platform/file_io.hpp"
#include "utils/platform/processors.hpp"

namespace tarvin::utils::detail {

// What one body shares with the pool; kept alive by both, so an abandoned download can go while a
// pool thread still holds its last blocks.
struct BodyState {
  BodyState(int file, std::unique_ptr<ContentDigest> body_digest)
      : fd(file), digest(std::move(body_digest)) {}
  ~BodyState() {
    if (fd >= 0) ::close(fd);
  }

  std::mutex mutex;
  std::condition_variable drained;
  std::deque<std::vector<std::byte>> blocks;
  std::size_t queued_bytes = 0;
  // In the pool's queue or being written: one pool thread at a time, so blocks go in order.
  bool scheduled = false;
  bool ended = false;
  bool abandoned = false;
  std::function<void()> on_settled;
  std::atomic<bool> failed{false};
  std::atomic<bool> settled{false};

  // Used by the pool thread that holds the state, or by anyone once settled.
  int fd;
  std::unique_ptr<ContentDigest> digest;
  std::optional<IoError> failure;
  std::optional<std::expected<std::string, IoError>> digest_result;
};

namespace {

void write_block(BodyState& state, std::span<const std::byte> block) {
  if (state.failure) return;
  if (auto written = platform::write_all(state.fd, block); !written) {
    state.failure = std::move(written.error());
    state.failed.store(true);
    return;
  }
  if (state.digest) state.digest->add(block);
}

void settle(BodyState& state) {
  if (::close(std::exchange(state.fd, -1)) != 0 && !state.failure) {
    state.failure = IoError::last_os_error();
    state.failed.store(true);
  }
  if (state.digest && !state.failure) state.digest_result = state.digest->finish();
  state.digest.reset();
}

class WriterPool {
 public:
  static WriterPool& shared() {
    static WriterPool pool;
    return pool;
  }

  void schedule(std::shared_ptr<BodyState> state) {
    {
      std::lock_guard lock(mutex_);
      ready_.push_back(std::move(state));
    }
    wake_.notify_one();
  }

 private:
  WriterPool() {
    // The page cache takes writes far faster than loopback delivers them; a few threads keep up
    // with any number of transfers and sleep while nothing arrives.
    const std::size_t count =
        std::clamp<std::size_t>(platform::logical_processor_count() / 4, 1, 4);
    for (std::size_t i = 0; i < count; ++i) {
      threads_.emplace_back([this](std::stop_token stop) { work(stop); });
    }
  }
  ~WriterPool() {
    for (auto& thread : threads_) thread.request_stop();
    wake_.notify_all();
  }

  void work(std::stop_token stop) {
    while (true) {
      std::shared_ptr<BodyState> state;
      {
        std::unique_lock lock(mutex_);
        if (!wake_.wait(lock, stop, [this] { return !ready_.empty(); })) return;
        state = std::move(ready_.front());
        ready_.pop_front();
      }
      drain(*state);
    }
  }

  static void drain(BodyState& state) {
    std::deque<std::vector<std::byte>> taken;
    while (true) {
      bool last = false;
      {
        std::lock_guard lock(state.mutex);
        if (state.abandoned) {
          state.blocks.clear();
          state.queued_bytes = 0;
          state.scheduled = false;
          return;
        }
        if (state.blocks.empty()) {
          if (!state.ended) {
            state.scheduled = false;
            return;
          }
          last = true;
        }
        taken.swap(state.blocks);
      }
      if (last) {
        settle(state);
        std::lock_guard lock(state.mutex);
        state.scheduled = false;
        state.settled.store(true);
        // Under the lock: a writer being abandoned waits for the call to return.
        if (!state.abandoned && state.on_settled) state.on_settled();
        return;
      }
      std::size_t written = 0;
      for (const auto& block : taken) written += block.size();
      for (const auto& block : taken) write_block(state, block);
      taken.clear();
      std::lock_guard lock(state.mutex);
      state.queued_bytes -= written;
      state.drained.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::shared_ptr<BodyState>> ready_;
  std::vector<std::jthread> threads_;  // last: stopped and joined first
};

// Blocks are merged up to this size, so that the pool writes in few calls.
constexpr std::size_t kMergeUpTo = 256 * 1024;
// Bodies known to be shorter are written where they arrive.
constexpr std::uint64_t kPooledWriteFrom = 64 * 1024;
// The copies waiting for one body; past this the driving thread waits for the pool.
constexpr std::size_t kMaxQueued = 8 * 1024 * 1024;

}  // namespace

BodyWriter::BodyWriter(int fd, std::unique_ptr<ContentDigest> digest,
                       std::optional<std::uint64_t> expected_length)
    : state_(std::make_shared<BodyState>(fd, std::move(digest))),
      inline_(expected_length && *expected_length < kPooledWriteFrom),
      merge_capacity_(static_cast<std::size_t>(
          std::clamp<std::uint64_t>(expected_length.value_or(kMergeUpTo), 1, kMergeUpTo))) {}

BodyWriter::~BodyWriter() {
  std::lock_guard lock(state_->mutex);
  state_->abandoned = true;
  state_->on_settled = nullptr;
}

void BodyWriter::add(std::span<const std::byte> block) {
  if (block.empty() || failed()) return;
  if (inline_) {
    write_block(*state_, block);
    return;
  }
  bool schedule = false;
  {
    std::unique_lock lock(state_->mutex);
    if (state_->queued_bytes >= kMaxQueued) {
      state_->drained.wait(lock, [this] { return state_->queued_bytes < kMaxQueued; });
    }
    auto& blocks = state_->blocks;
    if (!blocks.empty() && blocks.back().size() + block.size() <= kMergeUpTo) {
      blocks.back().insert(blocks.back().end(), block.begin(), block.end());
    } else {
      std::vector<std::byte>& copy = blocks.emplace_back();
      copy.reserve(std::max(block.size(), merge_capacity_));
      copy.assign(block.begin(), block.end());
    }
    state_->queued_bytes += block.size();
    schedule = !state_->scheduled;
    state_->scheduled = true;
  }
  if (schedule) WriterPool::shared().schedule(state_);
}

bool BodyWriter::failed() const noexcept { return state_->failed.load(); }

IoError BodyWriter::failure() const {
  std::lock_guard lock(state_->mutex);
  return *state_->failure;
}

bool BodyWriter::end(std::function<void()> settled) {
  if (inline_) {
    settle(*state_);
    state_->settled.store(true);
    return true;
  }
  bool schedule = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->ended = true;
    state_->on_settled = std::move(settled);
    schedule = !state_->scheduled;
    state_->scheduled = true;
  }
  if (schedule) WriterPool::shared().schedule(state_);
  return false;
}

bool BodyWriter::settled() const noexcept { return state_->settled.load(); }

BodyWriter::Outcome BodyWriter::take_outcome() {
  std::lock_guard lock(state_->mutex);
  return Outcome{std::move(state_->failure), std::move(state_->digest_result)};
}

}  // namespace tarvin::utils::detail
