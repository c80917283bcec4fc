/*
 * Keeps a job's stages behind one mutex and sends copies of them to the run loop. TaskList and its
 * TaskHandles share a single TaskListShared, so a handle stays usable after the list object is
 * gone. Each change runs through `locked`, directly or by way of `on_entry`, and publishes before
 * the lock is released, so messages leave in the order of the changes.
 */
#include "backend/tasks.hpp"

#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "backend/task_message.hpp"

namespace tarvin::backend {
namespace detail {

struct TaskListState {
  std::vector<TaskEntry> entries;
  std::optional<std::chrono::steady_clock::time_point> last_publish;
  std::uint64_t next_id = 0;
};

// The scope, generation, sender and clock are set in the TaskList constructor and not changed
// afterwards, which lets scope() and generation() read without the lock. The other fields need it.
struct TaskListShared {
  std::string scope;
  JobGeneration generation = 0;
  TaskMessageSender sender;
  TaskList::Clock clock;

  std::mutex mutex;
  bool poisoned = false;  // a holder of the lock failed
  TaskListState state;

  // Runs `change` on the state under the lock. A failure inside poisons the list.
  template <class Change>
  auto locked(Change&& change) {
    // The mutex is not recursive: `change` must not call `locked` or any function that does, which
    // is why the publish functions take the state as a parameter.
    std::lock_guard lock(mutex);
    if (poisoned) throw TaskListPoisoned();
    try {
      return change(state);
    } catch (...) {
      // A change may have been half applied or left unsent, for example when copying the entries
      // ran out of memory, so later callers are turned away.
      poisoned = true;
      throw;
    }
  }

  // The frame of every handle operation: nothing happens for an id not in the list.
  template <class Change>
  void on_entry(std::uint64_t id, Change&& change) {
    locked([&](TaskListState& s) {
      for (TaskEntry& entry : s.entries) {
        if (entry.id == id) {
          change(s, entry);
          return;
        }
      }
    });
  }

  // With the lock held.
  void publish(TaskListState& s) {
    // Copies the entries, so a reader's snapshot does not move with later changes. Unthrottled
    // publications also set the time, and so push back the next throttled one.
    s.last_publish = clock();
    auto stages = std::make_shared<const std::vector<TaskEntry>>(s.entries);
    sender.send(BackendTaskMessage{TaskProgress{scope, std::move(stages), generation}});
  }

  // With the lock held; counts move often, so they go out at most once per interval.
  void publish_throttled(TaskListState& s) {
    if (s.last_publish) {
      auto now = clock();
      // After a publication at 100 ms, an advance at 120 ms is held back and one at 133 ms goes
      // out. A held-back count is not lost: it stays in the entry and travels with the next
      // publication.
      if (now < *s.last_publish || now - *s.last_publish < kProgressInterval) return;
    }
    publish(s);
  }
};

// The one friend of both classes; it lets the free functions reach the shared data and create
// handles, whose constructor is private.
struct TaskAccess {
  static TaskListShared& shared(const TaskList& list) { return *list.shared_; }
  static TaskListShared& shared(const TaskHandle& task) { return *task.shared_; }
  static TaskHandle handle(const TaskList& list, std::uint64_t id) {
    return TaskHandle(list.shared_, id);
  }
};

}  // namespace detail

using detail::TaskAccess;

TaskList::TaskList(std::string scope, TaskMessageSender sender, Clock clock)
    : TaskList(std::move(scope), 0, std::move(sender), std::move(clock)) {}

TaskList::TaskList(std::string scope, JobGeneration generation, TaskMessageSender sender,
                   Clock clock)
    : shared_(std::make_shared<detail::TaskListShared>()) {
  shared_->scope = std::move(scope);
  shared_->generation = generation;
  shared_->sender = std::move(sender);
  // An empty std::function selects the steady clock. A supplied clock is called with the lock
  // held, so it must not use the list.
  shared_->clock =
      clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); });
}

