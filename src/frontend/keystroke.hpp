#pragma once

// Key bindings written as text: blank-separated keystrokes, each zero or more modifiers and a key
// joined by "-" ("alt-f4", "ctrl-,", "ctrl-k ctrl-s").

#include <QKeySequence>
#include <expected>
#include <string>
#include <string_view>

namespace tarvin::frontend {

struct KeystrokeError {
  std::string text;
  // "\"{text}\" is not a valid keystroke"
  std::string message() const;
};

std::expected<QKeySequence, KeystrokeError> parse_keystroke(std::string_view text);

// For the launcher's own bindings: a text that does not parse is a programming error and stops
// the process with the parse error.
QKeySequence keystroke(std::string_view text);

}  // namespace tarvin::frontend
