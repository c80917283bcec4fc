/*
 * Hashes a whole buffer with OpenSSL's one-shot EVP_Digest and returns lowercase hex; the two
 * public functions differ only in the algorithm they pass.
 */
#include "support/digest.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

namespace tarvin::test {
namespace {

std::string hex_digest(std::string_view data, const EVP_MD* kind) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, kind, nullptr);
  std::string out;
  // Two digits per byte, zero-padded: 10 becomes "0a".
  for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

}  // namespace

std::string sha1_hex(std::string_view data) { return hex_digest(data, EVP_sha1()); }

std::string sha256_hex(std::string_view data) { return hex_digest(data, EVP_sha256()); }

}  // namespace tarvin::test
