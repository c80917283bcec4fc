/*
 * Checks how copy_generated_files hands out a list of copies, reports them as one stage and stops
 * on a failure. Two tests pass in a CopyOperation that holds its slot until eight copies have
 * started, which makes the outcome independent of timing; the last one copies real files. The
 * index of a task travels in its file name, so an operation can tell which task it got. Operations
 * run at the same time and guard their shared state, which the tests read freely once the call has
 * returned.
 */
#include "backend/local/copy_stage.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/task_message.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/runtime.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using utils::CopyFileError;
using utils::CopyTask;
using utils::IoError;

// Owns both ends of the list's channel. The receiver is not read here; keeping it means the list's
// sender still has its other end while copies report progress.
struct Tasks {
  std::optional<TaskList> list;
  utils::runtime::Receiver<BackendTaskMessage> receiver;
  Tasks() {
    auto [sender, rx] = utils::runtime::channel<BackendTaskMessage>();
    receiver = std::move(rx);
    list.emplace("local:test", std::move(sender));
  }
  std::vector<TaskEntry> stages() const { return *snapshot_tasks(*list); }
};

// The paths need not exist, because the operations that get them only read the number: task 3 goes
// from /src/3 to /dst/3.
std::vector<CopyTask> numbered_tasks(int count) {
  std::vector<CopyTask> tasks;
  for (int i = 0; i < count; ++i) {
    tasks.push_back({fs::path("/src") / std::to_string(i), fs::path("/dst") / std::to_string(i)});
  }
  return tasks;
}

// Works only for tasks from numbered_tasks; std::stoi throws on a name that does not start with a
// number.
int number_of(const CopyTask& task) { return std::stoi(task.source.filename().string()); }

TEST(CopyGeneratedFiles, RunsAtMostEightCopiesAtOnceInListOrder) {
  Tasks tasks;
  std::mutex mutex;
  std::condition_variable all_eight_started;
  std::vector<int> started;
  std::atomic<int> running = 0;
  std::atomic<int> peak = 0;
  const CopyOperation counting = [&](const CopyTask& task, std::stop_token) {
    const int now = ++running;
    int seen = peak.load();
    // Raises peak to now unless a higher value is already there. A failed exchange reloads seen:
    // with now 5 and seen 3, another thread storing 6 makes seen 6 and ends the loop.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    const int n = number_of(task);
    {
      std::unique_lock lock(mutex);
      started.push_back(n);
      all_eight_started.notify_all();
      // The first eight hold their slots until all eight have started, so the ninth cannot be
      // handed out before them however the threads are scheduled.
      if (n < 8) {
        // The time limit turns a runner with fewer than eight slots into a failed peak check
        // instead of a hang.
        all_eight_started.wait_for(lock, test::kEventually, [&] { return started.size() >= 8; });
      }
    }
    // Keeps the slot busy a little longer, so a copy handed out beyond the limit would overlap and
    // push peak above 8.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --running;
    return std::expected<void, CopyFileError>{};
  };

  auto result = copy_generated_files(numbered_tasks(20), *tasks.list, "pack", {}, counting);

  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(peak.load(), 8);
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  std::vector<int> sorted = started;
  std::sort(sorted.begin(), sorted.end());
  // Sorting drops the order of arrival, which is not fixed, and shows that each of the 20 tasks
  // ran exactly once.
  EXPECT_EQ(sorted, expected);
  // Handed out in order: the first eight are 0 to 7 in some order.
  EXPECT_EQ(std::set<int>(started.begin(), started.begin() + 8),
            std::set<int>({0, 1, 2, 3, 4, 5, 6, 7}));
  const auto stages = tasks.stages();
  ASSERT_EQ(stages.size(), 1u);
  EXPECT_EQ(*stages[0].label, "Copying files");
  EXPECT_EQ(stages[0].kind, TaskKind::CopyingFiles);
  EXPECT_EQ(stages[0].unit, TaskUnit::Items);
  EXPECT_EQ(stages[0].total, 20u);
  EXPECT_EQ(stages[0].current, 20u);
  EXPECT_TRUE(stages[0].done);
}

