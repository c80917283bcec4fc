#include "frontend/component/theme.hpp"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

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

Theme& applied() {
  static Theme theme = launcher_theme();
  return theme;
}

QString css(const QColor& colour) {
  if (colour.alpha() == 255) return colour.name(QColor::HexRgb);
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(colour.red())
      .arg(colour.green())
      .arg(colour.blue())
      .arg(colour.alphaF(), 0, 'f', 2);
}

}  // namespace

Theme launcher_theme() {
  Theme theme = default_dark_theme();
  theme.overlay = QColor::fromHslF(0, 0, 0, 0.55f);
  theme.popover = theme.tab_bar;
  return theme;
}

QString style_sheet(const Theme& t) {
  const QString radius = QString::number(t.radius_px) + "px";
  return QStringLiteral(
             "QMainWindow, QWidget#launcher-root { background: %2; color: %1; }\n"
             "QWidget[role=\"toast\"] { background: %3; border-radius: %4; }\n"
             "QWidget[role=\"toast\"][variant=\"info\"] { border: 1px solid %5; }\n"
             "QWidget[role=\"toast\"][variant=\"success\"] { border: 1px solid %6; }\n"
             "QWidget[role=\"toast\"][variant=\"warning\"] { border: 1px solid %7; }\n"
             "QWidget[role=\"toast\"][variant=\"error\"] { border: 1px solid %8; }\n"
             "QLabel[role=\"title\"] { font-weight: 600; }\n"
             "QLabel[role=\"muted\"] { color: %9; }\n"
             "QPushButton { background: %10; border: 1px solid %11; border-radius: %4;"
             " padding: 4px 10px; }\n"
             "QPushButton:hover { background: %11; }\n"
             "QPushButton:disabled { color: %9; }\n"
             "QLineEdit { background: transparent; border: 1px solid %11; border-radius: %4;"
             " padding: 8px 8px; selection-background-color: %5; }\n"
             "QLineEdit:focus { border-color: %9; }\n")
      .arg(css(t.foreground), css(t.background), css(t.popover), radius, css(t.blue), css(t.green),
           css(t.yellow), css(t.red), css(t.muted_foreground))
      .arg(css(t.tab_bar), css(t.border));
}

void apply_theme(QApplication& app, const Theme& theme) {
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
  palette.setColor(QPalette::Disabled, QPalette::Text, theme.muted_foreground);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, theme.muted_foreground);
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, theme.muted_foreground);
  app.setPalette(palette);
  app.setStyleSheet(style_sheet(theme));
}

const Theme& current_theme() { return applied(); }

}  // namespace tarvin::frontend::component
