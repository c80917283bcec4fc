#pragma once

// UTF-8 as the Encoding Standard decodes it: overlong forms, surrogates and values past U+10FFFF
// are ill-formed, and each maximal ill-formed subsequence counts as one replaced character.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvin::utils {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct Utf8Step {
  char32_t scalar;     // U+FFFD for an ill-formed part
  std::size_t length;  // bytes taken, at least 1
  bool valid;
};

// The character at the start of `text`, which must not be empty.
Utf8Step decode_utf8_step(std::string_view text) noexcept;

bool is_valid_utf8(std::string_view text) noexcept;

void append_utf8(std::string& out, char32_t scalar);

// Appends `text` with every ill-formed part replaced by U+FFFD.
void append_utf8_replacing_invalid(std::string& out, std::string_view text);

// The longest start of `text` of at most `max_bytes` bytes that ends between two characters (an
// ill-formed part counts as one character).
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) noexcept;

}  // namespace tarvin::utils
