/*
 * Undoes percent-encoding in a single pass, so decoded bytes are not decoded again: "%2541" gives
 * "%41".
 */
#include "utils/url/detail/url_encode.hpp"

namespace tarvin::utils::detail {

void append_percent_decoded(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a final "%4" stays.
    if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) &&
        is_hex_digit(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
}

}  // namespace tarvin::utils::detail
