#pragma once

// The instance page's Optional mods: one switch per optional mod set, locked while the instance
// is busy. A switch asks the backend and shows the state it publishes.

#include <QWidget>
#include <string>

#include "bridge/views.hpp"
#include "frontend/component/keyed_rows.hpp"
#include "frontend/context.hpp"

class QLabel;

namespace tarvin::frontend {

class ModsTab final : public QWidget {
 public:
  ModsTab(const LauncherContext& context, QWidget* parent);

  void show_view(const bridge::InstanceView& view);

 private:
  class Row;

  LauncherContext context_;
  QLabel* description_;
  component::SectionCard* card_;
  component::KeyedRows<Row> rows_;
  QLabel* lock_note_;
};

}  // namespace tarvin::frontend
