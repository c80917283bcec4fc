/*
 * Checks SHA-1 against published vectors, whole and in chunks, then the hex form on its own and
 * the answer to a stop request. The hex check works on a digest made by hand, so a wrong digit
 * order shows apart from a wrong hash.
 */
#include "utils/digest/sha1.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tarvin::utils {
namespace {

TEST(Sha1, StandardVectorsInLowerCase) {
  struct Case {
    std::string input;
    std::string digest;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sha1_hex(c.input), c.digest);
    // Fed in uneven chunks that straddle the 64-byte blocks of the computation.
    Sha1 chunked;
    std::size_t at = 0;
    // The steps 1, 4, 13 and 40 end at byte 58, so the next chunk, of 24, crosses byte 64.
    for (std::size_t step = 1; at < c.input.size(); step = step * 3 % 97 + 1) {
      std::size_t n = std::min(step, c.input.size() - at);
      chunked.update(std::string_view(c.input).substr(at, n));
      at += n;
    }
    EXPECT_EQ(hex_lower(chunked.finish()), c.digest);
    // finish() starts over.
    EXPECT_EQ(hex_lower(chunked.finish()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  }
}

TEST(Sha1, HexFormHighNibbleFirst) {
  Sha1Digest digest{};
  // The bytes run 0x0F, 0x1C, 0x29 and so on. The last, 19 * 13 + 15 = 262, wraps to 0x06, so the
  // first and last bytes both need their leading zero kept.
  for (std::size_t i = 0; i < digest.size(); ++i)
    digest[i] = static_cast<std::uint8_t>(i * 13 + 0x0F);
  EXPECT_EQ(hex_lower(digest), "0f1c293643505d6a7784919eabb8c5d2dfecf906");
}

TEST(Sha1, StopEndsTheReadWithoutADigest) {
  test::TempDir dir;
  test::write_file(dir.path() / "file", std::string(200000, 'x'));
  std::stop_source stop;
  // Requested before the call, so the outcome does not depend on timing.
  stop.request_stop();
  auto digest = sha1_file(dir.path() / "file", stop.get_token());
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().kind(), IoError::Kind::Interrupted);
}

}  // namespace
}  // namespace tarvin::utils
