/*
 * Hashes a file through one reused heap buffer, so memory use does not grow with the file's size.
 */
#include "utils/digest/sha1.hpp"

#include <memory>
#include <span>
#include <utility>

#include "utils/digest/detail/sha1_reader.hpp"

namespace tarvin::utils {

std::expected<std::string, IoError> sha1_file(const std::filesystem::path& path,
                                              std::stop_token stop) {
  auto reader = detail::SequentialReader::open(path);
  if (!reader) return std::unexpected(std::move(reader.error()));
  Sha1 sha1;
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(kSha1ReadBufferSize);
  while (true) {
    // Tested before each read, so a stop requested beforehand ends the call with no byte read.
    if (stop.stop_requested()) {
      return std::unexpected(IoError::custom(IoError::Kind::Interrupted, "operation cancelled"));
    }
    auto read = reader->read(std::span(buffer.get(), kSha1ReadBufferSize));
    if (!read) return std::unexpected(std::move(read.error()));
    if (*read == 0) break;
    // Only the first *read bytes are new; after a short read, older data still follows them.
    sha1.update(std::span<const std::byte>(buffer.get(), *read));
  }
  return hex_lower(sha1.finish());
}

}  // namespace tarvin::utils
