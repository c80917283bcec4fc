#pragma once

// Text-level helpers shared by the JSON parser, reader and writer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/json/json.hpp"

namespace tarvin::utils::json::detail {

enum class Code : std::uint8_t {
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  EofWhileParsingValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedSomeIdent,
  ExpectedSomeValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicodeCodePoint,
  ControlCharacterWhileParsingString,
  KeyMustBeAString,
  LoneLeadingSurrogateInHexEscape,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimitExceeded,
  TooLarge,
};

// The error of a code, placed at the line and column of byte index `index`: the line counts
// the line feeds before it, the column the bytes between the last of them and the index.
Error code_error(std::string_view source, Code code, std::size_t index);
Position position_of_index(std::string_view source, std::size_t index) noexcept;

inline bool is_json_space(unsigned char c) noexcept {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
inline std::uint32_t skip_space(std::string_view source, std::uint32_t index) noexcept {
  while (index < source.size() && is_json_space(static_cast<unsigned char>(source[index]))) ++index;
  return index;
}

// Length of the UTF-8 sequence at `p` (before `end`), or 0 when it is not well-formed.
inline bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

inline bool is_hex(unsigned char c) noexcept {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The letters that may follow a backslash in a string, besides 'u' and its four hex digits.
inline bool is_short_escape(unsigned char c) noexcept {
  switch (c) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't': return true;
    default: return false;
  }
}

std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) noexcept;

struct DecodeFailure {
  Code code;
  std::uint32_t index;  // where the error stands
};
// Decodes a string node's content into `out` (replacing it).
std::optional<DecodeFailure> decode_string(const Tree& tree, std::uint32_t node, std::string& out);

struct NumberValue {
  NumberClass number_class;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0;
};
// The class and value of a number node; nullopt when it is beyond the range of f64.
std::optional<NumberValue> number_value(const Tree& tree, std::uint32_t node) noexcept;

// The shortest text that reads back: "1.0", "0.001", "1e300", "1.5e-7", "-0.0".
std::string format_float(double value);
void append_float(std::string& out, double value);

}  // namespace tarvin::utils::json::detail
