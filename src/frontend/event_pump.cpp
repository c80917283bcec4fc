#include "frontend/event_pump.hpp"

#include <atomic>
#include <mutex>
#include <utility>

namespace tarvin::frontend {

// Shared with the waker, which runs on the backend's threads and may outlive the pump.
struct EventPump::Poster {
  std::mutex mutex;
  EventPump* target = nullptr;
  std::atomic<bool> scheduled{false};

  void post() {
    if (scheduled.exchange(true)) return;
    std::lock_guard lock(mutex);
    if (target == nullptr) return;
    EventPump* pump = target;
    // A call queued for an object that is deleted first is discarded with it.
    QMetaObject::invokeMethod(
        pump,
        [pump] {
          pump->poster_->scheduled = false;
          pump->drain();
        },
        Qt::QueuedConnection);
  }
};

EventPump::EventPump(bridge::EventReceiver events, Apply apply, OnEnd on_end, QObject* parent)
    : QObject(parent),
      events_(std::move(events)),
      apply_(std::move(apply)),
      on_end_(std::move(on_end)),
      poster_(std::make_shared<Poster>()) {}

EventPump::~EventPump() {
  {
    std::lock_guard lock(poster_->mutex);
    poster_->target = nullptr;
  }
  // Events never applied are released with the receiver.
  events_.close();
}

void EventPump::start() {
  if (ended_) return;
  {
    std::lock_guard lock(poster_->mutex);
    poster_->target = this;
  }
  auto poster = poster_;
  events_.set_waker(std::make_shared<utils::runtime::Waker>([poster] { poster->post(); }));
  // Anything sent between the start-up drain and now.
  poster_->post();
}

void EventPump::drain() {
  while (!ended_) {
    auto event = events_.try_recv();
    if (!event) {
      if (event.error() == utils::runtime::TryRecvError::Closed) end();
      return;
    }
    apply_(std::move(*event));
  }
}

void EventPump::end() {
  ended_ = true;
  {
    std::lock_guard lock(poster_->mutex);
    poster_->target = nullptr;
  }
  events_.close();
  apply_ = nullptr;
  if (auto on_end = std::exchange(on_end_, nullptr)) on_end();
}

}  // namespace tarvin::frontend
