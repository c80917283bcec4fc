#pragma once

// The one QApplication of the frontend tests, and where their screenshots go.

#include <QApplication>
#include <QDir>
#include <QString>
#include <QWidget>

namespace tarvin::frontend::testing {

inline QApplication& qt_app() {
  static char name[] = "frontend_tests";
#ifdef TARVIN_TEST_QT_PLATFORM
  // Wine passes no QT_* variable on to a program, so the platform is named on the command line.
  static char option[] = "-platform";
  static char platform[] = TARVIN_TEST_QT_PLATFORM;
  static int argc = 3;
  static char* argv[] = {name, option, platform, nullptr};
#else
  static int argc = 1;
  static char* argv[] = {name, nullptr};
#endif
  static QApplication* instance = new QApplication(argc, argv);
  return *instance;
}

// build/<preset>/screenshots/<name>.png, beside the tests' binary directory.
inline QString save_screenshot(QWidget& widget, const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + "/../screenshots";
  QDir().mkpath(dir);
  const QString path = dir + "/" + name + ".png";
  widget.grab().save(path);
  return path;
}

}  // namespace tarvin::frontend::testing
