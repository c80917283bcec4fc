#include "utils/json/detail/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "utils/text/utf8.hpp"

namespace tarvin::utils::json::detail {
namespace {

// The text views a string literal, so it stays valid after code_info returns; code_error copies it
// into the Error.
struct CodeInfo {
  std::string_view text;
  Error::Category category;
};

CodeInfo code_info(Code code) {
  using C = Error::Category;
  // There is no default branch, so a compiler can warn when a new Code has no case here; a value
  // outside the enumerators falls through to the generic syntax error below.
  switch (code) {
    case Code::EofWhileParsingList: return {"EOF while parsing a list", C::Eof};
    case Code::EofWhileParsingObject: return {"EOF while parsing an object", C::Eof};
    case Code::EofWhileParsingString: return {"EOF while parsing a string", C::Eof};
    case Code::EofWhileParsingValue: return {"EOF while parsing a value", C::Eof};
    case Code::ExpectedColon: return {"expected `:`", C::Syntax};
    case Code::ExpectedListCommaOrEnd: return {"expected `,` or `]`", C::Syntax};
    case Code::ExpectedObjectCommaOrEnd: return {"expected `,` or `}`", C::Syntax};
    case Code::ExpectedSomeIdent: return {"expected ident", C::Syntax};
    case Code::ExpectedSomeValue: return {"expected value", C::Syntax};
    case Code::InvalidEscape: return {"invalid escape", C::Syntax};
    case Code::InvalidNumber: return {"invalid number", C::Syntax};
    case Code::NumberOutOfRange: return {"number out of range", C::Syntax};
    case Code::InvalidUnicodeCodePoint: return {"invalid unicode code point", C::Syntax};
    case Code::ControlCharacterWhileParsingString:
      return {"control character (\\u0000-\\u001F) found while parsing a string", C::Syntax};
    case Code::KeyMustBeAString: return {"key must be a string", C::Syntax};
    case Code::LoneLeadingSurrogateInHexEscape:
      return {"lone leading surrogate in hex escape", C::Syntax};
    case Code::TrailingComma: return {"trailing comma", C::Syntax};
    case Code::TrailingCharacters: return {"trailing characters", C::Syntax};
    case Code::UnexpectedEndOfHexEscape: return {"unexpected end of hex escape", C::Syntax};
    case Code::RecursionLimitExceeded: return {"recursion limit exceeded", C::Syntax};
    case Code::TooLarge: return {"document larger than 4 GiB", C::Syntax};
  }
  return {"invalid JSON", C::Syntax};
}

unsigned hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);  // the parser let only hex digits through
}

// Reads p[0] to p[3] without a bounds check, so four hex digits must stand there. The first digit
// is the highest: "00e9" gives 0xE9.
unsigned hex4(const char* p) noexcept {
  return (hex_value(p[0]) << 12) | (hex_value(p[1]) << 8) | (hex_value(p[2]) << 4) |
         hex_value(p[3]);
}

// Whether a float text whose conversion left the range of f64 was too large (not too small).
bool overflows(std::string_view text) noexcept {
  // Works from decimal magnitude alone. "123.4e400" has its first significant digit at 10^2 and
  // exponent 400, so 402 > 0 means too large; "0.05e-400" has -2 and -400, so it is too small.
  std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
  // The power of ten of the first significant digit, before the exponent.
  std::optional<long long> magnitude;
  std::optional<std::size_t> first_significant;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (!first_significant && text[i] != '0') first_significant = i;
  }
  // The index i now stands just past the integer digits, so the distance to the first nonzero
  // digit, less one, is its power of ten: 2 for "123", and 1 for "045".
  if (first_significant) magnitude = static_cast<long long>(i - *first_significant) - 1;
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (long long position = 1; i < text.size() && text[i] >= '0' && text[i] <= '9';
         ++i, ++position) {
      // Only the first nonzero fraction digit counts, and only if the integer part was all zeros:
      // "0.05" gives -2.
      if (!magnitude && text[i] != '0') magnitude = -position;
    }
  }
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    for (; i < text.size(); ++i) {
      // The cap keeps a very long exponent from overflowing long long; the sign is applied after
      // the loop, so it works for both directions.
      exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), 1'000'000'000LL);
    }
    if (negative) exponent = -exponent;
  }
  // Comparing with 0 is enough because the caller asks only after a range error, when the value is
  // either huge or tiny. A text with no significant digit has no magnitude and counts as not too
  // large.
  return magnitude && *magnitude + exponent > 0;
}

}  // namespace

