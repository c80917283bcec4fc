#pragma once

// The self-update state the update screen shows; none while the main view is shown.

#include <QObject>
#include <optional>
#include <string>

#include "bridge/update_state.hpp"

namespace tarvin::frontend {

class UpdateEntries final : public QObject {
  Q_OBJECT

 public:
  explicit UpdateEntries(QObject* parent = nullptr);

  // Checking until the backend reports: the window opens on the update screen.
  const std::optional<bridge::UpdateState>& status() const noexcept { return status_; }
  // Idle and UpToDate leave no status; any other state is kept with its data.
  void report(bridge::UpdateState state);

  // Once the backend has ended without being asked to: why, as it said (empty when its event
  // channel ended without a word). The update screen then says so, whatever the status.
  const std::optional<std::string>& backend_gone() const noexcept { return gone_; }
  // An error already known is kept over a later empty one.
  void report_backend_gone(std::string error);
  bool shows_screen() const noexcept { return status_.has_value() || gone_.has_value(); }

 signals:
  void changed();

 private:
  std::optional<bridge::UpdateState> status_{bridge::UpdateState::Checking{}};
  std::optional<std::string> gone_;
};

}  // namespace tarvin::frontend