TEST(CopyGeneratedFiles, TheFirstFailureStopsTheRunningCopiesAndStartsNoOther) {
  Tasks tasks;
  std::mutex mutex;
  std::set<int> started;
  std::atomic<int> stopped_early = 0;
  // The return type is spelled out because the branches return {} and std::unexpected, from which
  // no common type can be deduced.
  const CopyOperation failing_third =
      [&](const CopyTask& task, std::stop_token stop) -> std::expected<void, CopyFileError> {
    const int n = number_of(task);
    {
      std::lock_guard lock(mutex);
      started.insert(n);
    }
    if (n == 2) {
      // Wait until all eight slots are taken, so the others are mid-copy when this fails.
      for (int i = 0; i < 2000; ++i) {
        {
          std::lock_guard lock(mutex);
          if (started.size() == 8) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return std::unexpected(CopyFileError::Io{IoError::from_os(EISDIR)});
    }
    // A long copy that looks at the stop request between its chunks.
    for (int i = 0; i < 5000 && !stop.stop_requested(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Reached without a stop request only after all 5000 rounds. The copy then counts as a
    // success, so a lost request shows up in stopped_early and does not hang the test.
    if (!stop.stop_requested()) return {};
    ++stopped_early;
    // The stopped copies fail as well, with a different error, so the message check below proves
    // that the result carries the failure that came first.
    return std::unexpected(CopyFileError::Io{IoError::custom(IoError::Kind::Interrupted, "stop")});
  };

  auto result = copy_generated_files(numbered_tasks(20), *tasks.list, "pack", {}, failing_third);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "file I/O failed while copying file: " + IoError::from_os(EISDIR).message());
  EXPECT_EQ(started, std::set<int>({0, 1, 2, 3, 4, 5, 6, 7}));
  // Eight slots were taken and task 2 failed by itself, which leaves seven to be stopped.
  EXPECT_EQ(stopped_early.load(), 7);
  const auto stages = tasks.stages();
  ASSERT_EQ(stages.size(), 1u);
  // A failed stage is still closed, with its count at 0 because none of the eight copies
  // succeeded.
  EXPECT_TRUE(stages[0].done);
  EXPECT_EQ(stages[0].current, 0u);
  EXPECT_EQ(stages[0].total, 20u);
}

TEST(CopyGeneratedFiles, NoTasksMeansNoStageAndNoLogLine) {
  Tasks tasks;
  test::LogCapture logs;
  bool called = false;
  auto result =
      copy_generated_files({}, *tasks.list, "pack", {}, [&](const CopyTask&, std::stop_token) {
        called = true;
        return std::expected<void, CopyFileError>{};
      });
  EXPECT_TRUE(result.has_value());
  EXPECT_FALSE(called);
  EXPECT_TRUE(tasks.stages().empty());
  EXPECT_TRUE(logs.with_target("utils::files").empty());
}

TEST(CopyGeneratedFiles, CopiesRealFilesAndCountsIdenticalOnesAsDone) {
  Tasks tasks;
  test::TempDir dir;
  test::LogCapture logs;
  std::vector<CopyTask> copies;
  for (int i = 0; i < 10; ++i) {
    const fs::path src = dir.path() / "work" / "libraries" / ("lib" + std::to_string(i) + ".jar");
    test::write_file(src, "jar " + std::to_string(i));
    copies.push_back({src, dir.path() / "data" / "libraries" / src.filename()});
  }
  // The same bytes that the loop wrote to the source of task 3. The stage must still reach 10, not
  // 9.
  test::write_file(copies[3].destination, "jar 3");  // already in place

  auto result = copy_generated_files(copies, *tasks.list, "pack");

  ASSERT_TRUE(result.has_value()) << result.error().message();
  for (const CopyTask& copy : copies) {
    EXPECT_EQ(test::read_file(copy.destination), test::read_file(copy.source));
  }
  EXPECT_EQ(tasks.stages().at(0).current, 10u);
  std::vector<std::string> infos;
  for (const auto& record : logs.with_target("utils::files")) {
    if (record.level == utils::log::Level::Info) infos.push_back(record.message);
  }
  EXPECT_THAT(infos, ElementsAre("local create for instance 'pack': 10 copy task(s)"));
}

}  // namespace
}  // namespace tarvin::backend
