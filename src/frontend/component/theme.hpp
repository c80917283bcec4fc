#pragma once

// The launcher's one look: a dark palette from which the style sheet is generated and which
// custom-painted controls read.

#include <QColor>
#include <QString>

class QApplication;

namespace tarvin::frontend::component {

struct Theme {
  QColor background;
  QColor foreground;
  QColor muted_foreground;
  QColor border;
  QColor tab_bar;
  QColor popover;
  QColor card;     // section cards and instance cards
  QColor overlay;  // the veil behind modal dialogs
  QColor accent;
  QColor blue;
  QColor green;
  QColor yellow;
  QColor red;
  int radius_px = 0;
  int radius_large_px = 0;  // cards and modal panels
};

// The built-in dark theme with the launcher's two changes: the overlay is black at 55 %, and
// popovers (toasts too) take the tab bar's colour.
Theme launcher_theme();

QString style_sheet(const Theme& theme);

// Fusion style, the theme's palette and its style sheet for the whole application.
void apply_theme(QApplication& app, const Theme& theme);

// The theme last applied; the launcher's before any.
const Theme& current_theme();

}  // namespace tarvin::frontend::component
