#include "utils/files/file_checks.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "utils/digest/sha1.hpp"
#include "utils/platform/processors.hpp"
#include "utils/platform/side_by_side.hpp"

namespace tarvin::utils {
namespace fs = std::filesystem;
namespace {

using PathKey = fs::path::string_type;

// ---- Path identity ------------------------------------------------------------------------------

template <class Char>
bool is_drive_letter(Char c) {
  return (c >= Char('a') && c <= Char('z')) || (c >= Char('A') && c <= Char('Z'));
}

// Components joined by "/" behind an optional prefix and root. A Windows drive ("C:") or a network
// share's leading pair of separators stays apart from the components, so "C:a" is not "C:\a" and
// "\\server\share" is not "\server\share".
template <class Char>
std::basic_string<Char> identity_key(std::basic_string_view<Char> path, PathStyle style) {
  const bool windows = style == PathStyle::Windows;
  auto is_separator = [&](Char c) { return c == Char('/') || (windows && c == Char('\\')); };
  std::basic_string<Char> key;
  key.reserve(path.size());
  std::size_t at = 0;
  if (windows && path.size() >= 2 && path[1] == Char(':') && is_drive_letter(path[0])) {
    key.append(path.substr(0, 2));
    key.push_back(Char('\0'));
    at = 2;
  } else if (windows && path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    key.append({Char('/'), Char('/'), Char('\0')});
  }
  const bool rooted = at < path.size() && is_separator(path[at]);
  if (rooted) key.push_back(Char('/'));
  bool first = true;
  while (at < path.size()) {
    while (at < path.size() && is_separator(path[at])) ++at;
    std::size_t end = at;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (end == at) break;
    auto component = path.substr(at, end - at);
    at = end;
    // Only a leading "." of a relative path says something ("./a" is not "a").
    if (component.size() == 1 && component[0] == Char('.') && (rooted || !first)) continue;
    if (!first) key.push_back(Char('/'));
    key.append(component);
    first = false;
  }
  return key;
}

// Whether a POSIX path's text already is its identity key, so that the key can be a view of it:
// no empty component (repeated or trailing separators) and no "." but a leading one.
template <class Char>
bool is_identity_form(std::basic_string_view<Char> path) {
  if (path.empty() || (path.size() == 1 && path.front() == Char('/'))) return true;
  const bool rooted = path.front() == Char('/');
  std::size_t at = rooted ? 1 : 0;
  for (bool first = true;; first = false) {
    std::size_t end = path.find(Char('/'), at);
    if (end == std::basic_string_view<Char>::npos) end = path.size();
    const auto component = path.substr(at, end - at);
    if (component.empty()) return false;
    if (component.size() == 1 && component.front() == Char('.') && (rooted || !first)) {
      return false;
    }
    if (end == path.size()) return true;
    at = end + 1;
  }
}

// ---- Concurrent hashing -------------------------------------------------------------------------

IoError cancelled() { return IoError::custom(IoError::Kind::Interrupted, "operation cancelled"); }

IoError worker_failed() { return IoError::custom(IoError::Kind::Other, "background task failed"); }

struct Completion {
  std::size_t index;
  std::expected<std::string, IoError> digest;
};

// What the workers share with the thread that waits for their results.
struct HashQueue {
  std::span<const fs::path> paths;
  const detail::FileHasher* hash = nullptr;  // sha1_file when none
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Completion> done;
  std::size_t running = 0;
};

// Takes paths in list order until none is left or the run is abandoned. Every path it takes
// yields one completion, so the waiting thread sees each taken path finish.
void hash_worker(HashQueue& queue, std::stop_token abandoned) {
  while (!abandoned.stop_requested()) {
    std::size_t index = queue.next.fetch_add(1, std::memory_order_relaxed);
    if (index >= queue.paths.size()) break;
    std::expected<std::string, IoError> digest = std::unexpected(worker_failed());
    try {
      digest = queue.hash != nullptr ? (*queue.hash)(queue.paths[index], abandoned)
                                     : sha1_file(queue.paths[index], abandoned);
    } catch (...) {
      // Only an allocation can fail here; the run reports it as the worker's failure.
    }
    bool wake = false;
    {
      std::lock_guard lock(queue.mutex);
      // The waiting thread drains everything it finds, so only the first of a batch wakes it.
      wake = queue.done.empty();
      queue.done.push_back(Completion{index, std::move(digest)});
    }
    if (wake) queue.ready.notify_one();
  }
  {
    std::lock_guard lock(queue.mutex);
    --queue.running;
  }
  queue.ready.notify_one();
}

// The workers of one run. Leaving the scope, however it is left, abandons the hashes still in
// flight (they stop at their next read and close their files) and waits for the threads.
class HashWorkers {
 public:
  HashWorkers(HashQueue& queue, std::size_t count) {
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      {
        std::lock_guard lock(queue.mutex);
        ++queue.running;
      }
      try {
        threads_.emplace_back(
            [&queue, token = abandon_.get_token()] { hash_worker(queue, token); });
      } catch (const std::system_error&) {
        // Fewer threads than asked for still finish the run.
        std::lock_guard lock(queue.mutex);
        --queue.running;
        break;
      }
    }
  }
  HashWorkers(const HashWorkers&) = delete;
  HashWorkers& operator=(const HashWorkers&) = delete;
  ~HashWorkers() {
    abandon_.request_stop();
    threads_.clear();
  }

