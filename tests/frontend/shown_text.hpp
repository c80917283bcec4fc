#pragma once

// What a menu entry or a push button shows of its text. Qt reads "&x" as the mark of the
// shortcut key x (drawn underlined, the "&" not at all) and "&&" as one "&".

#include <QKeySequence>
#include <QString>

namespace tarvin::frontend::testing {

inline QString shown_text(const QString& text) {
  QString shown;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != QLatin1Char('&')) {
      shown += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
      shown += QLatin1Char('&');
      ++i;
    }
  }
  return shown;
}

// Whether the text gives its owner a shortcut key.
inline bool marks_a_shortcut(const QString& text) {
  return !QKeySequence::mnemonic(text).isEmpty();
}

}  // namespace tarvin::frontend::testing
