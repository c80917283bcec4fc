#pragma once

// The instances the backend last published, in its order.

#include <QObject>
#include <string_view>
#include <vector>

#include "bridge/views.hpp"

namespace tarvin::frontend {

class InstanceEntries final : public QObject {
  Q_OBJECT

 public:
  explicit InstanceEntries(QObject* parent = nullptr);

  const std::vector<bridge::InstanceView>& instances() const noexcept { return instances_; }

  // Copies every view of the published list.
  void replace(const bridge::InstanceViews& instances);
  // Gives the first view with `handle` the newest stages of its job when it is installing or
  // launching; otherwise drops them. Returns whether a view changed.
  bool set_tasks(std::string_view handle, bridge::TaskStages tasks);

 signals:
  void changed();

 private:
  std::vector<bridge::InstanceView> instances_;
};

}  // namespace tarvin::frontend
