/*
 * Runs the whole backend over a real bridge and checks the ways it can end: the command channel
 * closes, the load fails, or a stop is requested. Only the first sends BackendStopped; after the
 * other two the interface just finds the event channel closed. Where the backend runs on a task,
 * its result is read only once that task has ended.
 */
#include "backend/run_loop.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/runtime.hpp"

namespace tarvin::backend {
namespace {

namespace runtime = utils::runtime;
using namespace std::chrono_literals;

class RunBackend : public test::TempDataDirTest {};

TEST_F(RunBackend, ServesUntilTheCommandChannelClosesThenSendsStoppedLast) {
  make_data_dir();
  bridge::Bridge bridge = bridge::make_bridge();
  runtime::Runtime tasks;
  std::expected<void, utils::AnyError> result;
  auto task =
      tasks.spawn("backend", [&, handle = std::move(bridge.backend)](std::stop_token stop) mutable {
        result =
            run_backend(data_dir(), std::move(handle.commands), std::move(handle.events), stop);
      });
  for (int i = 0; i < 3; ++i) bridge::send_ui_command(bridge.frontend.commands, bridge::Refresh{});
  // A join that times out shows that the backend has handled or queued the refreshes without
  // ending.
  EXPECT_FALSE(task.join_until(runtime::Clock::now() + 50ms));  // still serving
  // Replacing the only sender closes the channel, which is the signal to finish.
  bridge.frontend.commands = {};
  task.join();
  EXPECT_TRUE(result.has_value());
  auto& events = bridge.frontend.events;
  EXPECT_TRUE(std::holds_alternative<bridge::BackendStopped>(events.recv().value()));
  EXPECT_EQ(events.recv().error(), runtime::RecvError::Closed);
}

TEST_F(RunBackend, FailedLoadEndsAtOnceWithoutAnyEvent) {
  // The data-format file cannot be read when a folder stands in its place.
  std::filesystem::create_directories(data_dir() / "data_format");
  bridge::Bridge bridge = bridge::make_bridge();
  // The call can run on the test's own thread because a failed load returns without serving.
  auto result = run_backend(data_dir(), std::move(bridge.backend.commands),
                            std::move(bridge.backend.events), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(utils::error_report(result.error()), "Is a directory (os error 21)");
  EXPECT_EQ(bridge.frontend.events.try_recv().error(), runtime::TryRecvError::Closed);
  // The receiver was moved into the call and is gone with it, so the sender sees a closed channel.
  EXPECT_TRUE(bridge.frontend.commands.is_closed());
}

TEST_F(RunBackend, StopEndsItWithoutTheStoppedEvent) {
  bridge::Bridge bridge = bridge::make_bridge();
  runtime::Runtime tasks;
  bool succeeded = false;
  tasks.spawn("backend", [&, handle = std::move(bridge.backend)](std::stop_token stop) mutable {
    succeeded = run_backend(data_dir(), std::move(handle.commands), std::move(handle.events), stop)
                    .has_value();
  });
  // The command sender is still alive here, so only the stop token can end the run.
  tasks.shutdown();
  EXPECT_TRUE(succeeded);
  EXPECT_EQ(bridge.frontend.events.try_recv().error(), runtime::TryRecvError::Closed);
}

}  // namespace
}  // namespace tarvin::backend
