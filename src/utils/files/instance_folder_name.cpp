#include "utils/files/instance_folder_name.hpp"

#include "utils/text/text.hpp"
#include "utils/text/transliterate.hpp"
#include "utils/text/utf8.hpp"

namespace tarvin::utils {

std::string instance_folder_base_name(std::string_view display_name) {
  const std::string ascii = transliterate_to_ascii(trim_white_space(display_name));
  std::string name;
  bool after_hyphen = false;
  for (const char c : ascii) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) {
      name += ascii_lower(c);
      after_hyphen = false;
    } else if (c == ' ' || c == '-' || c == '_' || c == '.') {
      if (!name.empty() && !after_hyphen) name += '-';
      after_hyphen = true;
    }
    // Anything else vanishes and leaves the flag as it was, so "a!-b" and "a-!-b" agree.
  }
  // Cut before the hyphens go, so that the cut leaves none at the end either.
  name.resize(utf8_prefix(name, kMaxInstanceFolderBaseBytes).size());
  while (!name.empty() && name.back() == '-') name.pop_back();
  if (name.empty()) return "instance";
  return name;
}

}  // namespace tarvin::utils
