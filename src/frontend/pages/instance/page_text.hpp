#pragma once

// Small conversions the instance page's parts share.

#include <QColor>
#include <QPalette>
#include <QString>
#include <QWidget>
#include <string_view>

#include "utils/tr.hpp"

namespace tarvin::frontend::instance_page {

inline QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The text of the process's language now.
inline QString pick(utils::Tr text) { return qs(text.text()); }

inline void set_text_colour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

}  // namespace tarvin::frontend::instance_page
