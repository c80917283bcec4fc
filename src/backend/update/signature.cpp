/*
 * Checks a detached Ed25519 signature with OpenSSL, answering false for a bad key, a bad signature
 * and a failed library call alike.
 */
#include "backend/update/signature.hpp"

#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace tarvin::backend {

bool verify_ed25519(std::string_view public_key_pem, std::span<const std::byte> data,
                    std::span<const std::byte> signature) {
  constexpr std::size_t kSignatureSize = 64;
  if (signature.size() != kSignatureSize) return false;
  // The BIO reads the caller's characters in place, without a copy, so they must outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())), &BIO_free);
  if (!bio) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  // Another key type in valid PEM, such as RSA, is refused here.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context) return false;
  // The digest stays null because Ed25519 does its own hashing and takes the message in one call.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // OpenSSL may also return a negative value on error, so only exactly 1 counts as verified.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                          data.size()) == 1;
}

}  // namespace tarvin::backend
