#pragma once

// User-visible texts exist in Russian and English side by side; the language is chosen when a
// message is made, from one process-wide flag.

#include <string>
#include <string_view>

namespace tarvin::utils {

enum class Language { English, Russian };

// "ru" gives Russian, anything else English.
Language language_from_code(std::string_view code) noexcept;

void set_language(Language language) noexcept;
Language current_language() noexcept;

struct Tr {
  std::string_view ru;
  std::string_view en;

  std::string_view text() const noexcept {
    return current_language() == Language::Russian ? ru : en;
  }
  std::string str() const { return std::string(text()); }
};

}  // namespace tarvin::utils
