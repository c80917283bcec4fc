#pragma once

// The SHA-1 of a body as it is written to its temporary file, so that placing the file never
// reads it again. Large bodies are hashed by a helper thread that follows the file as it grows,
// so the thread that drives the transfers only writes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "utils/error.hpp"

namespace tarvin::utils::detail {

class ContentDigest {
 public:
  virtual ~ContentDigest() = default;
  // A block that has just been written to the file, in order.
  virtual void add(std::span<const std::byte> block) = 0;
  // The digest of everything added, 40 lower-case hexadecimal characters; once.
  virtual std::expected<std::string, IoError> finish() = 0;
};

// Bodies at least this long get the helper thread.
inline constexpr std::uint64_t kFollowingDigestFrom = 8 * 1024 * 1024;

// A digest for the body being written to `file`; `expected_length` is what the response or the
// item announced, when either did.
std::unique_ptr<ContentDigest> make_content_digest(const std::filesystem::path& file,
                                                   std::optional<std::uint64_t> expected_length);

}  // namespace tarvin::utils::detail
