/*
 * Turns SIGTERM and SIGINT into an ordinary window close. The handler writes one byte to a
 * process-wide pipe; a notifier on its read end wakes the Qt event loop, where the watcher drains
 * the pipe and closes the window. The pipe must exist before the handlers and the watcher use its
 * ends.
 */
#include "frontend/close_signals.hpp"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "frontend/main_window.hpp"
#include "utils/log.hpp"

namespace tarvin::frontend {
namespace {

// The pipe lives for the whole process, so a late signal never writes to a closed descriptor.
std::atomic<int> g_write_end{-1};
int g_read_end = -1;
std::once_flag g_pipe_once;

extern "C" void on_termination_signal(int) {
  // The signal may interrupt code about to read errno, and write can change it, so it is restored
  // on leaving.
  int saved = errno;
  int fd = g_write_end.load(std::memory_order_relaxed);
  if (fd >= 0) {
    char byte = 1;
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

bool make_pipe() {
  std::call_once(g_pipe_once, [] {
    int fds[2];
    // Non-blocking, so a full pipe cannot stall the handler and the drain loop in on_signal ends
    // once the pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      utils::log::warn(kFrontendLogTarget, "Cannot watch termination signals: {}",
                       utils::IoError::last_os_error().message());
      return;
    }
    g_read_end = fds[0];
    g_write_end.store(fds[1], std::memory_order_relaxed);
  });
  // A failed attempt is not repeated: call_once counts it as done, so later calls return false
  // too.
  return g_read_end >= 0;
}

class SignalWatcher final : public QObject {
 public:
  explicit SignalWatcher(QWidget* window)
      : QObject(window), window_(window), notifier_(g_read_end, QSocketNotifier::Read, this) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, this, [this] { on_signal(); });
  }

  ~SignalWatcher() override {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
  }

 private:
  void on_signal() {
    char buffer[64];
    // Bytes left unread would fire the notifier again; several queued signals thus make one close.
    while (::read(g_read_end, buffer, sizeof buffer) > 0) {
    }
    utils::log::debug(kFrontendLogTarget, "Termination signal received, closing the window");
    if (window_) window_->close();
  }

  QPointer<QWidget> window_;
  QSocketNotifier notifier_;
};

}  // namespace

void catch_termination_signals() {
  if (!make_pipe()) return;
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

void close_on_termination_signals(QWidget* window) {
  catch_termination_signals();
  if (g_read_end < 0) return;
  new SignalWatcher(window);
}

}  // namespace tarvin::frontend
