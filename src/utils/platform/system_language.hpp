#pragma once

// The user's preferred interface language as the system reports it.

#include <optional>
#include <string>

namespace tarvin::utils::platform {

// A tag such as "ru-RU" or "en_US.UTF-8"; nothing when the system names none. Windows: the
// user's default locale name. Elsewhere: the first non-empty of the first item of LANGUAGE,
// LC_ALL, LC_MESSAGES and LANG, where "C" and "POSIX" (with or without a codeset) name none.
std::optional<std::string> system_language_tag();

}  // namespace tarvin::utils::platform
