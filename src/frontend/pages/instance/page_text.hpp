/*
 * Recolours one widget's text through its palette and makes the shared text helpers usable under
 * the page's own namespace.
 */
#pragma once

// Small conversions the instance page's parts share.

#include <QColor>
#include <QPalette>
#include <QString>
#include <QWidget>
#include <string_view>

#include "frontend/qt_text.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend::instance_page {

using frontend::pick;
using frontend::qs;

inline void set_text_colour(QWidget* widget, const QColor& colour) {
  // Starting from the widget's own palette keeps its other colour roles.
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

}  // namespace tarvin::frontend::instance_page
