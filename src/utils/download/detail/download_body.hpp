#pragma once

// A body written to its temporary file and digested away from the thread that drives the
// transfers: its blocks are gathered into buffers, and each full buffer is handed, in order, to a
// small pool of threads shared by every download, which writes it, feeds the digest, and at the
// end closes the file and finishes the digest. The driving thread never waits for the disk:
// the buffers of all bodies share one room (see body_room.hpp), and a body that finds none
// pauses its transfer until the pool has caught up. Bodies known to be short are written where
// they arrive: handing them over and back costs more than writing them, and far more on a busy
// machine, where each hand-over may wait for a processor.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "utils/download/detail/body_room.hpp"
#include "utils/download/detail/download_digest.hpp"
#include "utils/error.hpp"
#include "utils/platform/output_file.hpp"

namespace tarvin::utils::detail {

struct BodyState;

// The pool that writes bodies, with the room their buffers share.
class BodyWriters {
 public:
  using WriteFn = std::function<std::expected<void, IoError>(platform::OutputFile&,
                                                             std::span<const std::byte>)>;
  struct Settings {
    // Every member has an initializer, so designated initializers may name any subset.
    // What the buffers of every body may hold at once, and of one body.
    std::size_t room = 32 * 1024 * 1024;
    std::size_t body_room = 8 * 1024 * 1024;
    // Writes one buffer of the pool; the file system's unless a test slows it down. (A short
    // body is written where it arrives: a disk that stalls holds the driving thread for that
    // write, as it would curl's.)
    WriteFn write{};
  };

  explicit BodyWriters(Settings settings);
  // Waits for the buffers being written; those still queued are dropped.
  ~BodyWriters();
  BodyWriters(const BodyWriters&) = delete;
  BodyWriters& operator=(const BodyWriters&) = delete;

  // The program's writers.
  static BodyWriters& shared();

  const BodyRoom& room() const noexcept { return *room_; }

 private:
  friend class BodyWriter;
  friend struct BodyState;
  class Pool;

  std::shared_ptr<BodyRoom> room_;
  WriteFn write_;
  std::unique_ptr<Pool> pool_;  // last: its threads stop before the rest goes
};

class BodyWriter {
 public:
  // Takes `file`, open for writing; `digest` (none without an expected digest) gets every block
  // once it is written. `expected_length` sizes the buffers.
  BodyWriter(platform::OutputFile file, std::unique_ptr<ContentDigest> digest,
             std::optional<std::uint64_t> expected_length,
             BodyWriters& writers = BodyWriters::shared());
  // Abandons what is still queued; the file is closed once the pool lets go of it, and neither
  // `settled` nor the room callback is called after this.
  ~BodyWriter();
  BodyWriter(const BodyWriter&) = delete;
  BodyWriter& operator=(const BodyWriter&) = delete;

  // Whether a block of `size` bytes can be added now without passing the room's limits. When
  // not, `room_callback` is called (on any thread) once some room has come back.
  bool has_room(std::size_t size);
  void set_room_callback(std::function<void()> callback);

  // Queues a copy of the block (taking room for it even past the limits when has_room was not
  // asked first); nothing once a write has failed.
  void add(std::span<const std::byte> block);
  // Whether a write has failed; the error is the outcome's.
  bool failed() const noexcept;
  // The first write error, once failed().
  IoError failure() const;

  // No more blocks: the pool writes what is queued, closes the file and finishes the digest,
  // then calls `settled` on its own thread (once). A short body settles at once instead: true,
  // and `settled` is not called.
  bool end(std::function<void()> settled);

  struct Outcome {
    // The first failure to write or close the file.
    std::optional<IoError> failure;
    // With a digest and no failure: its result.
    std::optional<std::expected<std::string, IoError>> digest;
  };
  // Whether the outcome is ready (after end()).
  bool settled() const noexcept;
  // Once settled.
  Outcome take_outcome();

 private:
  // Hands the buffer being filled to the pool.
  void seal();

  BodyWriters& writers_;
  std::shared_ptr<BodyState> state_;
  std::shared_ptr<BodyCharge> charge_;
  bool inline_;
  // What a fresh buffer holds, so that the pool writes in few calls.
  std::size_t buffer_capacity_;
  // Filled on the driving thread only; sealed when full, when the next block does not fit, or
  // at the end.
  HeldBuffer filling_;
};

}  // namespace tarvin::utils::detail
