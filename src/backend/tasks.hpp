#pragma once

// The running stages of one job, reported to the run loop. A job adds a stage and gets a handle;
// any number of threads move stages forward through handles of one list at once. Every change sends
// a copy of the whole list as a TaskProgress message; changes that only move a count are throttled
// to one copy per 33 ms, everything else goes out at once.
//
//   TaskList list(handle_text, task_sender);
//   TaskHandle download = add_task(list, TaskKind::DownloadingFiles, TaskUnit::Bytes, label);
//   set_task_total(download, total_bytes);
//   advance_task(download, block.size());        // from any thread
//   finish_task(download);
//
// A holder of the list's lock that fails (throws) poisons the list: every later operation on it
// throws TaskListPoisoned ("task list poisoned"), which ends the calling task.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/task_entry.hpp"
#include "utils/progress.hpp"
#include "utils/runtime.hpp"

namespace tarvin::backend {

using bridge::TaskEntry;
using bridge::TaskKind;
using bridge::TaskStages;
using bridge::TaskUnit;

// The least time between two publications of advances or retreats.
inline constexpr std::chrono::milliseconds kProgressInterval{33};

// Numbers the jobs of one backend; progress and the end of a job carry its number so that the
// messages of an aborted or replaced job can be told apart.
using JobGeneration = std::uint64_t;

struct BackendTaskMessage;
using TaskMessageSender = utils::runtime::Sender<BackendTaskMessage>;

class TaskListPoisoned : public std::runtime_error {
 public:
  TaskListPoisoned() : std::runtime_error("task list poisoned") {}
};

namespace detail {
struct TaskListShared;
struct TaskAccess;
}  // namespace detail

class TaskList {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // An empty list reporting on `scope` (an instance handle); `clock` is the monotonic clock
  // unless a test gives one.
  TaskList(std::string scope, TaskMessageSender sender, Clock clock = {});
  // The same for the job numbered `generation`; its publications carry the number.
  TaskList(std::string scope, JobGeneration generation, TaskMessageSender sender, Clock clock = {});

  const std::string& scope() const noexcept;
  JobGeneration generation() const noexcept;

 private:
  friend struct detail::TaskAccess;
  std::shared_ptr<detail::TaskListShared> shared_;
};

// One stage of a list. Releasing a handle changes nothing in the list: a stage nobody finished
// stays not done. A handle whose stage is not in its list does nothing.
class TaskHandle final : public utils::ProgressReporter {
 public:
  std::uint64_t id() const noexcept { return id_; }
  const std::string& scope() const noexcept;

  void set_total(std::uint64_t total) override;
  void advance(std::uint64_t amount) override;
  void rewind(std::uint64_t amount) override;
  void set_label(std::string_view label) override;
  void finish() override;

 private:
  friend struct detail::TaskAccess;
  TaskHandle(std::shared_ptr<detail::TaskListShared> shared, std::uint64_t id)
      : shared_(std::move(shared)), id_(id) {}

  std::shared_ptr<detail::TaskListShared> shared_;
  std::uint64_t id_;
};

// Appends a stage (count 0, no total, not done) with the next id and publishes.
TaskHandle add_task(const TaskList& list, TaskKind kind, TaskUnit unit, std::string_view label);

// Replace the label and publish.
void set_task_label(const TaskHandle& task, std::string label);
void set_task_label_str(const TaskHandle& task, std::string_view label);
// Sets the total, restarts the count, opens a finished stage again; publishes.
void set_task_total(const TaskHandle& task, std::uint64_t total);
// Adds to the count (held at 2^64 - 1); publishes when the throttle allows.
void advance_task(const TaskHandle& task, std::uint64_t amount);
// Takes from the count (held at 0); publishes when the throttle allows.
void retreat_task(const TaskHandle& task, std::uint64_t amount);
// Marks the stage done, raising a set total to the count when the count went past it; publishes.
void finish_task(const TaskHandle& task);

// A copy of the stages for a reader; publishes nothing.
TaskStages snapshot_tasks(const TaskList& list);

}  // namespace tarvin::backend
