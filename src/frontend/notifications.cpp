#include "frontend/notifications.hpp"

#include <QPointer>
#include <QTimer>
#include <cmath>

#include "utils/text/text.hpp"
#include "utils/text/utf8.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {

using namespace std::chrono_literals;

std::optional<std::chrono::milliseconds> notification_lifetime(NotificationKind kind) noexcept {
  switch (kind) {
    case NotificationKind::Error: return std::nullopt;
    case NotificationKind::Warning: return 8000ms;
    case NotificationKind::Info:
    case NotificationKind::Success: break;
  }
  // Info and Success, and a level from a newer backend.
  return 5000ms;
}

std::string notification_title(NotificationKind kind) {
  switch (kind) {
    case NotificationKind::Success: return utils::Tr{"Успех", "Success"}.str();
    case NotificationKind::Warning: return utils::Tr{"Предупреждение", "Warning"}.str();
    case NotificationKind::Error: return utils::Tr{"Ошибка", "Error"}.str();
    case NotificationKind::Info: break;
  }
  // Info, and a level from a newer backend.
  return utils::Tr{"Информация", "Info"}.str();
}

NotificationEntries::NotificationEntries(double delay_scale, QObject* parent)
    : QObject(parent), delay_scale_(delay_scale) {}

void NotificationEntries::push(NotificationKind kind, std::string text) {
  const std::uint64_t id = next_id_++;
  notifications_.push_back(Notification{std::move(text), id, kind});
  if (notifications_.size() > kMaxNotifications) notifications_.erase(notifications_.begin());
  if (const auto lifetime = notification_lifetime(kind)) {
    const auto delay =
        static_cast<int>(std::llround(static_cast<double>(lifetime->count()) * delay_scale_));
    // The entity is the timer's context: a timer outliving it never fires.
    QTimer::singleShot(delay, this, [this, id] { remove(id); });
  }
  emit changed();
}

void NotificationEntries::remove(std::uint64_t id) {
  std::erase_if(notifications_, [id](const Notification& toast) { return toast.id == id; });
  emit changed();
}

namespace {

constexpr std::size_t kMaxToastCharacters = 180;

std::string_view first_line(std::string_view text) {
  const std::size_t feed = text.find('\n');
  if (feed == std::string_view::npos) return text;
  text = text.substr(0, feed);
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

// Where the innermost cause begins in a chain "operation: cause: cause: ...", none when the line
// is no chain of three or more parts. The launcher's own causes are lower-case phrases; the
// innermost one comes from outside (curl, the system) as a sentence, "Could not resolve host:
// libraries.minecraft.net", whose own ": " must not cut off what went wrong. So the last part
// that starts with a capital letter begins it, else the last part alone.
std::optional<std::size_t> innermost_cause(std::string_view line) {
  std::vector<std::size_t> starts;  // of the parts after the first
  for (std::size_t at = line.find(": "); at != std::string_view::npos;
       at = line.find(": ", at + 2)) {
    starts.push_back(at + 2);
  }
  if (starts.size() < 2) return std::nullopt;
  for (std::size_t i = starts.size() - 1; i-- > 0;) {
    const std::string_view part = utils::trim_white_space(line.substr(starts[i]));
    if (!part.empty() && part.front() >= 'A' && part.front() <= 'Z') return starts[i];
  }
  return starts.back();
}

}  // namespace

std::string notification_from_event(std::string_view message) {
  const std::string_view line =
      utils::trim_white_space(first_line(utils::trim_white_space(message)));
  std::string result(line);
  if (const auto cause = innermost_cause(line)) {
    const std::string_view tail = utils::trim_white_space(line.substr(*cause));
    if (!tail.empty()) {
      result = std::string(line.substr(0, line.find(": ")));
      result += ": ";
      result += tail;
    }
  }
  // Count scalar values; cut after the 179th and add the ellipsis.
  std::size_t at = 0;
  std::size_t count = 0;
  std::size_t cut = std::string::npos;
  while (at < result.size()) {
    if (count == kMaxToastCharacters - 1) cut = at;
    at += utils::decode_utf8_step(std::string_view(result).substr(at)).length;
    ++count;
  }
  if (count > kMaxToastCharacters) {
    result.resize(cut);
    result += "\u2026";
  }
  return result;
}

}  // namespace tarvin::frontend
