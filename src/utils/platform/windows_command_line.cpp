/*
 * Escapes each argument on its own and joins the results with spaces into one command line.
 */
#include "utils/platform/windows_command_line.hpp"

namespace tarvin::utils::platform {

std::string quote_windows_argument(std::string_view argument) {
  // An empty argument must become a pair of quotes, or it would vanish from the line.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    // Held back until the next character shows whether they need doubling: one backslash before a
    // quote becomes 2 * 1 + 1 = 3, one before a letter stays 1.
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there each one is doubled and the quote escaped.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  // Undoubled, a trailing backslash would escape the closing quote.
  quoted.append(2 * backslashes, '\\');
  quoted.push_back('"');
  return quoted;
}

std::string windows_command_line(std::string_view program, std::span<const std::string> arguments) {
  std::string line = "\"";
  line.append(program);
  line.push_back('"');
  for (const std::string& argument : arguments) {
    line.push_back(' ');
    line.append(quote_windows_argument(argument));
  }
  return line;
}

}  // namespace tarvin::utils::platform
