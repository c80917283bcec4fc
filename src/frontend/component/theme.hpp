#pragma once

// The launcher's one look: a dark palette which custom-painted controls read, and the style
// rules of the few stock controls the launcher shows.

#include <QColor>
#include <QString>
#include <cstdint>

class QApplication;
class QWidget;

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

// Fusion style and the theme's palette for the whole application.
void apply_theme(QApplication& app, const Theme& theme);

// The theme last applied; the launcher's before any.
const Theme& current_theme();

// A colour as a style sheet writes it.
QString css(const QColor& colour);

// The rules of push buttons and line edits, for the sheet of a widget that is or holds one.
QString control_rules(const Theme& theme);
// Gives a push button or a line edit (and what it holds) the theme's control rules.
void style_control(QWidget* control);

enum class TextRole : std::uint8_t {
  Title,  // semi-bold
  Muted,  // the muted foreground
};
void set_text_role(QWidget* label, TextRole role);

}  // namespace tarvin::frontend::component
