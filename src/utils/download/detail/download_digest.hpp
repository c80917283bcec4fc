#pragma once

// The SHA-1 of a body as it is written to its temporary file, so that placing the file never
// reads it again. Only the smallest bodies are hashed on the thread that writes them: mid-size
// ones go buffer by buffer, in order, to a small pool of threads shared by every download (the
// buffers keep their room until hashed), and large ones to a helper thread that follows the file
// as it grows.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "utils/download/detail/body_room.hpp"
#include "utils/error.hpp"

namespace tarvin::utils::detail {

class ContentDigest {
 public:
  virtual ~ContentDigest() = default;
  // A block that has just been written to the file, in order.
  virtual void add(std::span<const std::byte> block) = 0;
  // The same for a buffer the digest may keep until it is hashed, so that its room comes back
  // only then.
  virtual void add_held(HeldBuffer buffer) { add(buffer.bytes()); }
  // The digest of everything added, 40 lower-case hexadecimal characters; once.
  virtual std::expected<std::string, IoError> finish() = 0;
};

// Bodies at least this long are hashed by the pool: below it, handing the bytes over costs more
// than hashing them.
inline constexpr std::uint64_t kPooledDigestFrom = 64 * 1024;
// Bodies at least this long get the helper thread.
inline constexpr std::uint64_t kFollowingDigestFrom = 8 * 1024 * 1024;

// A digest for the body being written to `file`; `expected_length` is what the response or the
// item announced, when either did.
std::unique_ptr<ContentDigest> make_content_digest(const std::filesystem::path& file,
                                                   std::optional<std::uint64_t> expected_length);

}  // namespace tarvin::utils::detail
