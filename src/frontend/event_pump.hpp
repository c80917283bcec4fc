#pragma once

// Carries backend events onto the UI thread. Every send on the event channel wakes the pump
// through one queued call into the Qt event loop (several sends between two turns make one call);
// that call applies every queued event in order. When the channel is closed and empty the pump
// ends: it releases the receiver and its apply function (and whatever that holds), then runs its
// end function once.

#include <QObject>
#include <functional>
#include <memory>

#include "bridge/bridge.hpp"

namespace tarvin::frontend {

class EventPump final : public QObject {
 public:
  using Apply = std::function<void(bridge::BackendEvent)>;
  using OnEnd = std::function<void()>;

  EventPump(bridge::EventReceiver events, Apply apply, OnEnd on_end = {},
            QObject* parent = nullptr);
  ~EventPump() override;

  // Applies the events already queued, without waiting for more; runs the end when the channel
  // turns out closed. Start-up calls it once before start().
  void drain();
  // From now on sends wake the pump on this object's thread.
  void start();
  bool ended() const noexcept { return ended_; }

 private:
  struct Poster;
  void end();

  bridge::EventReceiver events_;
  Apply apply_;
  OnEnd on_end_;
  std::shared_ptr<Poster> poster_;
  bool ended_ = false;
};

}  // namespace tarvin::frontend
