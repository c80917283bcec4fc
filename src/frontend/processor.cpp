#include "frontend/processor.hpp"

#include <QCoreApplication>
#include <variant>

namespace tarvin::frontend {
namespace {

struct Apply {
  // The backend is gone: the interface has nothing left to show. Queued, so that an event applied
  // before the event loop runs still ends it.
  void operator()(const bridge::BackendStopped&) const {
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
  }
  // Events that nothing on screen shows yet.
  template <class Event>
  void operator()(const Event&) const {}
};

}  // namespace

void apply_backend_event(bridge::BackendEvent event) { std::visit(Apply{}, event); }

}  // namespace tarvin::frontend
