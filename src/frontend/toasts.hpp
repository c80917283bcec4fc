#pragma once

// Drawing of the toasts: one card per toast, stacked in a column that floats above the page in the
// window's top-right corner.

#include <QWidget>

#include "frontend/notifications.hpp"

namespace tarvin::frontend {

inline constexpr int kToastColumnWidth = 360;

// A card with the kind's title, the text and a Dismiss button "dismiss-notification-{id}" that
// removes the toast from `entries`.
QWidget* toast_card(const Notification& toast, NotificationEntries& entries, QWidget* parent);

// Follows `entries`, rebuilding its (at most five) cards on each change, and keeps itself 1 rem
// from the top and right edges of its parent.
class ToastColumn final : public QWidget {
 public:
  ToastColumn(NotificationEntries& entries, QWidget* parent);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void place();

  NotificationEntries& entries_;
};

}  // namespace tarvin::frontend
