#pragma once

// Applies the launcher's theme to the test application for one test and puts back the style,
// palette and style sheet that were there, so later tests see the application as they found it.

#include <QApplication>
#include <QPalette>
#include <QString>
#include <QStyle>

#include "frontend/component/theme.hpp"
#include "frontend/qt_app.hpp"

namespace tarvin::frontend::testing {

class AppliedTheme {
 public:
  AppliedTheme()
      : palette_(QApplication::palette()),
        style_sheet_(qt_app().styleSheet()),
        style_(QApplication::style()->name()) {
    component::apply_theme(qt_app(), component::launcher_theme());
  }
  ~AppliedTheme() {
    qt_app().setStyleSheet(style_sheet_);
    QApplication::setStyle(style_);
    QApplication::setPalette(palette_);
  }
  AppliedTheme(const AppliedTheme&) = delete;
  AppliedTheme& operator=(const AppliedTheme&) = delete;

 private:
  QPalette palette_;
  QString style_sheet_;
  QString style_;
};

}  // namespace tarvin::frontend::testing
