#pragma once

// The window's content: the update screen while an update status is held, the main view
// otherwise, and the toasts above either. Both pages are built once and kept, so the one not shown
// keeps its state.

#include <QWidget>

#include "frontend/context.hpp"

class QStackedLayout;

namespace tarvin::frontend {

class ToastColumn;
class UpdatePage;

// The main view's host. The main view fills the host and takes the focus when the host is shown;
// a view given later replaces it. Keys the main view does not take (escape, ctrl-, and ctrl-r it
// ignore()s) go on to the host and the window.
class LauncherUI final : public QWidget {
  Q_OBJECT

 public:
  explicit LauncherUI(QWidget* parent = nullptr);

  void set_main_view(QWidget* view);
  QWidget* main_view() const noexcept { return main_view_; }

 signals:
  // ctrl-k, anywhere in the window while the main view is shown.
  void palette_requested();

 private:
  friend class LauncherRoot;
  QWidget* main_view_ = nullptr;
};

class LauncherRoot final : public QWidget {
 public:
  LauncherRoot(const LauncherContext& context, QWidget* parent = nullptr);

  LauncherUI& launcher_ui() const noexcept { return *launcher_ui_; }
  UpdatePage& update_page() const noexcept { return *update_page_; }
  bool showing_update_page() const;
  // Passes ctrl-k on to the main view when it is shown.
  void request_palette();

 private:
  void choose_page();

  UpdateEntries* update_;
  QStackedLayout* pages_;
  LauncherUI* launcher_ui_;
  UpdatePage* update_page_;
  ToastColumn* toasts_;
};

}  // namespace tarvin::frontend
