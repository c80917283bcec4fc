/*
 * Turns raw registry data into UTF-8 text and checks UTF-16 for unpaired surrogates, without
 * calling the system.
 */
#include "utils/platform/registry.hpp"

#include <algorithm>

#include "utils/platform/path_text.hpp"

namespace tarvin::utils::platform {

std::optional<std::string> registry_value_text(const RegistryValue& value) {
  if (value.type != kRegistryString && value.type != kRegistryExpandString &&
      value.type != kRegistryMultiString) {
    return std::nullopt;
  }
  std::u16string units;
  units.reserve(value.data.size() / 2);
  // Joins byte pairs low byte first, so 41 00 becomes 0x0041; an odd last byte is dropped.
  for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) {
    units.push_back(static_cast<char16_t>(std::to_integer<unsigned>(value.data[i]) |
                                          (std::to_integer<unsigned>(value.data[i + 1]) << 8)));
  }
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  // Comes after the trimming, so only separators are left: a, NUL, b, NUL, NUL becomes a, line
  // feed, b.
  if (value.type == kRegistryMultiString) std::ranges::replace(units, u'\0', u'\n');
  return utf16_to_utf8_lossy(units);
}

bool is_valid_utf16(std::u16string_view units) noexcept {
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
      // Steps over the low half, which the next round would otherwise reject as unpaired.
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace tarvin::utils::platform
