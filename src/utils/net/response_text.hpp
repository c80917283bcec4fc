#pragma once

// A response body as text, in the charset its Content-Type names:
//
//   std::string text = http::response_text(*response);   // UTF-8, without a byte-order mark

#include <optional>
#include <string>
#include <string_view>

#include "utils/net/http.hpp"

namespace tarvin::utils::http {

// The charset parameter of a Content-Type value, unquoted; nothing when it names none.
std::optional<std::string> content_type_charset(std::string_view content_type);

// The body converted to UTF-8 from the charset its Content-Type names (taken as UTF-8 when it
// names none or one that is unknown), without a leading byte-order mark.
std::string response_text(const Response& response);

}  // namespace tarvin::utils::http
