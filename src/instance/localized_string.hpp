#pragma once

// Names a backend publishes per language: a plain text, or a text per language code.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "utils/json/json_fwd.hpp"

namespace tarvin::instance {

// A plain text, or a map from language code ("en", "ru") to text ordered by key bytes.
struct LocalizedString : std::variant<std::string, std::map<std::string, std::string>> {
  using variant::variant;
};

// Read from a JSON string or from an object whose every value is a string (a later duplicate key
// replaces the earlier one); anything else is "data did not match any variant of untagged enum
// LocalizedString". Written back in the same form, a map in ascending key order.
const utils::json::Untagged<LocalizedString>& json_codec(utils::json::For<LocalizedString>);

// The text to show for `language` ("ru", "en", "ru-RU"), trimmed of Unicode white space: the whole
// code, then the part before its first "-" or "_", then "en", then every value in key order; the
// first candidate that is not blank wins. Nothing when all are blank.
std::optional<std::string> localized_text(const LocalizedString& text, std::string_view language);

}  // namespace tarvin::instance
