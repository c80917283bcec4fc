#include "frontend/main_window.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QShortcut>
#include <QString>
#include <QTimer>

#include "frontend/keystroke.hpp"
#include "frontend/launcher_view.hpp"
#include "frontend/pages/instances/card.hpp"
#include "frontend/pages/library/library_page.hpp"
#include "frontend/root.hpp"
#include "frontend/window_size.hpp"
#include "utils/log.hpp"

namespace tarvin::frontend {

MainWindow::MainWindow(const LauncherContext& context) {
  setWindowTitle(
      QString::fromUtf8(kWindowTitle.data(), static_cast<qsizetype>(kWindowTitle.size())));
  const std::optional<PrimaryDisplay> display = primary_display();
  const SizeF minimum = minimum_window_size(display);
  setMinimumSize(static_cast<int>(minimum.width), static_cast<int>(minimum.height));
  setGeometry(to_qt_rect(initial_window_bounds(display)));
  root_ = new LauncherRoot(context, this);
  setCentralWidget(root_);
  install_main_view(*root_, context);

  // Window-wide keys; escape, ctrl-, and ctrl-r belong to the main view and reach it as key
  // presses while the focus is inside it.
  quit_keys_ = keystroke("alt-f4");
  palette_keys_ = keystroke("ctrl-k");
  auto* quit = new QShortcut(quit_keys_, this);
  quit->setContext(Qt::WindowShortcut);
  connect(quit, &QShortcut::activated, this, [] { QCoreApplication::quit(); });
  auto* palette = new QShortcut(palette_keys_, this);
  palette->setContext(Qt::WindowShortcut);
  connect(palette, &QShortcut::activated, root_, &LauncherRoot::request_palette);
  // A text input would claim ctrl-k (delete to the end of the line) before the shortcut.
  QCoreApplication::instance()->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // The first paint of anything in the window is when it is really on screen; the pages cover
  // the window's own surface, so it rarely paints itself.
  if (event->type() == QEvent::Paint && !shown_logged_ && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == this) {
    shown_logged_ = true;
    utils::log::debug(kFrontendLogTarget, "Main window shown");
  }
  // The first card painted: the library lists its instances once this paint pass is over.
  if (event->type() == QEvent::Paint && !library_logged_ &&
      dynamic_cast<InstanceCard*>(watched) != nullptr &&
      static_cast<QWidget*>(watched)->window() == this) {
    library_logged_ = true;
    QTimer::singleShot(0, this, [this] {
      // What the library lists, not the cards made: it makes only those in sight.
      std::size_t cards = 0;
      for (const QWidget* named : findChildren<QWidget*>("library")) {
        if (const auto* library = dynamic_cast<const LibraryPage*>(named)) {
          cards += library->card_count();
        }
      }
      utils::log::debug(kFrontendLogTarget, "Library shown with {} instances", cards);
    });
  }
  if (event->type() == QEvent::ShortcutOverride && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == this) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const QKeySequence pressed(key->keyCombination());
    // Left unaccepted, the key goes to the window's shortcuts.
    if (pressed == quit_keys_ || pressed == palette_keys_) return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::event(QEvent* event) {
  if (event->type() == QEvent::Paint && !shown_logged_) {
    shown_logged_ = true;
    utils::log::debug(kFrontendLogTarget, "Main window shown");
  }
  return QMainWindow::event(event);
}

}  // namespace tarvin::frontend
