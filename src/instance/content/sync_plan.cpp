/*
 * Joins a stage's plan onto the run's by moving elements to the end of each list, behind those
 * already there.
 */
#include "instance/content/sync_plan.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tarvin::instance {
namespace {

template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
  to.reserve(to.size() + from.size());
  std::ranges::move(from, std::back_inserter(to));
}

}  // namespace

// Each list is named by hand: one added to SyncPlan but not here would be lost in the merge.
void merge_sync_plan(SyncPlan& plan, SyncPlan stage) {
  append(plan.check_tasks, std::move(stage.check_tasks));
  append(plan.config_tasks, std::move(stage.config_tasks));
  append(plan.deletes, std::move(stage.deletes));
  append(plan.optional_links, std::move(stage.optional_links));
  append(plan.notices, std::move(stage.notices));
}

}  // namespace tarvin::instance
