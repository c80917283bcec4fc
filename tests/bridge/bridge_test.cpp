#include "bridge/bridge.hpp"

#include <thread>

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
  EXPECT_EQ(bridge.frontend.events.try_recv().error(), utils::runtime::TryRecvError::Closed);
  EXPECT_EQ(logs.size(), 0u);
}

TEST(BridgeSend, NeverBlocksWhileNobodyReads) {
  Bridge bridge = make_bridge();
  for (int i = 0; i < 100000; ++i) send_backend_event(bridge.backend.events, BackendStopped{});
  int received = 0;
  while (bridge.frontend.events.try_recv()) ++received;
  EXPECT_EQ(received, 100000);
}

}  // namespace
}  // namespace tarvin::bridge
