/*
 * Checks SHA-256 and MD5 against published digests through one shared template, so both types must
 * offer the same update(), finish() and move. Each vector is hashed whole, in chunks and through a
 * moved object, and the results are compared as lower-case hex. Each hash brings its own digest of
 * the empty input, which shows that finish() leaves a fresh state.
 */
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "utils/digest/md5.hpp"
#include "utils/digest/sha256.hpp"

namespace tarvin::utils {
namespace {

struct Vector {
  std::string input;
  std::string digest;
};

// Each vector in one chunk, then in uneven chunks that straddle the 64-byte blocks, and the
// empty input's digest after finish() has started over.
template <typename Hash>
void expect_vectors(const std::vector<Vector>& vectors, std::string_view empty_digest) {
  for (const Vector& v : vectors) {
    Hash whole;
    whole.update(v.input);
    const auto digest = whole.finish();
    // Only the first 80 characters label a failure, since one input is a million bytes long.
    EXPECT_EQ(hex_lower(digest), v.digest) << v.input.substr(0, 80);

    Hash chunked;
    std::size_t at = 0;
    // The step stays between 1 and 97, so the loop always advances. It begins 1, 4, 13, 40, 24,
    // which ends the chunks at 1, 5, 18, 58 and 82, the last one across byte 64. Empty input skips
    // the loop, and finish() then runs with no update() before it.
    for (std::size_t step = 1; at < v.input.size(); step = step * 3 % 97 + 1) {
      const std::size_t n = std::min(step, v.input.size() - at);
      chunked.update(std::as_bytes(std::span(v.input.data() + at, n)));
      at += n;
    }
    EXPECT_EQ(hex_lower(chunked.finish()), v.digest) << v.input.substr(0, 80);
    EXPECT_EQ(hex_lower(chunked.finish()), empty_digest);

    Hash moved_from;
    moved_from.update(v.input);
    // Nothing is fed to the new object, so the digest is right only if the move carries the state
    // along.
    Hash moved = std::move(moved_from);
    EXPECT_EQ(hex_lower(moved.finish()), v.digest);
  }
}

// FIPS 180-2, appendix B, and the two-block message of FIPS 180-4's examples.
TEST(Sha256, PublishedVectors) {
  // The 56-byte message needs a second block because padding adds at least 9 bytes. The million
  // bytes fill exactly 15625 blocks, which leaves the padding a block of its own.
  expect_vectors<Sha256>(
      {
          {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
          {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
          {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
           "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
          {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmno"
           "pqrlmnopqrsmnopqrstnopqrstu",
           "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
          {std::string(1000000, 'a'),
           "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      },
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  static_assert(std::tuple_size_v<Sha256Digest> == 32);
}

// RFC 1321, appendix A.5.
TEST(Md5, PublishedVectors) {
  expect_vectors<Md5>(
      {
          {"", "d41d8cd98f00b204e9800998ecf8427e"},
          {"a", "0cc175b9c0f1b6a831c399e269772661"},
          {"abc", "900150983cd24fb0d6963f7d28e17f72"},
          {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
          {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
          {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
           "d174ab98d277d9f5a5611c2c9f419d9f"},
          {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
           "57edf4a22be3c955ac49da2e2107b67a"},
      },
      "d41d8cd98f00b204e9800998ecf8427e");
  static_assert(std::tuple_size_v<Md5Digest> == 16);
}

}  // namespace
}  // namespace tarvin::utils
