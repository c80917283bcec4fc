/*
 * Turns binding text into a QKeySequence. The text is cut at blanks into strokes; parse_one()
 * peels the modifiers off the front of a stroke, and key_of() maps what is left to a Qt key. A
 * failure at any step becomes one error that carries the whole text. Names match exactly, in lower
 * case.
 */
#include "frontend/keystroke.hpp"

#include <QtGlobal>
#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "utils/text/text.hpp"

namespace tarvin::frontend {
namespace {

struct Named {
  std::string_view name;
  Qt::Key key;
};

constexpr std::array kNamedKeys{
    Named{"escape", Qt::Key_Escape},
    Named{"enter", Qt::Key_Return},
    Named{"tab", Qt::Key_Tab},
    Named{"space", Qt::Key_Space},
    Named{"backspace", Qt::Key_Backspace},
    Named{"delete", Qt::Key_Delete},
    Named{"insert", Qt::Key_Insert},
    Named{"home", Qt::Key_Home},
    Named{"end", Qt::Key_End},
    Named{"pageup", Qt::Key_PageUp},
    Named{"pagedown", Qt::Key_PageDown},
    Named{"up", Qt::Key_Up},
    Named{"down", Qt::Key_Down},
    Named{"left", Qt::Key_Left},
    Named{"right", Qt::Key_Right},
};

std::optional<Qt::Key> key_of(std::string_view name) {
  for (const Named& named : kNamedKeys) {
    if (named.name == name) return named.key;
  }
  // Function keys f1 to f24: "f12" gives 12 and so Key_F1 + 11. "f0", "f05" and "f25" are refused,
  // while a lone "f" is too short for this branch and is read as the letter.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int number = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    if (number >= 1 && number <= 24 && name[1] != '0') {
      return static_cast<Qt::Key>(Qt::Key_F1 + number - 1);
    }
    return std::nullopt;
  }
  if (name.size() != 1) return std::nullopt;
  const char c = name[0];
  // Qt numbers letter keys by their upper-case codes. Upper-case input is refused below, so Shift
  // has to be written out, as in "shift-a".
  if (c >= 'a' && c <= 'z') return static_cast<Qt::Key>(Qt::Key_A + (c - 'a'));
  // Printable ASCII keys share their code with Qt's key numbers.
  if (c > ' ' && c < 0x7f && !(c >= 'A' && c <= 'Z')) return static_cast<Qt::Key>(c);
  return std::nullopt;
}

std::optional<Qt::KeyboardModifier> modifier_of(std::string_view name) {
  if (name == "ctrl") return Qt::ControlModifier;
  if (name == "alt") return Qt::AltModifier;
  if (name == "shift") return Qt::ShiftModifier;
  if (name == "cmd" || name == "super" || name == "win") return Qt::MetaModifier;
  return std::nullopt;
}

std::optional<QKeyCombination> parse_one(std::string_view stroke) {
  Qt::KeyboardModifiers modifiers;
  while (true) {
    const std::size_t dash = stroke.find('-');
    // A trailing "-" after a modifier is the minus key itself ("ctrl--").
    if (dash == std::string_view::npos || dash + 1 == stroke.size()) break;
    // An empty modifier, as in "-a".
    if (dash == 0) return std::nullopt;
    const auto modifier = modifier_of(stroke.substr(0, dash));
    // A repeated modifier is refused, also under another name: "cmd-super-a" names Meta twice.
    if (!modifier || modifiers.testFlag(*modifier)) return std::nullopt;
    modifiers |= *modifier;
    stroke.remove_prefix(dash + 1);
  }
  const auto key = key_of(stroke);
  if (!key) return std::nullopt;
  return QKeyCombination(modifiers, *key);
}

}  // namespace

std::string KeystrokeError::message() const {
  return fmt::format("\"{}\" is not a valid keystroke", text);
}

std::expected<QKeySequence, KeystrokeError> parse_keystroke(std::string_view text) {
  // A QKeySequence holds at most four strokes; slots left at zero count as unused.
  std::array<int, 4> strokes{};
  std::size_t count = 0;
  for (std::string_view part : utils::split(text, ' ')) {
    // An empty part comes from a doubled, leading or trailing blank. The count check refuses a
    // fifth stroke before it could be written past the array.
    if (part.empty() || count == strokes.size()) {
      return std::unexpected(KeystrokeError{std::string(text)});
    }
    const auto stroke = parse_one(part);
    if (!stroke) return std::unexpected(KeystrokeError{std::string(text)});
    strokes[count++] = stroke->toCombined();
  }
  if (count == 0) return std::unexpected(KeystrokeError{std::string(text)});
  return QKeySequence(strokes[0], strokes[1], strokes[2], strokes[3]);
}

QKeySequence keystroke(std::string_view text) {
  auto parsed = parse_keystroke(text);
  if (!parsed) qFatal("%s", parsed.error().message().c_str());
  return *std::move(parsed);
}

}  // namespace tarvin::frontend
