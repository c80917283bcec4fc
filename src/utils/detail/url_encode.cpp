#include "utils/detail/url_encode.hpp"

namespace tarvin::utils::detail {

void append_percent_decoded(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) &&
        is_ascii_hex_digit(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
}

namespace {

// The length of the well-formed UTF-8 sequence at `i`, or 0 when the bytes there are ill-formed.
// Bounds follow the Encoding Standard's decoder, so surrogates and overlong forms are ill-formed.
std::size_t valid_sequence_length(std::string_view text, std::size_t i, std::size_t* bad_length) {
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t needed;
  unsigned char lower = 0x80, upper = 0xbf;
  if (b < 0x80) return 1;
  if (b >= 0xc2 && b <= 0xdf) {
    needed = 1;
  } else if (b >= 0xe0 && b <= 0xef) {
    needed = 2;
    if (b == 0xe0) lower = 0xa0;
    if (b == 0xed) upper = 0x9f;
  } else if (b >= 0xf0 && b <= 0xf4) {
    needed = 3;
    if (b == 0xf0) lower = 0x90;
    if (b == 0xf4) upper = 0x8f;
  } else {
    *bad_length = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= needed; ++k) {
    if (i + k >= text.size()) {
      *bad_length = k;
      return 0;
    }
    const auto c = static_cast<unsigned char>(text[i + k]);
    if (c < lower || c > upper) {
      // The byte that broke the sequence is read again on its own.
      *bad_length = k;
      return 0;
    }
    lower = 0x80;
    upper = 0xbf;
  }
  return needed + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t length = valid_sequence_length(text, i, &bad);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void append_utf8_replacing_invalid(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t bad = 0;
    const std::size_t length = valid_sequence_length(text, i, &bad);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
      continue;
    }
    out.append(text.data() + i, length);
    i += length;
  }
}

}  // namespace tarvin::utils::detail
