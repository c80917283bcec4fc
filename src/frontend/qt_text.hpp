#pragma once

// Text from the backend and the rules is UTF-8, and texts exist in two languages; Qt wants one
// QString.

#include <QString>
#include <string_view>

#include "utils/tr.hpp"

namespace tarvin::frontend {

inline QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The text in the process's language now.
inline QString pick(utils::Tr text) { return qs(text.text()); }

// A menu entry or push button reads a single "&" as the mark of its shortcut key: "Java & memory"
// would show as "Java _memory" and a user named "Tom&Jerry" as "TomJerry". Every text that becomes
// one goes through here, so it shows as written and grabs no key.
inline QString escape_mnemonics(QString text) {
  text.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return text;
}

}  // namespace tarvin::frontend
