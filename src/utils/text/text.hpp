#pragma once

// Small text tools every module needs: ASCII case, white-space trimming, splitting, hexadecimal.
//
//   ascii_iequals("Content-Type", "content-type")   // true
//   trim_white_space("\u3000 a b \n")               // "a b" (the Unicode White_Space set)
//   trim_ows(" \tgzip ")                            // "gzip" (HTTP's optional white space)
//   split("a;b;;c", ';')                            // {"a", "b", "", "c"}
//   hex_lower(bytes)                                // "00ff…"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvin::utils {

constexpr char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b) noexcept;
bool ascii_istarts_with(std::string_view text, std::string_view prefix) noexcept;

// Whether the code point belongs to Unicode's White_Space property.
bool is_unicode_white_space(char32_t code) noexcept;
// Trims characters of the White_Space set from both ends; ill-formed bytes are not white space.
std::string_view trim_white_space(std::string_view text) noexcept;
// The words between runs of White_Space characters, none empty.
std::vector<std::string_view> split_on_white_space(std::string_view text);
// Trims spaces and horizontal tabs, as HTTP fields are trimmed.
std::string_view trim_ows(std::string_view text) noexcept;

// Every part between delimiters, empty ones included: "" gives one empty part.
std::vector<std::string_view> split(std::string_view text, char delimiter);

// Each byte in order, high four bits first, in lower case.
std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string hex_lower(std::span<const std::byte> bytes);
constexpr bool is_hex_digit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Exactly `length` hexadecimal digits of either case.
bool is_hex_of_length(std::string_view text, std::size_t length) noexcept;

}  // namespace tarvin::utils
