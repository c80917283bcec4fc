/*
 * Reads, makes and prints UUIDs as 16 bytes. When reading, the length of the text alone picks one
 * of four forms; the wrapping is checked first, then one shared loop reads the digits. New UUIDs
 * start from random bytes or from an MD5 digest, and both get their version and variant bits
 * stamped in the same last step.
 */
#include "utils/uuid.hpp"

#include <random>
#include <span>

#include <openssl/rand.h>

#include "utils/digest/md5.hpp"
#include "utils/text/text.hpp"

namespace tarvin::utils {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::size_t kSimpleLength = 32;
constexpr std::size_t kHyphenatedLength = 36;
constexpr std::size_t kBracedLength = kHyphenatedLength + 2;
// 36 + 9 = 45. The invalid-length message spells out the four lengths as text, so it has to change
// along with these constants.
constexpr std::size_t kUrnLength = kHyphenatedLength + kUrnPrefix.size();

// Positions in the 8-4-4-4-12 layout, counted from the first digit and not from the start of the
// wrapped text.
bool is_hyphen_index(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

std::unexpected<UuidParseError> refuse(UuidParseError::Kind kind, std::string_view whole,
                                       std::size_t position) {
  // Reads the offending character itself, so `position` must lie inside `whole`.
  return std::unexpected(UuidParseError(kind, whole.size(), position, whole[position]));
}

// `digits` holds the UUID's digits, with hyphens when `hyphenated`; `offset` is where it starts
// in `whole`, so errors point into the text as the caller gave it.
std::expected<Uuid, UuidParseError> parse_digits(std::string_view whole, std::size_t offset,
                                                 std::size_t length, bool hyphenated) {
  using Kind = UuidParseError::Kind;
  Uuid::Bytes bytes{};
  // Counts digits only, not hyphens. Both forms hold 32 digits (32, or 36 less 4 hyphens), which
  // exactly fills the 16 bytes.
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = whole[offset + i];
    if (hyphenated && is_hyphen_index(i)) {
      if (c != '-') return refuse(Kind::InvalidGroups, whole, offset + i);
      continue;
    }
    const int value = hex_digit_value(c);
    if (value < 0) {
      // A hyphen in a digit's place means the groups are wrong, so it is reported as a layout
      // error and not as a bad character.
      return refuse(c == '-' ? Kind::InvalidGroups : Kind::InvalidCharacter, whole, offset + i);
    }
    // The high digit comes first: "4f" stores 4, then 4 << 4 | 15 = 0x4f.
    bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] << 4 | value);
    ++nibble;
  }
  return Uuid(bytes);
}

// Overwrites six bits and keeps the other 122. With version 4, a byte 6 of 0xff becomes 0x4f and a
// byte 8 of 0xff becomes 0xbf. `version` must fit in four bits.
Uuid with_version(Uuid::Bytes bytes, unsigned version) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | (version << 4));
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return Uuid(bytes);
}

}  // namespace

std::string UuidParseError::message() const {
  switch (kind_) {
    case Kind::InvalidLength:
      return fmt::format("invalid UUID length {}, expected 32, 36, 38 or 45 characters", length_);
    case Kind::InvalidCharacter:
      // `found_` is a single character with no terminator, hence the explicit length of 1.
      return fmt::format("invalid character {} at index {} of UUID, expected a hexadecimal digit",
                         debug_quote(std::string_view(&found_, 1)), position_);
    case Kind::InvalidGroups:
      return fmt::format("invalid UUID layout: unexpected {} at index {}",
                         debug_quote(std::string_view(&found_, 1)), position_);
  }
  return {};
}

std::string UuidParseError::debug() const {
  switch (kind_) {
    case Kind::InvalidLength: return fmt::format("InvalidLength({})", length_);
    case Kind::InvalidCharacter:
      return fmt::format("InvalidCharacter {{ found: {}, index: {} }}",
                         debug_quote(std::string_view(&found_, 1)), position_);
    case Kind::InvalidGroups:
      return fmt::format("InvalidGroups {{ found: {}, index: {} }}",
                         debug_quote(std::string_view(&found_, 1)), position_);
  }
  return {};
}

std::expected<Uuid, UuidParseError> Uuid::parse(std::string_view text) {
  using Kind = UuidParseError::Kind;
  switch (text.size()) {
    case kSimpleLength: return parse_digits(text, 0, kSimpleLength, false);
    case kHyphenatedLength: return parse_digits(text, 0, kHyphenatedLength, true);
    case kBracedLength:
      if (text.front() != '{') return refuse(Kind::InvalidGroups, text, 0);
      if (text.back() != '}') return refuse(Kind::InvalidGroups, text, kBracedLength - 1);
      return parse_digits(text, 1, kHyphenatedLength, true);
    case kUrnLength:
      for (std::size_t i = 0; i < kUrnPrefix.size(); ++i) {
        if (text[i] != kUrnPrefix[i]) return refuse(Kind::InvalidGroups, text, i);
      }
      return parse_digits(text, kUrnPrefix.size(), kHyphenatedLength, true);
    // Built directly and not through refuse, which would read a character that an empty text does
    // not have.
    default: return std::unexpected(UuidParseError(Kind::InvalidLength, text.size(), 0, '\0'));
  }
}

Uuid Uuid::new_v4() {
  Bytes bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // OpenSSL fails only without an entropy source; the standard device still reads the
    // kernel's generator.
    std::random_device device;
    // Each call gives a wider number, of which the cast keeps the low eight bits.
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(device());
  }
  return with_version(bytes, 4);
}

Uuid Uuid::new_v3(const Uuid& name_space, std::string_view name) {
  Md5 md5;
  // The namespace goes in before the name; this order decides the digest. Equal inputs give equal
  // UUIDs.
  md5.update(std::as_bytes(std::span(name_space.bytes())));
  md5.update(name);
  return with_version(md5.finish(), 3);
}

std::string Uuid::to_string() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(kHyphenatedLength);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, which puts them at text positions 8, 13, 18 and 23,
    // where the parser expects them.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kDigits[bytes_[i] >> 4]);
    text.push_back(kDigits[bytes_[i] & 0x0f]);
  }
  return text;
}

}  // namespace tarvin::utils
