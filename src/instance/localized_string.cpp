/*
 * Picks one text to show from a plain string or a per-language map, and supplies the JSON codec of
 * that type. Blank texts count as missing, so the search moves on to the next candidate. Language
 * keys are matched exactly, letter case included.
 */
#include "instance/localized_string.hpp"

#include <utility>

#include "utils/json/json.hpp"
#include "utils/text/text.hpp"

namespace tarvin::instance {
namespace {

namespace json = utils::json;

std::optional<std::string> non_blank(std::string_view text) {
  const std::string_view trimmed = utils::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// With {"en": "Sky", "ru": " "} and "ru-RU", the whole code is not found, the cut at index 2 gives
// "ru" whose text is blank, and "en" gives "Sky".
std::optional<std::string> from_map(const std::map<std::string, std::string>& texts,
                                    std::string_view language) {
  auto under = [&](std::string_view key) -> std::optional<std::string> {
    const auto found = texts.find(std::string(key));
    if (found == texts.end()) return std::nullopt;
    return non_blank(found->second);
  };
  if (auto text = under(language)) return text;
  const std::size_t cut = language.find_first_of("-_");
  // A separator at index 0 leaves no language part, so such a code goes straight on to "en".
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
