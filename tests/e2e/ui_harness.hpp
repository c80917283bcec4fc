#pragma once

// The whole program in one process, for interface tests: the real backend task on the process
// runtime with a temporary data directory and every fixed host on one loopback fake, and the
// real interface on Qt's offscreen platform, driven by element id.
//
//   UiHarness ui({.lang = "ru_RU.UTF-8"});
//   ui.server().serve("/update/latest.json", {.body = "...", .delay = 2s});
//   test::write_file(ui.data_dir() / "settings.json", "{}");   // before start()
//   ui.start();
//   ASSERT_TRUE(ui.wait_for([&] { return ui.visible("update-proceed"); }));
//   ASSERT_TRUE(ui.click("update-proceed"));
//   ui.screenshot("main-view");   // build/test/screenshots/<Suite>.<Test>/main-view.png
//
// Helpers that act on an id fail the test (and return false) when the id names no widget or
// more than one. Clicks land where a user's would: on whatever lies at the widget's centre, so a
// dialog's veil takes a click meant for the page beneath it.

#include <QClipboard>
#include <QMainWindow>
#include <QString>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/bridge.hpp"
#include "support/eventually.hpp"
#include "support/fake_http_server.hpp"
#include "support/system_language.hpp"
#include "support/temp_dir.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/platform/opener.hpp"
#include "utils/platform/restarter.hpp"
#include "utils/runtime.hpp"

namespace tarvin::test {

// Records what the program hands to the system. Links are taken as the system's opener takes
// them (http and https only); as a browser it also fetches each link, following redirects, on a
// thread of its own. Safe to use from any thread.
class RecordingOpener final : public utils::platform::LinkOpener,
                              public utils::platform::PathOpener {
 public:
  struct Visit {
    std::string link;
    int status = 0;  // of the last answer; 0 when no answer came
    std::string body;
  };

  ~RecordingOpener() override;

  void act_as_browser(bool browse);

  std::expected<void, utils::IoError> open_link(std::string_view url) override;
  std::expected<void, utils::IoError> open_path(const std::filesystem::path& path) override;

  std::vector<std::string> links() const;
  std::vector<std::filesystem::path> paths() const;
  // The browser's finished visits, in the order they ended.
  std::vector<Visit> visits() const;

 private:
  void visit(std::string link);

  mutable std::mutex mutex_;
  bool browse_ = false;
  std::vector<std::string> links_;
  std::vector<std::filesystem::path> paths_;
  std::vector<Visit> visits_;
  std::vector<std::jthread> browsers_;
};

// Counts the backend's restarts of the launcher instead of ending the test process; each one then
// reports the failure "restart is recorded by the test".
class RecordingRestarter final : public utils::platform::Restarter {
 public:
  utils::IoError restart() override;
  int restarts() const noexcept { return restarts_.load(); }

 private:
  std::atomic<int> restarts_{0};
};

struct UiHarnessOptions {
  // LANG for the run, with LANGUAGE, LC_ALL and LC_MESSAGES cleared; none keeps the environment.
  std::optional<std::string> lang{};
  // The backend checks the home server (the fake) for a launcher update at start, as a release
  // does; off, it reports no update at once, as under the build tool.
  bool update_check = false;
  // Multiplies the toasts' lifetimes.
  double toast_delay_scale = 1.0;
  // The backend's catalog refresh period.
  std::chrono::nanoseconds tick_period = std::chrono::hours(1);
  // Moves some fixed hosts elsewhere (a fake of their own) after all were put on the harness's.
  std::function<void(utils::Endpoints&)> adjust_endpoints{};
  // The backend is meant to fail its start: its error does not fail the test.
  bool backend_fails = false;
};

class UiHarness {
 public:
  explicit UiHarness(UiHarnessOptions options = {});
  // Stops the backend, then quits the interface and releases it.
  ~UiHarness();
  UiHarness(const UiHarness&) = delete;
  UiHarness& operator=(const UiHarness&) = delete;

