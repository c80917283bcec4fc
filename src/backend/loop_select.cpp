/*
 * Supplies the run loop's real clock: one object without state, made on first use and shared by
 * all callers, which reads the runtime's clock and leaves the sleeping to the waker.
 */
#include "backend/loop_select.hpp"

namespace tarvin::backend {
namespace {

class SteadyLoopClock final : public LoopClock {
 public:
  time_point now() override { return utils::runtime::Clock::now(); }
  void wait_until(utils::runtime::Waker& waker, time_point deadline,
                  std::stop_token stop) override {
    waker.wait_until(deadline, stop);
  }
};

}  // namespace

std::shared_ptr<LoopClock> steady_loop_clock() {
  static const auto clock = std::make_shared<SteadyLoopClock>();
  return clock;
}

}  // namespace tarvin::backend
