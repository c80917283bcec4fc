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

#include "utils/platform/processors.hpp"
#include "utils/stop_wait.hpp"

namespace tarvin::utils::detail {

// What one body shares with the pool; kept alive by both, so an abandoned download can go while a
// pool thread still holds its last buffers.
struct BodyState final : RoomWaiter {
  BodyState(platform::OutputFile body_file, std::unique_ptr<ContentDigest> body_digest)
      : file(std::move(body_file)), digest(std::move(body_digest)) {}

  void room_given_back() override {
    std::lock_guard lock(mutex);
    // Under the lock: a writer being abandoned waits for the call to return.
    if (!abandoned && on_room) on_room();
  }

  std::mutex mutex;
  std::deque<HeldBuffer> sealed;
  // In the pool's queue or being written: one pool thread at a time, so buffers go in order.
  bool scheduled = false;
  bool ended = false;
  bool abandoned = false;
  std::function<void()> on_settled;
  std::function<void()> on_room;
  std::atomic<bool> failed{false};
  std::atomic<bool> settled{false};

  // Used by the pool thread that holds the state, or by anyone once settled.
  std::optional<platform::OutputFile> file;  // none once closed
  std::unique_ptr<ContentDigest> digest;
  std::optional<IoError> failure;
  std::optional<std::expected<std::string, IoError>> digest_result;
};

namespace {

void note_failure(BodyState& state, IoError error) {
  state.failure = std::move(error);
  state.failed.store(true);
}

// A block of a short body, written where it arrives.
void write_block(BodyState& state, std::span<const std::byte> block) {
  if (state.failure) return;
  if (auto written = state.file->write(block); !written) {
    note_failure(state, std::move(written.error()));
    return;
  }
  if (state.digest) state.digest->add(block);
}

// A buffer written by the pool; the digest takes it over, so its room comes back once hashed.
void write_buffer(BodyState& state, const BodyWriters::WriteFn& write, HeldBuffer buffer) {
  if (state.failure) return;
  if (auto written = write(*state.file, buffer.bytes()); !written) {
    note_failure(state, std::move(written.error()));
    return;
  }
  if (state.digest) state.digest->add_held(std::move(buffer));
}

void settle(BodyState& state) {
  auto closed = state.file->close();
  state.file.reset();
  if (!closed && !state.failure) note_failure(state, std::move(closed).error());
  if (state.digest && !state.failure) state.digest_result = state.digest->finish();
  state.digest.reset();
}

}  // namespace

class BodyWriters::Pool {
 public:
  explicit Pool(const WriteFn& write) : write_(write) {
    // The page cache takes writes far faster than loopback delivers them; a few threads keep up
    // with any number of transfers and sleep while nothing arrives.
    const std::size_t count =
        std::clamp<std::size_t>(platform::logical_processor_count() / 4, 1, 4);
    for (std::size_t i = 0; i < count; ++i) {
      threads_.emplace_back([this](std::stop_token stop) { work(stop); });
    }
  }
  ~Pool() {
    for (auto& thread : threads_) thread.request_stop();
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
    // Buffers still queued go now, with no lock held.
    std::deque<std::shared_ptr<BodyState>> left;
    {
      std::lock_guard lock(mutex_);
      left.swap(ready_);
    }
  }

  void schedule(std::shared_ptr<BodyState> state) {
    {
      std::lock_guard lock(mutex_);
      ready_.push_back(std::move(state));
    }
    wake_.notify_one();
  }

 private:
  void work(std::stop_token stop) {
    while (true) {
      std::shared_ptr<BodyState> state;
      {
        std::unique_lock lock(mutex_);
        if (!wait_or_stop(wake_, lock, stop, [this] { return !ready_.empty(); })) return;
        state = std::move(ready_.front());
        ready_.pop_front();
      }
      drain(*state);
    }
  }