  // Every fixed host of the program points here, but those the options move.
  FakeHttpServer& server() noexcept { return server_; }
  utils::Endpoints endpoints() const;
  // Not created until start(), unless a test writes files into it first.
  const std::filesystem::path& data_dir() const noexcept { return data_dir_; }
  RecordingOpener& opener() noexcept { return *opener_; }
  RecordingRestarter& restarter() noexcept { return *restarter_; }

  // The backend task, then the interface (its window opens and the queued events are applied).
  void start();
  void start_backend();
  void start_frontend();

  // A clone of the interface's command sender, and of the backend's event sender: what is sent
  // through them reaches the other side as if the program had sent it. Drop the event sender
  // clone with release_events() when a test needs the channel to end with the backend.
  bridge::CommandSender commands() const { return commands_; }
  bridge::EventSender events() const { return events_; }
  void release_events() { events_ = {}; }

  // Whether the backend task has returned.
  bool backend_finished() const;

  // The launcher's window; null before start_frontend() and after the interface quit.
  QMainWindow* window() const;

  // The widget with objectName `id`, when exactly one exists (dialogs that are closing and
  // their content do not count); otherwise null and a test failure.
  QWidget* find(std::string_view id) const;
  // How many widgets have objectName `id` (no failure).
  std::size_t count(std::string_view id) const;
  // Exactly one widget has the id, and it is visible.
  bool visible(std::string_view id) const;

  // Scrolls the library from its top a page at a time, as a user looking for it does, until
  // the widget `id` is made and shown, then as far as it takes to show it whole; false (and a
  // test failure) when the library's end comes first. The library makes the cards in sight only.
  bool scroll_to(std::string_view id);
  // A left click at the centre of the widget `id`.
  bool click(std::string_view id);
  // Gives the widget `id` the focus and types `text` into it.
  bool type(std::string_view id, std::string_view text);
  // Presses the keystrokes (for example "ctrl-r", "escape", "alt-f4") on the focused widget,
  // or on the window when nothing has the focus.
  bool key(std::string_view keystrokes);

  // Runs the interface's events until `done` holds or `timeout` passes; whether it holds. Only a
  // failure runs the time out, so it is generous: the suite also runs on a busy machine.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = kEventually);
  // Runs what is queued on the interface's thread now and what that queues in turn, rounds
  // without a clock: every backend event already sent is applied, and the renders and layouts it
  // asked for are done. What has not happened after it was not on its way from the interface.
  void run_queued();
  // Lets the backend handle every command sent so far, then applies what it sent meanwhile: a
  // Refresh sent after them is handled only once they are, and the answer of the home server's
  // catalog fetch it starts is applied after every event sent before. Needs the home server's
  // backend among the settings' (a fresh data directory has it).
  void let_backend_catch_up();
  // Runs the application's event loop until the interface quits the application; false when it
  // does not within `timeout`. The interface is released when it returns.
  bool run_until_quit(std::chrono::milliseconds timeout = kEventually);

  // The window as a PNG under build/<preset>/screenshots/<Suite>.<Test>/<name>.png; its path.
  QString screenshot(std::string_view name);
  QString clipboard_text() const;

 private:
  void quit_interface();

  UiHarnessOptions options_;
  std::optional<SystemLanguage> language_;
  std::optional<std::string> saved_dev_run_;
  TempDir temp_;
  std::filesystem::path data_dir_;
  FakeHttpServer server_;
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  std::shared_ptr<RecordingRestarter> restarter_ = std::make_shared<RecordingRestarter>();

  bridge::FrontendHandle frontend_end_;
  bridge::BackendHandle backend_end_;
  bridge::CommandSender commands_;
  bridge::EventSender events_;
  utils::runtime::JoinHandle backend_;
  bool frontend_started_ = false;
  bool frontend_alive_ = false;
};

}  // namespace tarvin::test
