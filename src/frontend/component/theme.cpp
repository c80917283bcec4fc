/*
 * Holds the one palette the interface draws with and hands it out in three forms: the Theme
 * itself, a QPalette for stock widgets and style sheet text for single controls. apply_theme()
 * stores the theme and sets the application's style and palette; custom painting reads the stored
 * one through current_theme(). Colours that style_control() and set_text_role() write into a
 * widget are those at the time of the call, and a later apply_theme() does not rewrite them.
 */
#include "frontend/component/theme.hpp"

#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

namespace tarvin::frontend::component {
namespace {

Theme default_dark_theme() {
  return Theme{
      .background = QColor("#0a0a0a"),
      .foreground = QColor("#fafafa"),
      .muted_foreground = QColor("#a3a3a3"),
      .border = QColor("#262626"),
      .tab_bar = QColor("#171717"),
      .popover = QColor("#0a0a0a"),
      .card = QColor("#0a0a0a"),
      .overlay = QColor::fromRgbF(0, 0, 0, 0.5f),
      .accent = QColor("#262626"),
      .blue = QColor("#3b82f6"),
      .green = QColor("#22c55e"),
      .yellow = QColor("#eab308"),
      .red = QColor("#ef4444"),
      .radius_px = 6,
      .radius_large_px = 8,
  };
}

// A function-local static is built at the first call, so whichever code asks first finds it
// initialised.
Theme& applied() {
  static Theme theme = launcher_theme();
  return theme;
}

}  // namespace

Theme launcher_theme() {
  Theme theme = default_dark_theme();
  theme.overlay = QColor::fromHslF(0, 0, 0, 0.55f);
  theme.popover = theme.tab_bar;
  return theme;
}

QString css(const QColor& colour) {
  // HexRgb leaves the alpha out, so a translucent colour takes the rgba form: the launcher's
  // overlay becomes rgba(0, 0, 0, 0.55).
  if (colour.alpha() == 255) return colour.name(QColor::HexRgb);
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(colour.red())
      .arg(colour.green())
      .arg(colour.blue())
      .arg(colour.alphaF(), 0, 'f', 2);
}

// The border colour doubles as the hover background, so a hovered button's border merges into its
// face.
QString control_rules(const Theme& t) {
  const QString radius = QString::number(t.radius_px) + "px";
  return QStringLiteral(
             "QPushButton { background: %1; border: 1px solid %2; border-radius: %3;"
             " padding: 4px 10px; }\n"
             "QPushButton:hover { background: %2; }\n"
             "QPushButton:disabled { color: %4; }\n"
             "QLineEdit { background: transparent; border: 1px solid %2; border-radius: %3;"
             " padding: 8px 8px; selection-background-color: %5; }\n"
             "QLineEdit:focus { border-color: %4; }\n")
      .arg(css(t.tab_bar), css(t.border), radius, css(t.muted_foreground), css(t.blue));
}

void style_control(QWidget* control) { control->setStyleSheet(control_rules(current_theme())); }

void set_text_role(QWidget* label, TextRole role) {
  switch (role) {
    case TextRole::Title: {
      QFont font = label->font();
      font.setWeight(QFont::DemiBold);
      label->setFont(font);
      break;
    }
    case TextRole::Muted: {
      // Muted changes only the palette and Title only the font, so one label can take both roles.
      QPalette palette = label->palette();
      palette.setColor(QPalette::All, QPalette::WindowText, current_theme().muted_foreground);
      label->setPalette(palette);
      break;
    }
  }
}

void apply_theme(QApplication& app, const Theme& theme) {
  // Stored before the style and palette change, so a widget that reacts to either by reading
  // current_theme() gets the new colours.
  applied() = theme;
  app.setStyle(QStyleFactory::create("Fusion"));
  QPalette palette;
  palette.setColor(QPalette::Window, theme.background);
  palette.setColor(QPalette::WindowText, theme.foreground);
  palette.setColor(QPalette::Base, theme.background);
  palette.setColor(QPalette::AlternateBase, theme.tab_bar);
  palette.setColor(QPalette::Text, theme.foreground);
  palette.setColor(QPalette::Button, theme.tab_bar);
  palette.setColor(QPalette::ButtonText, theme.foreground);
  palette.setColor(QPalette::ToolTipBase, theme.popover);
  palette.setColor(QPalette::ToolTipText, theme.foreground);
  palette.setColor(QPalette::Highlight, theme.blue);
  palette.setColor(QPalette::HighlightedText, theme.foreground);
  palette.setColor(QPalette::PlaceholderText, theme.muted_foreground);
  // The calls without a group set the colour for every group, so these Disabled entries must come
  // after them or be overwritten.
  palette.setColor(QPalette::Disabled, QPalette::Text, theme.muted_foreground);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, theme.muted_foreground);
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, theme.muted_foreground);
  // No style sheet for the whole application: with one, every widget is polished through it,
  // which made a library of a few hundred cards slow to open. The few widgets with rules carry
  // their own.
  app.setPalette(palette);
}

const Theme& current_theme() { return applied(); }

// QFontInfo gives a pixel size even for a font set in points, where QFont::pixelSize() returns -1.
int rem_of(const QWidget* widget) { return widget->fontInfo().pixelSize(); }

}  // namespace tarvin::frontend::component
