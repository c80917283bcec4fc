/*
 * Keeps a copy of the published instances: replace() swaps the whole list, null meaning empty,
 * while set_tasks() updates the progress of one view between publications. Slots of changed() read
 * the list back through instances().
 */
#include "frontend/entity/instances.hpp"

#include <utility>
#include <variant>

namespace tarvin::frontend {

InstanceEntries::InstanceEntries(QObject* parent) : QObject(parent) {}

void InstanceEntries::replace(const bridge::InstanceViews& instances) {
  instances_ = instances ? *instances : std::vector<bridge::InstanceView>{};
  emit changed();
}

bool InstanceEntries::set_tasks(std::string_view handle, bridge::TaskStages tasks) {
  for (bridge::InstanceView& view : instances_) {
    if (view.handle != handle) continue;
    // Progress arrives often: only the one shared stage list is swapped.
    if (auto* installing = std::get_if<bridge::InstanceStatus::Installing>(&view.status)) {
      installing->tasks = std::move(tasks);
    } else if (auto* launching = std::get_if<bridge::InstanceStatus::Launching>(&view.status)) {
      launching->tasks = std::move(tasks);
    } else {
      // The job stages have no place in any other status, so nothing changes and no signal is
      // sent.
      return false;
    }
    emit changed();
    return true;
  }
  return false;
}

}  // namespace tarvin::frontend
