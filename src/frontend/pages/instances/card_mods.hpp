#pragma once

// The optional-mods popover of a card: a small pop-up frame with one switch per optional mod set.
// It reads the instance from the live list each time that list changes while it is open, so the
// switches follow what the backend last published; a switch only asks for its new state.

#include <QFrame>
#include <functional>
#include <string>
#include <vector>

#include "bridge/ui_command.hpp"

class QLabel;
class QVBoxLayout;

namespace tarvin::frontend::component {
class ElidedLabel;
class Switch;
}  // namespace tarvin::frontend::component

namespace tarvin::frontend {

class InstanceEntries;

class ModsPopover final : public QFrame {
 public:
  static constexpr int kWidth = 260;

  // `parent` owns it; it shows as its own pop-up window.
  ModsPopover(const InstanceEntries& instances, std::function<void(bridge::UiCommand)> send,
              QWidget* parent);

  // The instance it shows; its objectName becomes "mods-{handle}".
  void set_handle(const std::string& handle);
  // Reads the instance again and updates the rows in place.
  void refresh();
  // Shows the popover with its top-left corner at `global`.
  void popup_at(const QPoint& global);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  struct Row {
    std::string set_id;
    QWidget* row = nullptr;
    component::ElidedLabel* name = nullptr;
    component::Switch* toggle = nullptr;
  };

  Row make_row(const std::string& set_id);

  const InstanceEntries& instances_;
  std::function<void(bridge::UiCommand)> send_;
  std::string handle_;
  QVBoxLayout* column_;
  QLabel* title_;
  QVBoxLayout* rows_box_;
  QLabel* note_;
  std::vector<Row> rows_;
};

}  // namespace tarvin::frontend
