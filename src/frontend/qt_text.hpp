#pragma once

// Text from the backend and the rules is UTF-8; Qt wants it as a QString.

#include <QString>
#include <string_view>

namespace tarvin::frontend {

inline QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace tarvin::frontend
