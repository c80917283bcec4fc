/*
 * Decodes, checks, repairs, writes and cuts UTF-8. The functions that read text walk it with
 * decode_utf8_step and advance by the length it returns; as that is at least 1, their loops end on
 * any input. They therefore agree on where a character or an ill-formed part ends.
 */
#include "utils/text/utf8.hpp"

namespace tarvin::utils {

Utf8Step decode_utf8_step(std::string_view text) noexcept {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t needed = 0;
  char32_t scalar = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall through to the ill-formed
  // case.
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    scalar = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    scalar = lead & 0x0F;
    // A smaller second byte would encode a value below U+0800, which is overlong.
    if (lead == 0xE0) low = 0xA0;
    // A second byte from 0xA0 on would give a surrogate, U+D800 to U+DFFF.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    scalar = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    // Keeps the value at or below U+10FFFF.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacementCharacter, 1, false};
  }
  for (std::size_t i = 1; i <= needed; ++i) {
    // The byte that broke the sequence is read again on its own.
    if (i >= text.size() || byte(i) < low || byte(i) > high)
      return {kReplacementCharacter, i, false};
    // For "é", C3 A9: 0x03 shifted by 6 is 0xC0, and 0x29 makes it 0xE9.
    scalar = (scalar << 6) | (byte(i) & 0x3F);
    // Only the second byte has a narrowed range; later ones take any continuation byte.
    low = 0x80;
    high = 0xBF;
  }
  return {scalar, needed + 1, true};
}

bool is_valid_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Step step = decode_utf8_step(text.substr(i));
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

// The scalar is not checked: the caller must pass no surrogate and nothing above U+10FFFF.
void append_utf8(std::string& out, char32_t scalar) {
  if (scalar < 0x80) {
    out += static_cast<char>(scalar);
  } else if (scalar < 0x800) {
    out += static_cast<char>(0xC0 | (scalar >> 6));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else if (scalar < 0x10000) {
    out += static_cast<char>(0xE0 | (scalar >> 12));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (scalar >> 18));
    out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  }
}

void append_utf8_replacing_invalid(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Step step = decode_utf8_step(text.substr(i));
    if (step.valid) {
      out.append(text.data() + i, step.length);
    } else {
      append_utf8(out, kReplacementCharacter);
    }
    i += step.length;
  }
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) return text;
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t length = decode_utf8_step(text.substr(end)).length;
    // With "aé" and a limit of 2, "é" would end at byte 3, so the result is "a".
    if (end + length > max_bytes) break;
    end += length;
  }
  return text.substr(0, end);
}

}  // namespace tarvin::utils
