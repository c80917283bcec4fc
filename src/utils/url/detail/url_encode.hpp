#pragma once

// Percent-encode sets and the byte-level helpers of the URL parser. Input reaching these helpers
// is valid UTF-8, so encoding byte by byte equals UTF-8 percent-encoding code point by code point.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/text/text.hpp"

namespace tarvin::utils::detail {

// A set of bytes to percent-encode.
using EncodeSet = std::array<bool, 256>;

// The C0 control set: C0 controls and every byte above 0x7E (so all of non-ASCII).
constexpr EncodeSet make_c0_control_set() {
  EncodeSet set{};
  for (int c = 0; c < 256; ++c) set[c] = c < 0x20 || c > 0x7e;
  return set;
}

constexpr EncodeSet make_encode_set(EncodeSet base, std::string_view extra) {
  for (char c : extra) base[static_cast<unsigned char>(c)] = true;
  return base;
}

inline constexpr EncodeSet kC0ControlSet = make_c0_control_set();
inline constexpr EncodeSet kFragmentSet = make_encode_set(kC0ControlSet, " \"<>`");
inline constexpr EncodeSet kQuerySet = make_encode_set(kC0ControlSet, " \"#<>");
inline constexpr EncodeSet kSpecialQuerySet = make_encode_set(kQuerySet, "'");
inline constexpr EncodeSet kPathSet = make_encode_set(kQuerySet, "?^`{}");
inline constexpr EncodeSet kUserinfoSet = make_encode_set(kPathSet, "/:;=@[\\]^|");
inline constexpr EncodeSet kComponentSet = make_encode_set(kUserinfoSet, "$%&+,");
inline constexpr EncodeSet kFormSet = make_encode_set(kComponentSet, "!'()~");

inline constexpr char kUpperHex[] = "0123456789ABCDEF";

inline void append_percent_encoded_byte(std::string& out, unsigned char c) {
  const char escape[3] = {'%', kUpperHex[c >> 4], kUpperHex[c & 15]};
  out.append(escape, 3);
}

inline void append_encoded(std::string& out, std::string_view text, const EncodeSet& set) {
  std::size_t run = 0;  // start of the pending stretch of bytes copied as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!set[c]) continue;
    out.append(text.data() + run, i - run);
    append_percent_encoded_byte(out, c);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

constexpr bool is_ascii_alpha(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr int hex_value(char c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Appends `text` with every "%XX" escape decoded; other bytes, a lone "%" included, are kept.
void append_percent_decoded(std::string& out, std::string_view text);

}  // namespace tarvin::utils::detail
