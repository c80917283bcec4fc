#pragma once

// A fixed ASCII spelling for each character of the Basic Multilingual Plane, chosen without
// regard to neighbours or language: "é" -> "e", "Ж" -> "Zh", "中" -> "Zhong ". The table is built
// from libtext-unidecode-perl's data by tools/gen_transliteration_table.py.

#include <string>
#include <string_view>

namespace tarvin::utils {

// The ASCII text of one code point: ASCII stays itself; unassigned code points give "[?]"; the
// surrogates, U+FFFF and everything above it give "".
std::string_view ascii_transliteration(char32_t code) noexcept;

// The texts of the text's characters in order; ill-formed UTF-8 counts as U+FFFD.
std::string transliterate_to_ascii(std::string_view text);

}  // namespace tarvin::utils
