#include "frontend/processor.hpp"

#include <variant>

#include <QCoreApplication>

namespace tarvin::frontend {
namespace {

struct Apply {
  // The backend is gone: the interface has nothing left to show.
  void operator()(const bridge::BackendStopped&) const { QCoreApplication::quit(); }
};

}  // namespace

void apply_backend_event(bridge::BackendEvent event) { std::visit(Apply{}, event); }

}  // namespace tarvin::frontend
