#pragma once

// The launcher's one look: a dark palette which custom-painted controls read, the spacing scale
// and column widths every page is laid out with, and the style rules of the few stock controls
// the launcher shows.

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

  // Lengths, the same in every palette.
  // The window's rem; the spacing scale below counts in parts of it.
  static constexpr int rem_px = 16;
  // Borders are drawn inside a widget's edge, so what it holds starts this far in.
  static constexpr int border_px = 1;
  // A page of the manage group (settings, accounts, backends), its padding included.
  static constexpr int page_column_max_width = 720;
  // The column of an instance tab, inside the page's padding.
  static constexpr int instance_column_max_width = 760;
  static constexpr int titled_panel_width = 440;
};

// The spacing scale every margin, gap and padding is taken from: a step is a number of eighths
// of the rem, named by its size in rem. The px figure is its size at the launcher's rem.
enum class Space : std::uint8_t {
  Eighth = 1,          // 2 px
  Quarter = 2,         // 4 px
  ThreeEighths = 3,    // 6 px
  Half = 4,            // 8 px
  FiveEighths = 5,     // 10 px
  ThreeQuarters = 6,   // 12 px
  One = 8,             // 16 px
  OneAndQuarter = 10,  // 20 px
  OneAndHalf = 12,     // 24 px
  Two = 16,            // 32 px
};

// A step in pixels at `rem`: the launcher's, or the pixel size of the font a control follows.
// Rounds down, as the lengths always have.
constexpr int px(Space step, int rem = Theme::rem_px) { return static_cast<int>(step) * rem / 8; }

// The rem of a control that follows its font: the font's pixel size.
int rem_of(const QWidget* widget);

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
