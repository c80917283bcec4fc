#pragma once

// SHA-256 digests, computed by OpenSSL chunk by chunk like Sha1:
//
//   Sha256 sha256;
//   sha256.update(block);
//   std::string hex = hex_lower(sha256.finish());   // 64 lower-case hexadecimal characters

#include "utils/digest/detail/evp_digest.hpp"
#include "utils/text/text.hpp"

namespace tarvin::utils {

class Sha256 : public detail::FixedDigest<detail::DigestAlgorithm::Sha256, 32> {};

using Sha256Digest = Sha256::Digest;

}  // namespace tarvin::utils
