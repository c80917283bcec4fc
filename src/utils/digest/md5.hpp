#pragma once

// MD5 digests, for the formats that are defined by them (name-based UUIDs). Never for checking
// what was downloaded.
//
//   Md5 md5;
//   md5.update(bytes);
//   Md5Digest digest = md5.finish();

#include "utils/digest/detail/evp_digest.hpp"
#include "utils/text/text.hpp"

namespace tarvin::utils {

class Md5 : public detail::FixedDigest<detail::DigestAlgorithm::Md5, 16> {};

using Md5Digest = Md5::Digest;

}  // namespace tarvin::utils
