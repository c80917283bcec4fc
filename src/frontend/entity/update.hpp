#pragma once

// The self-update state the update screen shows; none while the main view is shown.

#include <QObject>
#include <optional>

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

 signals:
  void changed();

 private:
  std::optional<bridge::UpdateState> status_{bridge::UpdateState::Checking{}};
};

}  // namespace tarvin::frontend
