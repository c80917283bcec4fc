#pragma once

// One stage of a job as the interface shows it: the backend's task lists publish these, the
// interface carries them to its progress views. Both halves read them, so they live here.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvin::bridge {

// The stage a job reports. The task list stores the byte and gives it no meaning.
enum class TaskKind : std::uint8_t {
  SigningIn = 0,
  DownloadingMetadata = 1,
  CheckingFiles = 2,
  DownloadingFiles = 3,
  CheckingJava = 4,
  ExtractingNatives = 5,
  CopyingFiles = 6,
  GeneratingMetadata = 7,
};

// What `current` and `total` count.
enum class TaskUnit : std::uint8_t {
  Items = 0,
  Bytes = 1,
};

struct TaskEntry {
  // Already in the user's language; shared by every copy of the entry.
  std::shared_ptr<const std::string> label;
  std::uint64_t id = 0;
  std::uint64_t current = 0;
  // 0: no amount set.
  std::uint64_t total = 0;
  TaskKind kind = TaskKind::SigningIn;
  TaskUnit unit = TaskUnit::Items;
  bool done = false;

  // The label compares by its text.
  friend bool operator==(const TaskEntry& a, const TaskEntry& b) noexcept {
    const bool same_label =
        a.label == b.label || (a.label != nullptr && b.label != nullptr && *a.label == *b.label);
    return same_label && a.id == b.id && a.current == b.current && a.total == b.total &&
           a.kind == b.kind && a.unit == b.unit && a.done == b.done;
  }
};

// An immutable copy of a list's stages, shared by whoever keeps it.
using TaskStages = std::shared_ptr<const std::vector<TaskEntry>>;

}  // namespace tarvin::bridge
