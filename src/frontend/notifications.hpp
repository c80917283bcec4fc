#pragma once

// The toasts in the window's top-right corner: at most five, oldest first, each leaving on its own
// timer except errors, which stay until dismissed or pushed out.

#include <QObject>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvin::frontend {

enum class NotificationKind : std::uint8_t { Info = 0, Success = 1, Warning = 2, Error = 3 };

struct Notification {
  std::string text;
  std::uint64_t id = 0;
  NotificationKind kind = NotificationKind::Info;
  friend bool operator==(const Notification&, const Notification&) = default;
};

inline constexpr std::size_t kMaxNotifications = 5;

// How long a toast of `kind` stays; none for errors.
std::optional<std::chrono::milliseconds> notification_lifetime(NotificationKind kind) noexcept;

// "Info", "Success", "Warning", "Error" in the current language; any other byte reads as Info.
std::string notification_title(NotificationKind kind);

class NotificationEntries final : public QObject {
  Q_OBJECT

 public:
  // `delay_scale` multiplies every lifetime, so tests can run the timers quickly.
  explicit NotificationEntries(double delay_scale = 1.0, QObject* parent = nullptr);

  const std::vector<Notification>& notifications() const noexcept { return notifications_; }
  std::uint64_t next_id() const noexcept { return next_id_; }

  void push(NotificationKind kind, std::string text);
  // Does nothing to the list when no toast has `id`, yet still reports a change.
  void remove(std::uint64_t id);

 signals:
  void changed();

 private:
  std::vector<Notification> notifications_;
  std::uint64_t next_id_ = 0;
  double delay_scale_;
};

// The toast text for a backend notice: its first line, trimmed; a chain of causes cut to its first
// member and its innermost cause (the last member, or the outside world's sentence that ends the
// chain, such as curl's "Could not resolve host: <host>"); at most 180 characters.
std::string notification_from_event(std::string_view message);

}  // namespace tarvin::frontend