const std::string& TaskList::scope() const noexcept { return shared_->scope; }

JobGeneration TaskList::generation() const noexcept { return shared_->generation; }

const std::string& TaskHandle::scope() const noexcept { return shared_->scope; }

void TaskHandle::set_total(std::uint64_t total) { set_task_total(*this, total); }
void TaskHandle::advance(std::uint64_t amount) { advance_task(*this, amount); }
void TaskHandle::rewind(std::uint64_t amount) { retreat_task(*this, amount); }
void TaskHandle::set_label(std::string_view label) { set_task_label_str(*this, label); }
void TaskHandle::finish() { finish_task(*this); }

TaskHandle add_task(const TaskList& list, TaskKind kind, TaskUnit unit, std::string_view label) {
  // Allocated before the lock is taken, so running out of memory here does not poison the list.
  // Copies of the entries then share this one string.
  auto text = std::make_shared<const std::string>(label);
  std::uint64_t id = TaskAccess::shared(list).locked([&](detail::TaskListState& s) {
    std::uint64_t new_id = s.next_id++;
    s.entries.push_back(TaskEntry{.label = text,
                                  .id = new_id,
                                  .current = 0,
                                  .total = 0,
                                  .kind = kind,
                                  .unit = unit,
                                  .done = false});
    TaskAccess::shared(list).publish(s);
    return new_id;
  });
  return TaskAccess::handle(list, id);
}

void set_task_label(const TaskHandle& task, std::string label) {
  auto text = std::make_shared<const std::string>(std::move(label));
  TaskAccess::shared(task).on_entry(task.id(), [&](detail::TaskListState& s, TaskEntry& entry) {
    entry.label = text;
    TaskAccess::shared(task).publish(s);
  });
}

void set_task_label_str(const TaskHandle& task, std::string_view label) {
  set_task_label(task, std::string(label));
}

void set_task_total(const TaskHandle& task, std::uint64_t total) {
  TaskAccess::shared(task).on_entry(task.id(), [&](detail::TaskListState& s, TaskEntry& entry) {
    entry.total = total;
    entry.current = 0;
    entry.done = false;
    TaskAccess::shared(task).publish(s);
  });
}

void advance_task(const TaskHandle& task, std::uint64_t amount) {
  TaskAccess::shared(task).on_entry(task.id(), [&](detail::TaskListState& s, TaskEntry& entry) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // Compares with the room left instead of adding first, which could wrap. At kMax - 2, an
    // amount of 5 exceeds the remaining 2 and gives kMax.
    entry.current = amount > kMax - entry.current ? kMax : entry.current + amount;
    TaskAccess::shared(task).publish_throttled(s);
  });
}

void retreat_task(const TaskHandle& task, std::uint64_t amount) {
  TaskAccess::shared(task).on_entry(task.id(), [&](detail::TaskListState& s, TaskEntry& entry) {
    // Taking 5 from 3 gives 0 rather than wrapping to a huge count.
    entry.current = amount > entry.current ? 0 : entry.current - amount;
    TaskAccess::shared(task).publish_throttled(s);
  });
}

void finish_task(const TaskHandle& task) {
  TaskAccess::shared(task).on_entry(task.id(), [&](detail::TaskListState& s, TaskEntry& entry) {
    // A count of 120 against a total of 100 ends as 120 of 120. A total of 0 means none was set
    // and stays so; a count below the total is left as it is.
    if (entry.total != 0 && entry.current > entry.total) entry.total = entry.current;
    entry.done = true;
    TaskAccess::shared(task).publish(s);
  });
}

// Leaves last_publish alone, so reading does not delay the next progress message. Like the other
// operations, it throws on a poisoned list.
TaskStages snapshot_tasks(const TaskList& list) {
  return TaskAccess::shared(list).locked([](detail::TaskListState& s) {
    return std::make_shared<const std::vector<TaskEntry>>(s.entries);
  });
}

}  // namespace tarvin::backend