Position position_of_index(std::string_view source, std::size_t index) noexcept {
  index = std::min(index, source.size());
  Position position{1, 0};
  std::size_t line_start = 0;
  const char* data = source.data();
  // The search stops before index, so a line feed at index itself still belongs to the line it
  // ends. The increment steps over the line feed just found; without it memchr would find the same
  // one forever.
  for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '\n', data + index - p)));
       ++p) {
    ++position.line;
    line_start = static_cast<std::size_t>(p - data) + 1;
  }
  position.column = index - line_start;
  return position;
}

Error code_error(std::string_view source, Code code, std::size_t index) {
  const CodeInfo info = code_info(code);
  const Position position = position_of_index(source, index);
  return Error::at(info.category, std::string(info.text), position.line, position.column);
}

// Needs p < end, as p[0] is read at once. An ASCII byte also yields 0, so callers have to handle
// ASCII before asking. Lead bytes 0x80 to 0xC1 and those above 0xF4 fall through to 0.
std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char c = p[0];
  const auto available = static_cast<std::size_t>(end - p);
  auto continuation = [&](std::size_t i) { return i < available && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return continuation(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (available < 2) return 0;
    const unsigned char second = p[1];
    // After 0xE0 a second byte below 0xA0 would encode a code point that fits in two bytes; such
    // overlong forms are not well-formed. The 0xF0 test below does the same for four bytes.
    if (c == 0xE0 && second < 0xA0) return 0;
    if (c == 0xED && second > 0x9F) return 0;  // surrogates
    return continuation(1) && continuation(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (available < 2) return 0;
    const unsigned char second = p[1];
    if (c == 0xF0 && second < 0x90) return 0;
    // 0xF4 0x8F is the start of the last code points up to U+10FFFF; a larger second byte would go
    // beyond Unicode.
    if (c == 0xF4 && second > 0x8F) return 0;
    return continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

// Returns nullopt on success. On failure out may hold the part decoded so far or its earlier
// content, so callers must not use it.
std::optional<DecodeFailure> decode_string(const Tree& tree, std::uint32_t node, std::string& out) {
  const Node& info = tree.nodes[node];
  // The offset of a string node points at its opening quote, while the extent counts only the
  // bytes between the quotes.
  const std::uint32_t start = info.offset + 1;
  const std::uint32_t length = info.extent;
  const std::string_view raw = tree.source.substr(start, length);
  // This index lies just past the closing quote, so the reported column, which counts the bytes
  // before the index, comes out as the one-based column of that quote.
  const DecodeFailure bad_utf8{Code::InvalidUnicodeCodePoint, start + length + 1};
  if ((info.flags & kEscaped) == 0) {
    if ((info.flags & kBadUtf8) != 0) return bad_utf8;
    out.assign(raw);
    return std::nullopt;
  }
  out.clear();
  out.reserve(length);
  std::uint32_t i = 0;
  while (i < length) {
    if (raw[i] != '\\') {
      const std::size_t next = raw.find('\\', i);
      const std::uint32_t stop =
          next == std::string_view::npos ? length : static_cast<std::uint32_t>(next);
      out.append(raw.substr(i, stop - i));
      i = stop;
      continue;
    }
    const char escape = raw[i + 1];
    i += 2;
    switch (escape) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        const unsigned first = hex4(raw.data() + i);
        i += 4;
        // A trailing surrogate cannot come first. The index is already past the four digits, so
        // the error stands at the end of the escape.
        if (first >= 0xDC00 && first <= 0xDFFF) {
          return DecodeFailure{Code::LoneLeadingSurrogateInHexEscape, start + i};
        }
        if (first < 0xD800 || first > 0xDBFF) {
          append_utf8(out, first);
          break;
        }
        // The closing quote stands at raw[length], so the byte after the escape always exists.
        if (i >= length || raw[i] != '\\') {
          return DecodeFailure{Code::UnexpectedEndOfHexEscape, start + i + 1};
        }
        if (raw[i + 1] != 'u') return DecodeFailure{Code::UnexpectedEndOfHexEscape, start + i + 2};
        const unsigned second = hex4(raw.data() + i + 2);
        i += 6;
        if (second < 0xDC00 || second > 0xDFFF) {
          return DecodeFailure{Code::LoneLeadingSurrogateInHexEscape, start + i};
        }
        append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
        break;
      }
      default: out += escape; break;  // '"', '\\' and '/'
    }
  }
  // Checked after the loop, so a broken surrogate escape is reported in preference to bad UTF-8 in
  // the same string.
  if ((info.flags & kBadUtf8) != 0) return bad_utf8;
  return std::nullopt;
}

// Tries the narrowest class first: unsigned, then signed for negative texts, then float. An
// integer that does not fit 64 bits is not an error but becomes a float, as 18446744073709551616
// does.
std::optional<NumberValue> number_value(const Tree& tree, std::uint32_t node) noexcept {
  const Node& info = tree.nodes[node];
  const std::string_view text = tree.source.substr(info.offset, info.extent);
  const char* first = text.data();
  const char* last = first + text.size();
  NumberValue value{};
  if (const std::optional<std::uint64_t> small = small_unsigned(tree, node)) {
    value.number_class = NumberClass::Unsigned;
    value.unsigned_value = *small;
    return value;
  }
  if ((info.flags & kFloatSyntax) == 0) {
    if ((info.flags & kNegative) == 0) {
      auto [end, error] = std::from_chars(first, last, value.unsigned_value);
      if (error == std::errc()) {
        value.number_class = NumberClass::Unsigned;
        return value;
      }
    } else {
      auto [end, error] = std::from_chars(first, last, value.signed_value);
      // "-0" is a float, as it has no signed integer of its own.
      if (error == std::errc() && value.signed_value != 0) {
        value.number_class = NumberClass::Signed;
        return value;
      }
    }
  }
  value.number_class = NumberClass::Float;
  auto [end, error] = std::from_chars(first, last, value.float_value);
  // from_chars leaves the value untouched on a range error for both directions, so overflows has
  // to tell them apart. "1e400" fails, while "-1e-400" becomes -0.0 with its sign kept.
  if (error == std::errc::result_out_of_range) {
    if (overflows(text)) return std::nullopt;
    value.float_value = (info.flags & kNegative) != 0 ? -0.0 : 0.0;
  }
  return value;
}

// Takes finite values only, as the code below needs an 'e' in the text; format_float and
// Writer::write_float sort out NaN and infinities first. Digits and exponent come from the
// shortest scientific form and are then laid out again: 12.5 arrives as "1.25e+01", giving digits
// "125" and exponent 1.
void append_float(std::string& out, double value) {
  char buffer[40];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  if (!text.empty() && text[0] == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  digits += text[0];
  if (e > 1) digits.append(text.substr(2, e - 2));  // after "d."
  int exponent = 0;
  // from_chars accepts a minus sign but no plus, so a '+' is stepped over.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  const auto length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // the value lies in [10^(kk-1), 10^kk)
  const int k = kk - length;
  // All digits stand before the point: 1500 has digits "15", kk 4 and k 2, giving "1500.0". The
  // ".0" keeps the text a float when read back. 1e15 is still written out; 1e16 has kk 17 and goes
  // to the last branch.
  if (0 <= k && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // Everything else is scientific, with no plus sign or padding in the exponent: "1.5e-07" from
    // to_chars becomes "1.5e-7".
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  append_float(out, value);
  return out;
}

}  // namespace tarvin::utils::json::detail
