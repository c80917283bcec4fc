/*
 * Compares two task lists entry by entry, with one static empty vector standing in for a null
 * list.
 */
#include "bridge/views.hpp"

#include <algorithm>

namespace tarvin::bridge {

bool same_stages(const TaskStages& a, const TaskStages& b) noexcept {
  static const std::vector<TaskEntry> kNone;
  const auto& left = a ? *a : kNone;
  const auto& right = b ? *b : kNone;
  return std::ranges::equal(left, right);
}

}  // namespace tarvin::bridge
