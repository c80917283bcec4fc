/*
 * Checks the text form of key bindings: parse_keystroke returns a key sequence or an error that
 * quotes the input, and keystroke ends the process on bad text.
 */
#include "frontend/keystroke.hpp"

#include <gtest/gtest.h>

namespace tarvin::frontend {
namespace {

// Hyphens join modifiers to the key, yet the key may itself be a hyphen: "ctrl--" is Ctrl and
// minus. A blank separates the strokes of a sequence.
TEST(FrontendKeystroke, ParsesModifiersAndKeys) {
  struct Row {
    const char* text;
    QKeySequence expected;
  };
  const Row rows[] = {
      {"alt-f4", QKeySequence(Qt::AltModifier | Qt::Key_F4)},
      {"escape", QKeySequence(Qt::Key_Escape)},
      {"ctrl-k", QKeySequence(Qt::ControlModifier | Qt::Key_K)},
      {"ctrl-,", QKeySequence(Qt::ControlModifier | Qt::Key_Comma)},
      {"ctrl-r", QKeySequence(Qt::ControlModifier | Qt::Key_R)},
      {"ctrl-shift-f12", QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_F12)},
      {"ctrl--", QKeySequence(Qt::ControlModifier | Qt::Key_Minus)},
      {"-", QKeySequence(Qt::Key_Minus)},
      {"ctrl-k ctrl-s",
       QKeySequence(Qt::ControlModifier | Qt::Key_K, Qt::ControlModifier | Qt::Key_S)},
  };
  for (const Row& row : rows) {
    const auto parsed = parse_keystroke(row.text);
    ASSERT_TRUE(parsed.has_value()) << row.text;
    // Comparing the texts first makes a mismatch readable in the failure output.
    EXPECT_EQ(parsed->toString().toStdString(), row.expected.toString().toStdString()) << row.text;
    EXPECT_EQ(*parsed, row.expected) << row.text;
  }
}

// Keys are lower case, function keys run from f1 to f24 without leading zeros, and a single blank
// separates strokes. "a b c d e" has five, while a QKeySequence holds at most four.
TEST(FrontendKeystroke, RefusesWhatIsNotAKeystroke) {
  for (const char* text : {"", " ", "ctrl-", "-k", "ctrl-ctrl-k", "hyper-k", "ctrl-K", "f0", "f25",
                           "f01", "escap", "ctrl-k  ctrl-s", "a b c d e", "ctrl-é"}) {
    const auto parsed = parse_keystroke(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error().message(), std::string("\"") + text + "\" is not a valid keystroke");
  }
}

TEST(FrontendKeystrokeDeathTest, ABadBindingStopsTheProcess) {
  EXPECT_DEATH(keystroke("ctrl-nothing"), "valid keystroke");
}

}  // namespace
}  // namespace tarvin::frontend
