#include "frontend/main_window.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include "frontend/component/icons.hpp"
#include "utils/log.hpp"

namespace tarvin::frontend {

MainWindow::MainWindow() {
  setWindowTitle(
      QString::fromUtf8(kWindowTitle.data(), static_cast<qsizetype>(kWindowTitle.size())));
  setMinimumSize(720, 420);
  resize(1180, 760);

  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->addStretch();
  auto* row = new QHBoxLayout();
  row->addStretch();
  auto* logo = new QLabel(central);
  logo->setObjectName("launcher-logo");
  logo->setPixmap(component::icon("icons/box.svg").pixmap(48, 48));
  row->addWidget(logo);
  auto* title = new QLabel(windowTitle(), central);
  title->setObjectName("launcher-title");
  QFont font = title->font();
  font.setPointSizeF(font.pointSizeF() * 1.6);
  font.setWeight(QFont::DemiBold);
  title->setFont(font);
  row->addWidget(title);
  row->addStretch();
  column->addLayout(row);
  column->addStretch();
  setCentralWidget(central);
}

bool MainWindow::event(QEvent* event) {
  bool handled = QMainWindow::event(event);
  // The first paint is when the window is really on screen.
  if (event->type() == QEvent::Paint && !shown_logged_) {
    shown_logged_ = true;
    utils::log::debug(kFrontendLogTarget, "Main window shown");
  }
  return handled;
}

}  // namespace tarvin::frontend
