#pragma once

// How diagnostic forms show token texts: never their content.

#include <optional>
#include <string>
#include <string_view>

namespace tarvin::auth::detail {

// "<redacted>", or "" for an empty text (nothing to hide, and its absence is worth seeing).
std::string redacted(std::string_view secret);
// None, or Some(…) around the redacted text.
std::string redacted_optional(const std::optional<std::string>& secret);

}  // namespace tarvin::auth::detail
