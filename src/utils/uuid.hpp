#pragma once

// UUIDs as 16 bytes in network order: random ones (version 4), name-based ones (version 3, MD5),
// and the standard text forms. Text is always written hyphenated and in lower case.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "utils/error.hpp"

namespace tarvin::utils {

// A text that is none of the standard UUID forms.
class UuidParseError final : public Error {
 public:
  enum class Kind {
    InvalidLength,     // not 32, 36, 38 or 45 characters
    InvalidCharacter,  // a character that is not a hexadecimal digit where one must stand
    InvalidGroups,     // hyphens, braces or the URN prefix out of place
  };

  UuidParseError(Kind kind, std::size_t length, std::size_t position, char found)
      : kind_(kind), length_(length), position_(position), found_(found) {}

  Kind kind() const noexcept { return kind_; }
  // For InvalidCharacter and InvalidGroups: the index of the offending character.
  std::size_t position() const noexcept { return position_; }

  std::string message() const override;
  std::string debug() const override;

 private:
  Kind kind_;
  std::size_t length_;
  std::size_t position_;
  char found_;
};

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  // The nil UUID, all zeros.
  constexpr Uuid() noexcept = default;
  constexpr explicit Uuid(const Bytes& bytes) noexcept : bytes_(bytes) {}

  // Reads any standard form: 8-4-4-4-12 hyphenated, 32 digits without hyphens, the hyphenated
  // form in braces, or "urn:uuid:" and the hyphenated form; digits in either case.
  static std::expected<Uuid, UuidParseError> parse(std::string_view text);
  // A random UUID (version 4) from the system's cryptographic generator.
  static Uuid new_v4();
  // The name-based UUID (version 3): MD5 of the namespace's 16 bytes followed by the name's bytes.
  static Uuid new_v3(const Uuid& name_space, std::string_view name);

  const Bytes& bytes() const noexcept { return bytes_; }
  // The version nibble (4 for new_v4, 3 for new_v3, 0 for nil).
  unsigned version() const noexcept { return bytes_[6] >> 4; }
  bool is_nil() const noexcept { return *this == Uuid(); }

  // 36 characters, hyphenated, lower case.
  std::string to_string() const;

  friend constexpr bool operator==(const Uuid&, const Uuid&) noexcept = default;
  friend constexpr std::strong_ordering operator<=>(const Uuid&, const Uuid&) noexcept = default;

 private:
  Bytes bytes_{};
};

// The namespaces of RFC 4122 name-based UUIDs.
inline constexpr Uuid kUuidNamespaceDns(Uuid::Bytes{0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                                    0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30,
                                                    0xc8});
inline constexpr Uuid kUuidNamespaceUrl(Uuid::Bytes{0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                                    0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30,
                                                    0xc8});

}  // namespace tarvin::utils

template <>
struct std::hash<tarvin::utils::Uuid> {
  std::size_t operator()(const tarvin::utils::Uuid& uuid) const noexcept {
    std::size_t h = 0;
    for (std::uint8_t b : uuid.bytes()) h = h * 131 + b;
    return h;
  }
};

// Formats as the hyphenated lower-case text.
template <>
struct fmt::formatter<tarvin::utils::Uuid> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const tarvin::utils::Uuid& uuid, Context& context) const {
    return fmt::formatter<std::string_view>::format(std::string_view(uuid.to_string()), context);
  }
};
