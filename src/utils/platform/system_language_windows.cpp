#include "utils/platform/system_language.hpp"

#include <windows.h>

namespace tarvin::utils::platform {

std::optional<std::string> system_language_tag() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  const int length = GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
  if (length <= 1) return std::nullopt;
  // Locale names are ASCII ("ru-RU"), so each UTF-16 unit maps to one byte.
  std::string tag;
  for (int i = 0; i + 1 < length; ++i) {
    if (name[i] > 0x7F) return std::nullopt;
    tag.push_back(static_cast<char>(name[i]));
  }
  return tag;
}

}  // namespace tarvin::utils::platform
