#include "instance/localized_string.hpp"

#include <array>
#include <utility>

namespace tarvin::instance {
namespace {

namespace json = utils::json;

// Code points with the Unicode White_Space property.
bool is_white_space(char32_t code) {
  if (code >= 0x09 && code <= 0x0d) return true;
  if (code >= 0x2000 && code <= 0x200a) return true;
  static constexpr std::array<char32_t, 9> kOthers = {0x20,   0x85,   0xa0,   0x1680, 0x2028,
                                                      0x2029, 0x202f, 0x205f, 0x3000};
  for (char32_t other : kOthers) {
    if (code == other) return true;
  }
  return false;
}

// The code point of the UTF-8 sequence starting at `at` and its length; a byte that starts no
// valid sequence counts as one non-space character, so malformed text is never cut into.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  char32_t code = lead;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return {lead < 0x80 ? code : char32_t{0xfffd}, 1};
  }
  if (text.size() - at < length) return {0xfffd, 1};
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xc0) != 0x80) return {0xfffd, 1};
    code = (code << 6) | (next & 0x3f);
  }
  return {code, length};
}

// Where the UTF-8 sequence that ends just before `end` starts.
std::size_t previous_start(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  const std::size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
  // Only a sequence that decodes to exactly the bytes up to `end` counts as one character.
  return start + decode_at(text, start).second == end ? start : end - 1;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [code, length] = decode_at(text, begin);
    if (!is_white_space(code)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    if (!is_white_space(decode_at(text, start).first)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<std::string> non_blank(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> from_map(const std::map<std::string, std::string>& texts,
                                    std::string_view language) {
  auto under = [&](std::string_view key) -> std::optional<std::string> {
    const auto found = texts.find(std::string(key));
    if (found == texts.end()) return std::nullopt;
    return non_blank(found->second);
  };
  if (auto text = under(language)) return text;
  const std::size_t cut = language.find_first_of("-_");
  if (cut != std::string_view::npos && cut > 0) {
    if (auto text = under(language.substr(0, cut))) return text;
  }
  if (auto text = under("en")) return text;
  for (const auto& [key, value] : texts) {
    if (auto text = non_blank(value)) return text;
  }
  return std::nullopt;
}

}  // namespace

const json::Untagged<LocalizedString>& json_codec(json::For<LocalizedString>) {
  static const json::Untagged<LocalizedString> alternatives{"LocalizedString"};
  return alternatives;
}

std::optional<std::string> localized_text(const LocalizedString& text, std::string_view language) {
  if (const auto* plain = std::get_if<std::string>(&text)) return non_blank(*plain);
  return from_map(std::get<1>(text), language);
}

}  // namespace tarvin::instance
