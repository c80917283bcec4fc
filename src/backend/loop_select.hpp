#pragma once

// How the run loop waits on its three sources: the interval tick, the commands and the task
// messages. Each look starts at a source drawn at random and takes the first that is ready, so no
// source starves the others; a source that is not taken keeps what it holds.
//
//   LoopSelect<Command, Message> select(commands, messages, clock, std::chrono::hours(1), seed);
//   while (auto item = select.next(stop)) { ... }   // a Tick, a command or a message

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <random>
#include <stop_token>
#include <variant>

#include "utils/runtime.hpp"

namespace tarvin::backend {

// The time the loop reads and sleeps on; tests drive one by hand.
class LoopClock {
 public:
  using time_point = utils::runtime::Clock::time_point;
  virtual ~LoopClock() = default;
  virtual time_point now() = 0;
  // Returns on a wake of `waker`, once `deadline` has come on this clock, or on stop; it may
  // return early.
  virtual void wait_until(utils::runtime::Waker& waker, time_point deadline,
                          std::stop_token stop) = 0;
};

// The monotonic clock of the process.
std::shared_ptr<LoopClock> steady_loop_clock();

// A tick later than this after its deadline moves the schedule instead of being made up.
inline constexpr std::chrono::milliseconds kLateTickSlack{5};

struct Tick {};

enum class LoopEnd { CommandsClosed, MessagesClosed, Stopped };

template <class Command, class Message>
class LoopSelect {
 public:
  using Item = std::variant<Tick, Command, Message>;

  // The first tick is due one period from now.
  LoopSelect(utils::runtime::Receiver<Command>& commands,
             utils::runtime::Receiver<Message>& messages, std::shared_ptr<LoopClock> clock,
             utils::runtime::Clock::duration period, std::uint64_t seed)
      : commands_(commands),
        messages_(messages),
        clock_(std::move(clock)),
        period_(period),
        next_tick_(clock_->now() + period),
        waker_(std::make_shared<utils::runtime::Waker>()),
        random_(seed) {
    commands_.set_waker(waker_);
    messages_.set_waker(waker_);
  }
  LoopSelect(const LoopSelect&) = delete;
  LoopSelect& operator=(const LoopSelect&) = delete;
  ~LoopSelect() {
    commands_.set_waker(nullptr);
    messages_.set_waker(nullptr);
  }

  std::expected<Item, LoopEnd> next(std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::uint32_t start = std::uniform_int_distribution<std::uint32_t>(0, 2)(random_);
      for (std::uint32_t i = 0; i < 3; ++i) {
        switch ((start + i) % 3) {
          case 0:
            if (auto tick = take_tick()) return Item(std::in_place_index<0>);
            break;
          case 1:
            if (auto command = commands_.try_recv()) {
              return Item(std::in_place_index<1>, std::move(*command));
            } else if (command.error() == utils::runtime::TryRecvError::Closed) {
              return std::unexpected(LoopEnd::CommandsClosed);
            }
            break;
          default:
            if (auto message = messages_.try_recv()) {
              return Item(std::in_place_index<2>, std::move(*message));
            } else if (message.error() == utils::runtime::TryRecvError::Closed) {
              return std::unexpected(LoopEnd::MessagesClosed);
            }
            break;
        }
      }
      // A send between the looks above and this wait has already woken the waker.
      clock_->wait_until(*waker_, next_tick_, stop);
    }
    return std::unexpected(LoopEnd::Stopped);
  }

  LoopClock::time_point next_tick() const noexcept { return next_tick_; }

 private:
  bool take_tick() {
    auto now = clock_->now();
    if (now < next_tick_) return false;
    // Missed ticks (the computer slept) are not made up in a burst.
    next_tick_ = now - next_tick_ > kLateTickSlack ? now + period_ : next_tick_ + period_;
    return true;
  }

  utils::runtime::Receiver<Command>& commands_;
  utils::runtime::Receiver<Message>& messages_;
  std::shared_ptr<LoopClock> clock_;
  utils::runtime::Clock::duration period_;
  LoopClock::time_point next_tick_;
  std::shared_ptr<utils::runtime::Waker> waker_;
  std::minstd_rand random_;
};

}  // namespace tarvin::backend
