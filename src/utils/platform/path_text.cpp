/*
 * Converts text between UTF-8 and the UTF-16 that Windows uses, and builds paths from UTF-8.
 * Scalars from 0x10000 up are split into surrogate pairs and joined again. Of the two ways back to
 * UTF-8, one replaces unpaired surrogates and the other refuses them.
 */
#include "utils/platform/path_text.hpp"

#include <cstdint>

#include "utils/text/utf8.hpp"

namespace tarvin::utils::platform {
namespace {

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Enough for valid text: up to three bytes become one unit, four become two.
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Step d = decode_utf8_step(text);
    text.remove_prefix(d.length);
    if (d.scalar < 0x10000) {
      out += static_cast<char16_t>(d.scalar);
    } else {
      // U+1F600 leaves 0xF600; its upper bits, 0x3D, give 0xD83D and its lower ten, 0x200, give
      // 0xDE00.
      char32_t v = d.scalar - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    }
  }
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t unit = units[i];
    if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      char32_t scalar = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                        (static_cast<char32_t>(units[i + 1]) - 0xDC00);
      append_utf8(out, scalar);
      // Skips the low surrogate already used.
      ++i;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      append_utf8(out, kReplacementCharacter);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view units) {
  // Checks everything first, so the lossy conversion finds nothing to replace.
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (is_high_surrogate(units[i]) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      ++i;
    } else if (is_high_surrogate(units[i]) || is_low_surrogate(units[i])) {
      return std::nullopt;
    }
  }
  return utf16_to_utf8_lossy(units);
}

std::filesystem::path path_from_utf8(std::string_view text) {
  // The char8_t string marks the bytes as UTF-8; Windows would read plain char in its code page.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace tarvin::utils::platform
