#include "utils/digest/detail/evp_digest.hpp"

#include <cassert>
#include <new>

#include <openssl/evp.h>

namespace tarvin::utils::detail {
namespace {

// Fetched once: the implicit fetch of EVP_sha1() and its kin on every start would look the
// algorithm up again.
const EVP_MD* algorithm_of(DigestAlgorithm algorithm) {
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  switch (algorithm) {
    case DigestAlgorithm::Sha1: return sha1;
    case DigestAlgorithm::Sha256: return sha256;
    case DigestAlgorithm::Md5: return md5;
  }
  return nullptr;
}

// OpenSSL fails these only when it cannot allocate (or lacks the algorithm altogether, which
// leaves the library unusable).
void check(int result) {
  if (result != 1) throw std::bad_alloc();
}

}  // namespace

void EvpDigest::ContextFree::operator()(evp_md_ctx_st* context) const noexcept {
  EVP_MD_CTX_free(context);
}

EvpDigest::EvpDigest(DigestAlgorithm algorithm)
    : context_(EVP_MD_CTX_new()), algorithm_(algorithm) {
  if (!context_ || algorithm_of(algorithm_) == nullptr) throw std::bad_alloc();
  check(EVP_DigestInit_ex(context_.get(), algorithm_of(algorithm_), nullptr));
}

EvpDigest::~EvpDigest() = default;
EvpDigest::EvpDigest(EvpDigest&& other) noexcept = default;
EvpDigest& EvpDigest::operator=(EvpDigest&& other) noexcept = default;

void EvpDigest::update(std::span<const std::byte> bytes) {
  check(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()));
}

void EvpDigest::update(std::string_view bytes) {
  check(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()));
}

void EvpDigest::finish(std::span<std::uint8_t> out) {
  const EVP_MD* algorithm = algorithm_of(algorithm_);
  assert(out.size() == static_cast<std::size_t>(EVP_MD_get_size(algorithm)));
  unsigned int length = 0;
  check(EVP_DigestFinal_ex(context_.get(), out.data(), &length));
  check(EVP_DigestInit_ex(context_.get(), algorithm, nullptr));
}

}  // namespace tarvin::utils::detail
