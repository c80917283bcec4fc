#pragma once

// Dialogs as overlays inside the window, never nested event loops: each dialog veils the whole
// window in the theme's overlay colour, takes every mouse and key event meant for what lies
// beneath, and shows its content centred on the veil. Dialogs stack; the newest is on top.

#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

namespace tarvin::frontend::component {

struct DialogOptions {
  // Escape, and a left press on the veil outside the content, close the dialog.
  bool dismiss_on_escape = true;
  bool dismiss_on_outside_press = true;
  // The content's distance from the top of the window; none centres it vertically.
  std::optional<int> top_offset_px{};
  // Draws the kit's panel (popover background, border, rounded corners, padding) around the
  // content; off for content that draws its own panel.
  bool framed = true;
};

// One open dialog: the veil ("dialog-overlay") holding the content (inside "dialog-panel" when
// framed). It is deleted, with its content, soon after it closes; hold it in a QPointer.
class Dialog final : public QWidget {
  Q_OBJECT

 public:
  QWidget* content() const noexcept { return content_; }
  const DialogOptions& options() const noexcept { return options_; }
  // Closed but not yet deleted.
  bool closing() const noexcept { return closing_; }
  // Closes the dialog: hides it, gives the focus back, emits closed() once. Safe to call again.
  void dismiss();

 signals:
  void closed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  friend class DialogLayer;
  Dialog(QWidget* content, DialogOptions options, QWidget* layer);

  QWidget* content_;
  QWidget* panel_;
  DialogOptions options_;
  QPointer<QWidget> focus_before_;
  bool closing_ = false;
};

// The window's dialog layer: a child of the top-level window above all its other children,
// hidden while no dialog is open, so that the window stays usable then.
class DialogLayer final : public QWidget {
  Q_OBJECT

 public:
  // The layer of the window that holds `widget`, made on first use.
  static DialogLayer& of(QWidget* widget);

  // Opens `content` (taken over) on top of every other dialog and moves the focus into it.
  Dialog* open(QWidget* content, DialogOptions options = {});

  // The newest dialog that is open and not closing, or null.
  Dialog* topmost() const;
  // Whether any dialog is open and not closing.
  bool any_open() const { return topmost() != nullptr; }
  // The dialogs open and not closing, oldest first.
  std::vector<Dialog*> open_dialogs() const;

  // Closes the topmost dialog; false when none was open.
  bool close_topmost();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class Dialog;
  explicit DialogLayer(QWidget* window);
  void dialog_closed(Dialog* dialog);
  void keep_focus_inside(QWidget* now);

  std::vector<QPointer<Dialog>> dialogs_;
};

}  // namespace tarvin::frontend::component
