// File digests through the Windows reader, checked against OpenSSL's SHA-1.

#include <cstdint>
#include <string>

#include <windows.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "support/temp_dir.hpp"
#include "utils/digest/sha1.hpp"

namespace tarvin::utils {
namespace {

namespace fs = std::filesystem;

// The expected value comes from another SHA-1 and from hex code written out here, so a fault in
// the tested code cannot cancel itself out.
std::string openssl_sha1(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The call sets size to the bytes it wrote, 20 for SHA-1, and the loop below reads no further
  // into the larger buffer.
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0F];
  }
  return text;
}

TEST(WindowsSha1, FileDigestsAgreeWithOpenSslWhileAnotherHandleWrites) {
  test::TempDir dir;
  std::uint32_t state = 7;
  // The sizes lie at 65536 and one byte to either side, with an empty file, a single byte and a
  // file 17 bytes past 48 times 65536.
  for (std::size_t size : {0u, 1u, 65535u, 65536u, 65537u, 3u * 1024 * 1024 + 17}) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
      // The state runs on from file to file, so their contents differ. The high byte is taken
      // because the low bits of such a generator repeat soon.
      state = state * 1664525u + 1013904223u;
      byte = static_cast<char>(state >> 24);
    }
    const fs::path file = dir.path() / ("file-" + std::to_string(size));
    test::write_file(file, bytes);
    // Another program holding the file open for writing does not keep it from being hashed.
    HANDLE writer = CreateFileW(file.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    auto digest = sha1_file(file);
    // Closed before the assertion, which would otherwise leave the test with the handle open.
    CloseHandle(writer);
    ASSERT_TRUE(digest) << digest.error().message();
    EXPECT_EQ(*digest, openssl_sha1(bytes)) << size;
  }
}

TEST(WindowsSha1, WhatCannotBeReadIsAnErrorOfTheSystem) {
  test::TempDir dir;
  auto missing = sha1_file(dir.path() / "missing.jar");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IoError::Kind::NotFound);
  // A directory must fail too; which kind of error it gives is left open here.
  EXPECT_FALSE(sha1_file(dir.path()));
}

}  // namespace
}  // namespace tarvin::utils
