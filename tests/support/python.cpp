/*
 * Quotes text for a POSIX shell: it's becomes 'it'\''s', closing and reopening the quotes around
 * an escaped one.
 */
#include "support/python.hpp"

namespace tarvin::test::detail {

std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace tarvin::test::detail
