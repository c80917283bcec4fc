#include "utils/platform/system_language.hpp"

#include <cstdlib>
#include <string_view>

namespace tarvin::utils::platform {
namespace {

// The locale names that mean "no language chosen", whatever codeset follows them.
bool names_no_language(std::string_view value) {
  const std::string_view name = value.substr(0, value.find_first_of(".@"));
  return name == "C" || name == "POSIX";
}

std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view{} : std::string_view(value);
}

}  // namespace

std::optional<std::string> system_language_tag() {
  // LANGUAGE is a colon-separated priority list; only its first item is the user's first choice.
  const std::string_view language = environment("LANGUAGE");
  const std::string_view candidates[] = {
      language.substr(0, language.find(':')),
      environment("LC_ALL"),
      environment("LC_MESSAGES"),
      environment("LANG"),
  };
  for (const std::string_view candidate : candidates) {
    if (candidate.empty() || names_no_language(candidate)) continue;
    return std::string(candidate);
  }
  return std::nullopt;
}

}  // namespace tarvin::utils::platform
