/*
 * Lower-cases text with ICU after repairing ill-formed UTF-8; when ICU fails, the caller gets the
 * repaired text with its case unchanged.
 */
#include "utils/text/unicode_case.hpp"

#include <memory>

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include "utils/text/utf8.hpp"

namespace tarvin::utils {

std::string unicode_lower(std::string_view text) {
  std::string input;
  append_utf8_replacing_invalid(input, text);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no Turkish or Lithuanian special rules.
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) return input;
  // Lower-casing can lengthen the text, hence the 16 spare bytes.
  std::string out(input.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // ICU functions return at once when the status passed in is already a failure, so the overflow
    // must be cleared before the second attempt.
    status = U_ZERO_ERROR;
    const int32_t length =
        ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), input.data(),
                             static_cast<int32_t>(input.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow `length` is the full size needed.
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) return input;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return input;
}

}  // namespace tarvin::utils
