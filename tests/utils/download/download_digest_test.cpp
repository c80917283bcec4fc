// The digest of a body as it is written: every way of hashing it gives the SHA-1 of the bytes in
// the order they came, however they are split into blocks.

#include "utils/download/detail/download_digest.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/digest.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::utils::detail {
namespace {

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : out) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return out;
}

std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

TEST(ContentDigest, EverySizeHashesTheBytesInOrder) {
  // Inline, by the pool (one block, odd blocks, more than the pool queues at once).
  for (std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{64 * 1024},
                           std::size_t{700'001}, std::size_t{6'000'000}}) {
    SCOPED_TRACE(size);
    const std::string body = pattern(size);
    test::TempDir dir;
    auto digest = make_content_digest(dir.path() / "unused", body.size());
    for (std::size_t at = 0, step = 1; at < body.size(); at += step, step = step * 3 % 40'000 + 1) {
      digest->add(bytes_of(std::string_view(body).substr(at, step)));
    }
    auto hex = digest->finish();
    ASSERT_TRUE(hex.has_value());
    EXPECT_EQ(*hex, test::sha1_hex(body));
  }
}

TEST(ContentDigest, AbandonedPooledDigestLeavesOthersIntact) {
  const std::string body = pattern(2'000'000);
  test::TempDir dir;
  auto abandoned = make_content_digest(dir.path() / "unused", body.size());
  auto kept = make_content_digest(dir.path() / "unused", body.size());
  for (std::size_t at = 0; at < body.size(); at += 16384) {
    const auto block = bytes_of(std::string_view(body).substr(at, 16384));
    if (abandoned) abandoned->add(block);
    kept->add(block);
    if (at == 1'000'000 - 1'000'000 % 16384) abandoned.reset();
  }
  auto hex = kept->finish();
  ASSERT_TRUE(hex.has_value());
  EXPECT_EQ(*hex, test::sha1_hex(body));
}

}  // namespace
}  // namespace tarvin::utils::detail
