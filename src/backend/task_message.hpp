#pragma once

// The messages backend tasks send to the run loop over the task-message channel.

#include <optional>
#include <string>
#include <variant>

#include "backend/tasks.hpp"

namespace tarvin::backend {

// A new copy of a job's stages, made only by the task list.
struct TaskProgress {
  std::string scope;  // the instance handle
  TaskStages stages;
};

// The instance whose launch-side sign-in now shows a prompt, or none once that prompt has ended.
struct AuthPromptText {
  std::optional<std::string> handle;
};

struct BackendTaskMessage {
  using Kind = std::variant<TaskProgress, AuthPromptText>;
  Kind kind;
};

}  // namespace tarvin::backend