  void drain(BodyState& state) const {
    while (true) {
      std::deque<HeldBuffer> taken;
      bool last = false;
      {
        std::lock_guard lock(state.mutex);
        if (state.abandoned) {
          taken.swap(state.sealed);
          state.scheduled = false;
          break;  // the buffers go below, outside the lock
        }
        if (state.sealed.empty()) {
          if (!state.ended) {
            state.scheduled = false;
            return;
          }
          last = true;
        }
        taken.swap(state.sealed);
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
      for (HeldBuffer& buffer : taken) write_buffer(state, write_, std::move(buffer));
    }
  }

  const WriteFn& write_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<BodyState>> ready_;
  std::vector<std::jthread> threads_;
};

namespace {

// Buffers hold up to this much, so that the pool writes in few calls.
constexpr std::size_t kBufferUpTo = 256 * 1024;
// Bodies known to be shorter are written where they arrive.
constexpr std::uint64_t kPooledWriteFrom = 64 * 1024;

}  // namespace

BodyWriters::BodyWriters(Settings settings)
    : room_(std::make_shared<BodyRoom>(settings.room, settings.body_room)),
      write_(settings.write ? std::move(settings.write)
                            : [](platform::OutputFile& file,
                                 std::span<const std::byte> bytes) { return file.write(bytes); }),
      pool_(std::make_unique<Pool>(write_)) {}

BodyWriters::~BodyWriters() = default;

BodyWriters& BodyWriters::shared() {
  static BodyWriters writers({});
  return writers;
}

BodyWriter::BodyWriter(platform::OutputFile file, std::unique_ptr<ContentDigest> digest,
                       std::optional<std::uint64_t> expected_length, BodyWriters& writers)
    : writers_(writers),
      state_(std::make_shared<BodyState>(std::move(file), std::move(digest))),
      charge_(std::make_shared<BodyCharge>(writers.room_)),
      inline_(expected_length && *expected_length < kPooledWriteFrom),
      buffer_capacity_(static_cast<std::size_t>(
          std::clamp<std::uint64_t>(expected_length.value_or(kBufferUpTo), 1, kBufferUpTo))) {}

BodyWriter::~BodyWriter() {
  std::lock_guard lock(state_->mutex);
  state_->abandoned = true;
  state_->on_settled = nullptr;
  state_->on_room = nullptr;
}

bool BodyWriter::has_room(std::size_t size) {
  if (inline_ || failed() || filling_.spare() >= size) return true;
  const std::size_t capacity = std::max(size, buffer_capacity_);
  if (!writers_.room_->take(capacity, charge_->held.load(), state_)) {
    // What the body has gathered goes to the disk now, so that all the room held is on its way
    // back: a room full of half-filled buffers of paused bodies would never empty.
    seal();
    return false;
  }
  seal();
  filling_ = HeldBuffer(capacity, charge_);
  return true;
}

void BodyWriter::set_room_callback(std::function<void()> callback) {
  std::lock_guard lock(state_->mutex);
  state_->on_room = std::move(callback);
}

void BodyWriter::add(std::span<const std::byte> block) {
  if (block.empty() || failed()) return;
  if (inline_) {
    write_block(*state_, block);
    return;
  }
  if (filling_.spare() < block.size()) {
    seal();
    const std::size_t capacity = std::max(block.size(), buffer_capacity_);
    writers_.room_->take_anyway(capacity);
    filling_ = HeldBuffer(capacity, charge_);
  }
  filling_.append(block);
  if (filling_.spare() == 0) seal();
}

void BodyWriter::seal() {
  if (filling_.empty()) return;
  bool schedule = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->sealed.push_back(std::move(filling_));
    schedule = !state_->scheduled;
    state_->scheduled = true;
  }
  if (schedule) writers_.pool_->schedule(state_);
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
  seal();
  bool schedule = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->ended = true;
    state_->on_settled = std::move(settled);
    schedule = !state_->scheduled;
    state_->scheduled = true;
  }
  if (schedule) writers_.pool_->schedule(state_);
  return false;
}

bool BodyWriter::settled() const noexcept { return state_->settled.load(); }

BodyWriter::Outcome BodyWriter::take_outcome() {
  std::lock_guard lock(state_->mutex);
  return Outcome{std::move(state_->failure), std::move(state_->digest_result)};
}

}  // namespace tarvin::utils::detail
