#include "frontend/close_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include "utils/log.hpp"

namespace tarvin::frontend {
namespace {

inline constexpr std::string_view kLogTarget = "launcher_frontend";

std::atomic<int> g_write_end{-1};

extern "C" void on_termination_signal(int) {
  int saved = errno;
  int fd = g_write_end.load(std::memory_order_relaxed);
  if (fd >= 0) {
    char byte = 1;
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

class SignalWatcher final : public QObject {
 public:
  SignalWatcher(QWidget* window, int read_end, int write_end)
      : QObject(window), window_(window), read_end_(read_end), write_end_(write_end),
        notifier_(read_end, QSocketNotifier::Read, this) {
    g_write_end.store(write_end_, std::memory_order_relaxed);
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    QObject::connect(&notifier_, &QSocketNotifier::activated, this, [this] { on_signal(); });
  }

  ~SignalWatcher() override {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    g_write_end.store(-1, std::memory_order_relaxed);
    ::close(read_end_);
    ::close(write_end_);
  }

 private:
  void on_signal() {
    char buffer[64];
    while (::read(read_end_, buffer, sizeof buffer) > 0) {
    }
    utils::log::debug(kLogTarget, "Termination signal received, closing the window");
    if (window_) window_->close();
  }

  QPointer<QWidget> window_;
  int read_end_;
  int write_end_;
  QSocketNotifier notifier_;
};

}  // namespace

void close_on_termination_signals(QWidget* window) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    utils::log::warn(kLogTarget, "Cannot watch termination signals: {}",
                     utils::IoError::last_os_error().message());
    return;
  }
  new SignalWatcher(window, fds[0], fds[1]);
}

}  // namespace tarvin::frontend
