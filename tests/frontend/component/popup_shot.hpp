#pragma once

// Screenshots of a window with an open popup: offscreen, a popup is a window of its own, so
// the window's grab is painted over with the popup's grab where the popup stands.

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QWidget>

namespace tarvin::frontend::testing {

inline QImage grab_with_popup(QWidget& window, QWidget& popup) {
  QImage shot = window.grab().toImage();
  if (popup.isVisible()) {
    QPainter painter(&shot);
    painter.drawPixmap(window.mapFromGlobal(popup.mapToGlobal(QPoint(0, 0))), popup.grab());
  }
  return shot;
}

// Where save_screenshot puts `name`.
inline QString screenshot_path(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + "/../screenshots";
  QDir().mkpath(dir);
  return dir + "/" + name + ".png";
}

}  // namespace tarvin::frontend::testing
