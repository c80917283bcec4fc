#include "utils/digest/sha1.hpp"

#include <new>
#include <utility>

#include <openssl/evp.h>

#include "utils/digest/detail/sha1_reader.hpp"

namespace tarvin::utils {
namespace {

// Fetched once: the implicit fetch of EVP_sha1() on every start would look the algorithm up again.
const EVP_MD* sha1_algorithm() {
  static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return algorithm;
}

// OpenSSL fails these only when it cannot allocate.
void check(int result) {
  if (result != 1) throw std::bad_alloc();
}

}  // namespace

std::string hex_lower(const Sha1Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(digest.size() * 2, '\0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  return text;
}

void Sha1::ContextFree::operator()(evp_md_ctx_st* context) const noexcept {
  EVP_MD_CTX_free(context);
}

Sha1::Sha1() : context_(EVP_MD_CTX_new()) {
  if (!context_ || sha1_algorithm() == nullptr) throw std::bad_alloc();
  check(EVP_DigestInit_ex(context_.get(), sha1_algorithm(), nullptr));
}

Sha1::~Sha1() = default;
Sha1::Sha1(Sha1&& other) noexcept = default;
Sha1& Sha1::operator=(Sha1&& other) noexcept = default;

void Sha1::update(std::span<const std::byte> bytes) {
  check(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()));
}

void Sha1::update(std::string_view bytes) {
  check(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()));
}

Sha1Digest Sha1::finish() {
  Sha1Digest digest{};
  unsigned int length = 0;
  check(EVP_DigestFinal_ex(context_.get(), digest.data(), &length));
  check(EVP_DigestInit_ex(context_.get(), sha1_algorithm(), nullptr));
  return digest;
}

std::expected<std::string, IoError> sha1_file(const std::filesystem::path& path,
                                              std::stop_token stop) {
  auto reader = detail::SequentialReader::open(path);
  if (!reader) return std::unexpected(std::move(reader.error()));
  Sha1 sha1;
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(kSha1ReadBufferSize);
  while (true) {
    if (stop.stop_requested()) {
      return std::unexpected(IoError::custom(IoError::Kind::Interrupted, "operation cancelled"));
    }
    auto read = reader->read(std::span(buffer.get(), kSha1ReadBufferSize));
    if (!read) return std::unexpected(std::move(read.error()));
    if (*read == 0) break;
    sha1.update(std::span<const std::byte>(buffer.get(), *read));
  }
  return hex_lower(sha1.finish());
}

}  // namespace tarvin::utils
