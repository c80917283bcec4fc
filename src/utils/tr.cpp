/*
 * Keeps the process-wide language flag and reduces language tags to "ru" or "en". Detection only
 * returns a code; it takes effect once a caller passes it to set_language_code, and until
 * something is set the flag is English.
 */
#include "utils/tr.hpp"

#include <atomic>

#include "utils/platform/system_language.hpp"

namespace tarvin::utils {
namespace {
// Relaxed order is enough because no other data is published through the flag; the atomic only
// makes concurrent reads and writes well defined.
std::atomic<Language> g_language{Language::English};
}

Language language_from_code(std::string_view code) noexcept {
  return code == "ru" ? Language::Russian : Language::English;
}

void set_language(Language language) noexcept {
  g_language.store(language, std::memory_order_relaxed);
}

Language current_language() noexcept { return g_language.load(std::memory_order_relaxed); }

void set_language_code(std::string_view code) noexcept { set_language(language_from_code(code)); }

namespace {

// These view string literals, so the codes returned stay valid after the caller's tag is gone.
constexpr std::string_view kRussian = "ru";
constexpr std::string_view kEnglish = "en";

std::string_view primary_subtag(std::string_view tag) noexcept {
  // Without a separator the position is npos, and substr then keeps the whole tag.
  return tag.substr(0, tag.find_first_of("-_"));
}

}  // namespace

std::string_view parse_language_tag(std::optional<std::string_view> configured,
                                    std::optional<std::string_view> system) noexcept {
  if (configured) {
    std::string_view primary = primary_subtag(*configured);
    if (primary.empty()) primary = *configured;
    return primary == kRussian ? kRussian : kEnglish;
  }
  if (system) return primary_subtag(*system) == kRussian ? kRussian : kEnglish;
  return kEnglish;
}

std::string_view detect_system_language() {
  const auto tag = platform::system_language_tag();
  if (!tag) return parse_language_tag(std::nullopt, std::nullopt);
  return parse_language_tag(std::nullopt, *tag);
}

}  // namespace tarvin::utils
