#pragma once

// Unicode case for searches: the full lower-case mapping (one character may become several),
// independent of any locale.
//
//   unicode_lower("LATEST.LOG")       // "latest.log"
//   unicode_lower("ТЕКУЩИЙ")          // "текущий"
//   unicode_lower("İ")                // "i̇" (i and a combining dot above)

#include <string>
#include <string_view>

namespace tarvin::utils {

// Ill-formed bytes become U+FFFD.
std::string unicode_lower(std::string_view text);

}  // namespace tarvin::utils
