/*
 * Splits the body at each "&" and each piece at its first "=", and only then decodes the name and
 * the value, so an encoded "%26" stays data. A repeated name keeps its last value.
 */
#include "support/form_fields.hpp"

#include "utils/text/text.hpp"

namespace tarvin::test {
namespace {

std::string decode(std::string_view part) {
  std::string out;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] == '+') {
      out += ' ';
      continue;
    }
    // Both digits must be present: "%4" at the end, like "%zz" anywhere, is kept as it stands.
    if (part[i] == '%' && i + 2 < part.size()) {
      const int high = utils::hex_digit_value(part[i + 1]);
      const int low = utils::hex_digit_value(part[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += part[i];
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> form_fields(std::string_view body) {
  std::map<std::string, std::string> fields;
  while (!body.empty()) {
    const std::size_t amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    const std::size_t eq = pair.find('=');
    fields[decode(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
  }
  return fields;
}

}  // namespace tarvin::test
