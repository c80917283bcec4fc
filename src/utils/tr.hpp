#pragma once

// User-visible texts exist in Russian and English side by side; the language is chosen when a
// message is made, from one process-wide flag.

#include <optional>
#include <string>
#include <string_view>

namespace tarvin::utils {

enum class Language { English, Russian };

// "ru" gives Russian, anything else English.
Language language_from_code(std::string_view code) noexcept;

void set_language(Language language) noexcept;
Language current_language() noexcept;
// Exactly "ru" sets Russian; anything else ("en", "", "RU", "ru-RU") sets English.
void set_language_code(std::string_view code) noexcept;

// "ru" or "en" for a language setting and the system's tag. A configured tag alone decides:
// its primary subtag (up to the first "-" or "_"; the whole tag when that is empty) must be
// exactly "ru". Without one, the system tag's primary subtag decides the same way, an empty one
// giving "en". Neither: "en". Case matters: "RU" is English.
std::string_view parse_language_tag(std::optional<std::string_view> configured,
                                    std::optional<std::string_view> system) noexcept;

// "ru" or "en" for the user's first preferred interface language as the system reports it.
std::string_view detect_system_language();

struct Tr {
  std::string_view ru;
  std::string_view en;

  std::string_view text() const noexcept {
    return current_language() == Language::Russian ? ru : en;
  }
  std::string str() const { return std::string(text()); }
};

}  // namespace tarvin::utils
