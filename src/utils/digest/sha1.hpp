#pragma once

// SHA-1 digests in the form expected digests are compared with: 40 lower-case hexadecimal
// characters. The computation is OpenSSL's, which uses the processor's SHA instructions.
//
//   auto digest = sha1_file(path);          // std::expected<std::string, IoError>
//   std::string hex = sha1_hex(bytes);      // of bytes in memory
//   Sha1 sha1;                              // or chunk by chunk
//   sha1.update(text);
//   std::string hex = hex_lower(sha1.finish());   // utils/text
//
// SHA-256 (sha256.hpp) and MD5 (md5.hpp) are computed the same way.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "utils/digest/detail/evp_digest.hpp"
#include "utils/error.hpp"
#include "utils/text/text.hpp"

namespace tarvin::utils {

// What one file read hands to the digest, and all a call holds besides the digest state.
inline constexpr std::size_t kSha1ReadBufferSize = 65536;

class Sha1 : public detail::FixedDigest<detail::DigestAlgorithm::Sha1, 20> {};

using Sha1Digest = Sha1::Digest;

inline std::string sha1_hex(std::string_view bytes) {
  Sha1 sha1;
  sha1.update(bytes);
  return hex_lower(sha1.finish());
}

// The digest of the file's bytes as stored, read once front to back through one buffer. An
// error is the file system's own, unchanged and without the path; a directory fails too. When
// `stop` is requested the read ends at the next buffer with an Interrupted error.
std::expected<std::string, IoError> sha1_file(const std::filesystem::path& path,
                                              std::stop_token stop = {});

// The same digest under the name version planning knows it by.
inline std::expected<std::string, IoError> hash_file_sha1(const std::filesystem::path& path,
                                                          std::stop_token stop = {}) {
  return sha1_file(path, std::move(stop));
}

}  // namespace tarvin::utils
