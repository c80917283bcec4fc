/*
 * Checks the two-way message bridge between interface and backend: delivery, what happens to
 * messages once one side is gone, and sending without a reader. A side is taken away by
 * overwriting its handle with an empty one, which destroys the channel ends it held.
 */
#include "bridge/bridge.hpp"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace tarvin::bridge {
namespace {

TEST(BridgeSend, MessagesArriveInOrderAndSendsAfterTheOtherSideIsGoneAreDropped) {
  test::LogCapture logs;
  Bridge bridge = make_bridge();
  send_ui_command(bridge.frontend.commands, Refresh{});
  send_backend_event(bridge.backend.events, BackendStopped{});
  EXPECT_TRUE(bridge.backend.commands.try_recv().has_value());
  EXPECT_TRUE(std::holds_alternative<BackendStopped>(bridge.frontend.events.try_recv().value()));

  // The backend is gone: commands are released without effect and without a log line.
  bridge.backend = BackendHandle{};
  send_ui_command(bridge.frontend.commands, Refresh{});
  EXPECT_TRUE(bridge.frontend.commands.is_closed());
  // The events were drained above, so the closed state shows at once; a message still queued would
  // be returned first.
  EXPECT_EQ(bridge.frontend.events.try_recv().error(), utils::runtime::TryRecvError::Closed);
  EXPECT_EQ(logs.size(), 0u);
}

// A shared payload whose release is counted.
template <class T>
std::shared_ptr<const T> counted(T value, int& released) {
  // The deleter runs when the last copy goes, so a count of 1 proves that no queue still holds the
  // payload. It keeps a reference to the counter, which must outlive every copy.
  return std::shared_ptr<const T>(new T(std::move(value)), [&released](const T* payload) {
    ++released;
    delete payload;
  });
}

TEST(BridgeSend, MessagesToAClosedSideAreReleasedOnTheSpot) {
  test::LogCapture logs;
  Bridge bridge = make_bridge();
  int log_text_released = 0;
  int instances_released = 0;
  int queued_released = 0;
  send_backend_event(bridge.backend.events,
                     InstancesChanged{counted(std::vector<InstanceView>(2), queued_released)});

  // The interface goes away: what was queued is released with it, later sends at once.
  bridge.frontend = FrontendHandle{};
  EXPECT_EQ(queued_released, 1);
  send_backend_event(bridge.backend.events,
                     InstancesChanged{counted(std::vector<InstanceView>(1), instances_released)});
  EXPECT_EQ(instances_released, 1);

  Bridge other = make_bridge();
  other.backend = BackendHandle{};
  send_ui_command(other.frontend.commands,
                  UploadLog{counted(std::string("[12:00:00] log"), log_text_released)});
  EXPECT_EQ(log_text_released, 1);
  EXPECT_EQ(logs.size(), 0u);
}

TEST(BridgeSend, NeverBlocksWhileNobodyReads) {
  Bridge bridge = make_bridge();
  // Sender and reader share this thread, so a channel that waits for room would hang here, and one
  // that discards messages would fail the count below.
  for (int i = 0; i < 100000; ++i) send_backend_event(bridge.backend.events, BackendStopped{});
  int received = 0;
  while (bridge.frontend.events.try_recv()) ++received;
  EXPECT_EQ(received, 100000);
}

}  // namespace
}  // namespace tarvin::bridge
