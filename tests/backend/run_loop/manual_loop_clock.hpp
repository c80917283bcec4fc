#pragma once

// A run-loop clock that only moves when a test moves it; moving it wakes the waiting loop.

#include <memory>
#include <mutex>

#include "backend/loop_select.hpp"

namespace tarvin::test {

class ManualLoopClock final : public backend::LoopClock {
 public:
  time_point now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void advance(utils::runtime::Clock::duration by) {
    utils::runtime::Waker* waker = nullptr;
    {
      std::lock_guard lock(mutex_);
      now_ += by;
      waker = waiting_;
    }
    if (waker) waker->wake();
  }
  void wait_until(utils::runtime::Waker& waker, time_point deadline,
                  std::stop_token stop) override {
    {
      std::lock_guard lock(mutex_);
      if (now_ >= deadline) return;
      waiting_ = &waker;
    }
    waker.wait(stop);
    std::lock_guard lock(mutex_);
    waiting_ = nullptr;
  }

 private:
  std::mutex mutex_;
  time_point now_{};
  utils::runtime::Waker* waiting_ = nullptr;
};

}  // namespace tarvin::test