  bool empty() const noexcept { return threads_.empty(); }
  void abandon() noexcept { abandon_.request_stop(); }

 private:
  std::stop_source abandon_;
  std::vector<std::jthread> threads_;  // after the source, so they are joined before it goes
};

// The digests in list order. `on_digest` runs on the calling thread after each digest that
// completes, in completion order, and never once the run has failed or `stop` was requested.
std::expected<std::vector<std::string>, IoError> hash_in_order(
    std::span<const fs::path> paths, std::size_t max_in_flight,
    const std::function<void()>& on_digest, std::stop_token stop,
    const detail::FileHasher* hash = nullptr) {
  std::vector<std::string> digests(paths.size());
  if (paths.empty()) return digests;
  HashQueue queue;
  queue.paths = paths;
  queue.hash = hash;
  HashWorkers workers(queue, std::min(std::max<std::size_t>(max_in_flight, 1), paths.size()));
  if (workers.empty()) return std::unexpected(worker_failed());
  std::stop_callback forward_stop(stop, [&workers] { workers.abandon(); });

  std::size_t filled = 0;
  std::deque<Completion> batch;
  while (filled < paths.size()) {
    {
      std::unique_lock lock(queue.mutex);
      queue.ready.wait(lock, [&] { return !queue.done.empty() || queue.running == 0; });
      batch.swap(queue.done);
    }
    if (stop.stop_requested()) return std::unexpected(cancelled());
    // Every worker ended while results are missing: one could not report.
    if (batch.empty()) return std::unexpected(worker_failed());
    for (; !batch.empty(); batch.pop_front()) {
      Completion& completion = batch.front();
      if (!completion.digest) return std::unexpected(std::move(completion.digest.error()));
      digests[completion.index] = std::move(*completion.digest);
      ++filled;
      if (on_digest) {
        on_digest();
        if (stop.stop_requested()) return std::unexpected(cancelled());
      }
    }
  }
  return digests;
}

// ---- Local file checks --------------------------------------------------------------------------

struct LocalFileState {
  bool absent = true;
  std::uint64_t size = 0;  // only when not absent
};

// Links are followed; a path that is not there, or not a regular file, is absent. One metadata
// query: the size query stats the path and refuses anything but a regular file with an error of
// its own making (a directory, or any other kind of file), where the system's errors are kept.
std::expected<LocalFileState, IoError> query_local_file(const fs::path& path) {
  std::error_code code;
  const std::uintmax_t size = fs::file_size(path, code);
  if (!code) return LocalFileState{.absent = false, .size = size};
  if (code == std::errc::is_a_directory || code == std::errc::not_supported) {
    return LocalFileState{};
  }
  IoError error = IoError::from_error_code(code);
  if (error.kind() == IoError::Kind::NotFound) return LocalFileState{};
  return std::unexpected(std::move(error));
}

[[noreturn]] void broken_invariant(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::abort();
}

bool wants_hash(const CheckTask& task, const LocalFileState& state) {
  return task.sha1 && !task.sha1->empty() && !state.absent &&
         (!task.size || *task.size == state.size);
}

DownloadCheckError hash_failure(IoError error) {
  return DownloadCheckError::HashFiles{HashFilesError::Io{std::move(error)}};
}

// A metadata query takes a few microseconds: below this many a thread costs more than it saves.
constexpr std::size_t kLookupsPerThread = 64;

}  // namespace

std::string path_identity_key(std::string_view path, PathStyle style) {
  return identity_key(path, style);
}

std::wstring path_identity_key(std::wstring_view path, PathStyle style) {
  return identity_key(path, style);
}

fs::path::string_type path_identity_key(const fs::path& path) {
  return identity_key(std::basic_string_view<fs::path::value_type>(path.native()),
                      kNativePathStyle);
}

