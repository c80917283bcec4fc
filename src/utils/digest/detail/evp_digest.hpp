#pragma once

// The shared half of the digests: one OpenSSL EVP context of a fixed algorithm, fed chunk by
// chunk. Sha1, Sha256 and Md5 wrap it with their digest sizes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

struct evp_md_ctx_st;

namespace tarvin::utils::detail {

enum class DigestAlgorithm : std::uint8_t { Sha1, Sha256, Md5 };

class EvpDigest {
 public:
  explicit EvpDigest(DigestAlgorithm algorithm);
  ~EvpDigest();
  EvpDigest(EvpDigest&& other) noexcept;
  EvpDigest& operator=(EvpDigest&& other) noexcept;

  void update(std::span<const std::byte> bytes);
  void update(std::string_view bytes);
  // Writes the digest of everything fed so far to `out` (exactly the algorithm's size), then
  // starts over.
  void finish(std::span<std::uint8_t> out);

 private:
  struct ContextFree {
    void operator()(evp_md_ctx_st* context) const noexcept;
  };
  std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
  DigestAlgorithm algorithm_;
};

// A digest of `Size` bytes, computed incrementally.
template <DigestAlgorithm Algorithm, std::size_t Size>
class FixedDigest {
 public:
  using Digest = std::array<std::uint8_t, Size>;

  FixedDigest() : state_(Algorithm) {}

  void update(std::span<const std::byte> bytes) { state_.update(bytes); }
  void update(std::string_view bytes) { state_.update(bytes); }
  // The digest of everything fed so far; the computation then starts over.
  Digest finish() {
    Digest digest{};
    state_.finish(digest);
    return digest;
  }

 private:
  EvpDigest state_;
};

}  // namespace tarvin::utils::detail
