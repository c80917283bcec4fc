#pragma once

// The real backend run on its own task, driven through the interface's ends of the bridge:
//
//   RunningBackend backend(data_dir, options);
//   backend.expect_update_check_skipped();
//   backend.send(bridge::Refresh{});
//   auto snapshot = backend.next_snapshot();
//   EXPECT_TRUE(backend.close());

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <gtest/gtest.h>

#include "backend/run_loop.hpp"
#include "support/fake_http_server.hpp"
#include "utils/runtime.hpp"

namespace tarvin::test {

// How long a test waits for one event.
inline constexpr std::chrono::seconds kBackendPatience{10};

// A URL at a loopback port where nothing listens.
inline std::string closed_url(std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + std::string(path);
}

// One run of the real backend on its own task, with the interface's ends of the bridge.
class RunningBackend {
 public:
  RunningBackend(std::filesystem::path data_dir, backend::BackendOptions options) {
    bridge::Bridge bridge = bridge::make_bridge();
    commands_ = std::move(bridge.frontend.commands);
    events_ = std::move(bridge.frontend.events);
    task_ =
        tasks_.spawn("backend", [this, data_dir, options = std::move(options),
                                 handle = std::move(bridge.backend)](std::stop_token stop) mutable {
          result_ = backend::run_backend(data_dir, std::move(options), std::move(handle.commands),
                                         std::move(handle.events), stop);
        });
  }

  void send(bridge::UiCommand command) { bridge::send_ui_command(commands_, std::move(command)); }

  bridge::BackendEvent next() {
    auto event = events_.recv_until(utils::runtime::Clock::now() + kBackendPatience);
    if (!event) {
      ADD_FAILURE() << "no event";
      return bridge::BackendStopped{};
    }
    return std::move(*event);
  }

  template <class E>
  E next_as() {
    auto event = next();
    if (!std::holds_alternative<E>(event)) {
      ADD_FAILURE() << "event kind " << event.index();
      return E{};
    }
    return std::get<E>(std::move(event));
  }

  // The start's update check comes first; the tests run as under the build tool, so it is skipped.
  void expect_update_check_skipped() {
    EXPECT_EQ(next_as<bridge::UpdateStatus>().state,
              bridge::UpdateState(bridge::UpdateState::Idle{}));
  }

  // The four snapshots of one publish.
  struct Snapshot {
    bridge::BackendViews backends;
    bridge::InstanceViews instances;
  };
  Snapshot next_snapshot() {
    Snapshot snapshot;
    snapshot.backends = next_as<bridge::BackendsChanged>().backends;
    next_as<bridge::SettingsChanged>();
    next_as<bridge::AccountsChanged>();
    snapshot.instances = next_as<bridge::InstancesChanged>().instances;
    return snapshot;
  }

  // Skips whole publishes until `done` holds for one.
  template <class Pred>
  Snapshot snapshot_where(Pred done) {
    for (int i = 0; i < 50; ++i) {
      auto snapshot = next_snapshot();
      if (done(snapshot)) return snapshot;
    }
    ADD_FAILURE() << "no such snapshot";
    return {};
  }

  bool no_event_now() { return events_.try_recv().error() == utils::runtime::TryRecvError::Empty; }

  std::expected<void, utils::AnyError> close() {
    commands_ = {};
    task_.join();
    return result_;
  }

  bridge::EventReceiver& events() { return events_; }

 private:
  utils::runtime::Runtime tasks_;
  bridge::CommandSender commands_;
  bridge::EventReceiver events_;
  utils::runtime::JoinHandle task_;
  std::expected<void, utils::AnyError> result_;
};

}  // namespace tarvin::test