std::expected<std::vector<DownloadItem>, DownloadCheckError> check_local_files(
    std::vector<CheckTask> tasks, ProgressReporter& progress, std::stop_token stop) {
  if (tasks.empty()) return {};
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // Each distinct path gets a slot, in the order the paths first appear.
  std::vector<std::size_t> slot_of_task(tasks.size());
  std::vector<std::size_t> first_task_of_slot;
  {
    // Most paths already are their key; only the others get a text of their own.
    std::deque<PathKey> built_keys;
    std::unordered_map<std::basic_string_view<fs::path::value_type>, std::size_t> slot_of_key;
    slot_of_key.reserve(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      std::basic_string_view<fs::path::value_type> key = tasks[i].path.native();
      if (kNativePathStyle != PathStyle::Posix || !is_identity_form(key)) {
        key = built_keys.emplace_back(path_identity_key(tasks[i].path));
      }
      auto [slot, fresh] = slot_of_key.try_emplace(key, first_task_of_slot.size());
      if (fresh) first_task_of_slot.push_back(i);
      slot_of_task[i] = slot->second;
    }
  }
  const std::size_t slots = first_task_of_slot.size();

  // One lookup per distinct path, before anything is reported. The lookups run side by side,
  // but the outcome is that of looking them up in order: the first failure (or the stop) wins.
  std::vector<std::optional<std::expected<LocalFileState, IoError>>> lookups(slots);
  const std::size_t lookup_threads =
      std::min(platform::logical_processor_count(), 1 + slots / kLookupsPerThread);
  platform::run_side_by_side(slots, lookup_threads, stop, [&](std::size_t slot) {
    try {
      lookups[slot] = query_local_file(tasks[first_task_of_slot[slot]].path);
    } catch (...) {
      lookups[slot] = std::unexpected(worker_failed());
    }
  });
  std::vector<LocalFileState> states;
  states.reserve(slots);
  for (auto& lookup : lookups) {
    if (!lookup) return std::unexpected(DownloadCheckError::Io{cancelled()});
    if (!*lookup) return std::unexpected(DownloadCheckError::Io{std::move(lookup->error())});
    states.push_back(**lookup);
  }
  lookups.clear();
  auto state_of = [&](std::size_t i) -> const LocalFileState& { return states[slot_of_task[i]]; };

  std::vector<std::size_t> candidate_of_slot(slots, kNone);
  std::vector<fs::path> candidates;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (!wants_hash(tasks[i], state_of(i))) continue;
    std::size_t& candidate = candidate_of_slot[slot_of_task[i]];
    if (candidate == kNone) {
      candidate = candidates.size();
      candidates.push_back(tasks[i].path);
    }
  }

  progress.set_total(candidates.size());
  auto digests = hash_in_order(
      candidates, platform::logical_processor_count(), [&progress] { progress.advance(1); }, stop);
  // An abandoned check reports nothing more.
  if (stop.stop_requested()) return std::unexpected(hash_failure(cancelled()));
  progress.finish();
  if (!digests) return std::unexpected(hash_failure(std::move(digests.error())));

  auto needs_download = [&](std::size_t i) {
    const CheckTask& task = tasks[i];
    const LocalFileState& state = state_of(i);
    if (state.absent) return true;
    if (task.size && *task.size != state.size) return true;
    if (!task.sha1) return false;
    if (task.sha1->empty()) return true;
    const std::size_t candidate = candidate_of_slot[slot_of_task[i]];
    if (candidate == kNone) {
      broken_invariant("hash should exist for hash-checked files with matching size");
    }
    return (*digests)[candidate] != *task.sha1;
  };

  std::vector<DownloadItem> items;
  std::vector<std::size_t> item_of_slot(slots, kNone);
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (!needs_download(i)) continue;
    DownloadItem item = DownloadItem::from_check_task(std::move(tasks[i]));
    std::size_t& slot = item_of_slot[slot_of_task[i]];
    if (slot == kNone) {
      slot = items.size();
      items.push_back(std::move(item));
      continue;
    }
    // A later task of the same file wins, but the path stays as first written.
    DownloadItem& kept = items[slot];
    kept.size = item.size;
    kept.url = std::move(item.url);
    kept.sha1 = std::move(item.sha1);
  }
  return items;
}

std::expected<std::vector<std::string>, HashFilesError> hash_files_concurrently(
    std::span<const fs::path> paths, std::stop_token stop) {
  return hash_files_concurrently(paths, platform::logical_processor_count(), std::move(stop));
}

std::expected<std::vector<std::string>, HashFilesError> hash_files_concurrently(
    std::span<const fs::path> paths, std::size_t max_in_flight, std::stop_token stop) {
  auto digests = hash_in_order(paths, max_in_flight, {}, std::move(stop));
  if (!digests) return std::unexpected(HashFilesError::Io{std::move(digests.error())});
  return std::move(*digests);
}

std::expected<std::vector<std::string>, HashFilesError> detail::hash_files_concurrently_with(
    std::span<const fs::path> paths, std::size_t max_in_flight, const FileHasher& hash,
    std::stop_token stop) {
  auto digests = hash_in_order(paths, max_in_flight, {}, std::move(stop), &hash);
  if (!digests) return std::unexpected(HashFilesError::Io{std::move(digests.error())});
  return std::move(*digests);
}

}  // namespace tarvin::utils
