#pragma once

// SHA-1 digests in the form expected digests are compared with: 40 lower-case hexadecimal
// characters. The computation is OpenSSL's, which uses the processor's SHA instructions.
//
//   auto digest = sha1_file(path);          // std::expected<std::string, IoError>
//   Sha1 sha1;                              // or piece by piece
//   sha1.update(text);
//   std::string hex = hex_lower(sha1.finish());

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "utils/error.hpp"

struct evp_md_ctx_st;

namespace tarvin::utils {

// What one file read hands to the digest, and all a call holds besides the digest state.
inline constexpr std::size_t kSha1ReadBufferSize = 65536;

using Sha1Digest = std::array<std::uint8_t, 20>;

// Each byte in order, high four bits first; never upper case.
std::string hex_lower(const Sha1Digest& digest);

class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(Sha1&& other) noexcept;
  Sha1& operator=(Sha1&& other) noexcept;

  void update(std::span<const std::byte> bytes);
  void update(std::string_view bytes);
  // The digest of everything fed so far; the computation then starts over.
  Sha1Digest finish();

 private:
  struct ContextFree {
    void operator()(evp_md_ctx_st* context) const noexcept;
  };
  std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
};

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
