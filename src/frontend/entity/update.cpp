/*
 * Tracks what the update screen has to show, from two independent sources: the update status and
 * the end of the backend. Clearing the status does not hide the screen once the backend is gone.
 */
#include "frontend/entity/update.hpp"

#include <utility>
#include <variant>

namespace tarvin::frontend {

UpdateEntries::UpdateEntries(QObject* parent) : QObject(parent) {}

void UpdateEntries::report(bridge::UpdateState state) {
  if (std::holds_alternative<bridge::UpdateState::Idle>(state) ||
      std::holds_alternative<bridge::UpdateState::UpToDate>(state)) {
    status_.reset();
  } else {
    status_ = std::move(state);
  }
  emit changed();
}

void UpdateEntries::report_backend_gone(std::string error) {
  // A later error with text still replaces the known one.
  if (gone_ && error.empty()) return;
  gone_ = std::move(error);
  emit changed();
}

}  // namespace tarvin::frontend
