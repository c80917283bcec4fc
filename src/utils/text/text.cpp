/*
 * Compares, trims, splits and hex-encodes text without any locale. Trimming and splitting return
 * views into the caller's text, which must outlive them. Unicode white space is found by decoding
 * one UTF-8 step at a time, forwards or backwards, and ill-formed bytes count as ordinary text.
 */
#include "utils/text/text.hpp"

#include "utils/text/utf8.hpp"

namespace tarvin::utils {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool is_unicode_white_space(char32_t code) noexcept {
  if (code >= 0x09 && code <= 0x0d) return true;
  if (code >= 0x2000 && code <= 0x200a) return true;
  switch (code) {
    case 0x20:
    case 0x85:
    case 0xa0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000: return true;
    default: return false;
  }
}

namespace {

// `length` is set whatever the answer, so callers can step over the character either way. `at`
// must not exceed the text's size.
bool white_space_at(std::string_view text, std::size_t at, std::size_t& length) noexcept {
  const Utf8Step step = decode_utf8_step(text.substr(at));
  length = step.length;
  return step.valid && is_unicode_white_space(step.scalar);
}

// Where the character that ends just before `end` starts, if it is well formed.
std::size_t previous_start(std::string_view text, std::size_t end) noexcept {
  std::size_t start = end - 1;
  const std::size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
  const Utf8Step step = decode_utf8_step(text.substr(start, end - start));
  return start + step.length == end ? start : end - 1;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  std::size_t length = 0;
  while (begin < text.size() && white_space_at(text, begin, length)) begin += length;
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    // The text is cut at `end` so that decoding cannot reach into what was already trimmed.
    if (!white_space_at(text.substr(0, end), start, length) || start + length != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_on_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  std::size_t word_start = std::string_view::npos;
  std::size_t length = 0;
  while (at < text.size()) {
    // `word_start` is npos between words, so a run of spaces adds nothing: "a  b" stores "a" at
    // the first space, skips the second and stores "b" after the loop.
    if (white_space_at(text, at, length)) {
      if (word_start != std::string_view::npos)
        words.push_back(text.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
    at += length;
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::string_view trim_ows(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split(std::string_view text, char delimiter) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(delimiter);
    // Without a further delimiter `at` is npos and substr takes the whole rest. A trailing
    // delimiter leaves an empty rest, so "a;" gives "a" and "".
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The high half goes first: 0x3f becomes '3' then 'f'.
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

std::string hex_lower(std::span<const std::byte> bytes) {
  return hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

bool is_hex_of_length(std::string_view text, std::size_t length) noexcept {
  // With `length` 0 only an empty text passes.
  if (text.size() != length) return false;
  for (char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

}  // namespace tarvin::utils
