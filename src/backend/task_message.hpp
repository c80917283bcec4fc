#pragma once

// The messages backend tasks send to the run loop over the task-message channel.

#include <string>
#include <variant>

#include "backend/tasks.hpp"

namespace tarvin::backend {

// A new copy of a job's stages, made only by the task list.
struct TaskProgress {
  std::string scope;  // the instance handle
  TaskStages stages;
};

struct BackendTaskMessage {
  using Kind = std::variant<TaskProgress>;
  Kind kind;
};

}  // namespace tarvin::backend
