#pragma once

// A body written to its temporary file and digested away from the thread that drives the
// transfers: each block is copied and handed, in order, to a small pool of threads shared by
// every download, which writes it, feeds the digest, and at the end closes the file and finishes
// the digest. The driving thread never waits for the disk, only (rarely) for a pool that has
// fallen far behind. Bodies known to be short are written where they arrive: handing them over
// and back costs more than writing them, and far more on a busy machine, where each hand-over
// may wait for a processor.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "utils/download/detail/download_digest.hpp"
#include "utils/error.hpp"

namespace tarvin::utils::detail {

struct BodyState;

class BodyWriter {
 public:
  // Takes `fd`, open for writing; `digest` (none without an expected digest) gets every block
  // once it is written. `expected_length` sizes the copies.
  BodyWriter(int fd, std::unique_ptr<ContentDigest> digest,
             std::optional<std::uint64_t> expected_length);
  // Abandons what is still queued; the file is closed once the pool lets go of it, and
  // `settled` is never called after this.
  ~BodyWriter();
  BodyWriter(const BodyWriter&) = delete;
  BodyWriter& operator=(const BodyWriter&) = delete;

  // Queues a copy of the block; nothing once a write has failed.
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
  std::shared_ptr<BodyState> state_;
  bool inline_;
  // What a fresh copy reserves, so that the blocks merged into it seldom move.
  std::size_t merge_capacity_;
};

}  // namespace tarvin::utils::detail
