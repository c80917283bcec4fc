/*
 * Looks up decoded characters in a table of packed offsets and lengths into one shared character
 * pool, and joins the pieces found.
 */
#include "utils/text/transliterate.hpp"

#include <cstdint>
#include <iterator>

#include "utils/text/utf8.hpp"

namespace tarvin::utils {

namespace detail {
extern const char kTransliterationPool[];
extern const std::uint32_t kTransliterationEntries[0xFFFF];
}  // namespace detail

std::string_view ascii_transliteration(char32_t code) noexcept {
  if (code >= std::size(detail::kTransliterationEntries)) return {};
  const std::uint32_t entry = detail::kTransliterationEntries[code];
  // The low 5 bits are the length, at most 31, and the rest the pool offset: 0x47 is offset 2,
  // length 7.
  return {detail::kTransliterationPool + (entry >> 5), entry & 0x1Fu};
}

std::string transliterate_to_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Step step = decode_utf8_step(text);
    out += ascii_transliteration(step.scalar);
    text.remove_prefix(step.length);
  }
  return out;
}

}  // namespace tarvin::utils
