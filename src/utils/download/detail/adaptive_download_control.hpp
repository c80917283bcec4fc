#pragma once

// How many downloads a run keeps in flight: the completions of the last two seconds and the
// evaluation at every fifth completion that grows, shrinks or gives up.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

namespace tarvin::utils::detail {

using SteadyTime = std::chrono::steady_clock::time_point;

struct HealthSample {
  SteadyTime at;
  std::uint64_t latency_ms = 0;  // 0 for a failure
  bool ok = false;
};

// The completions of the last two seconds, with totals kept up to date on every change.
class HealthWindow {
 public:
  static constexpr std::chrono::seconds kLength{2};

  void record(const HealthSample& sample);
  // Drops the samples more than two seconds older than `now` (one exactly two seconds old stays).
  void drop_older_than_window(SteadyTime now);
  // More than 90 % ok, and the ok ones under 2000 ms on average.
  bool healthy() const;

  std::uint64_t count() const noexcept { return count_; }
  std::uint64_t ok_count() const noexcept { return ok_count_; }
  std::uint64_t latency_sum_ms() const noexcept { return latency_sum_ms_; }

 private:
  std::deque<HealthSample> samples_;
  std::uint64_t count_ = 0;
  std::uint64_t ok_count_ = 0;
  std::uint64_t latency_sum_ms_ = 0;
};

struct ConcurrencyLimits {
  std::size_t start = 4;
  std::size_t smallest = 1;
  std::size_t largest = 50;
};

class ConcurrencyController {
 public:
  static constexpr std::uint64_t kCompletionsPerEvaluation = 5;
  // Failed evaluations at the smallest concurrency that end the run (the first only warns).
  static constexpr std::uint64_t kFailuresAtSmallestToGiveUp = 2;

  using Clock = std::function<SteadyTime()>;

  ConcurrencyController(ConcurrencyLimits limits, Clock clock);

  std::size_t concurrency() const noexcept { return concurrency_; }

  // One completion of an attempt. False when the run must end with a connection time-out.
  bool on_completion(bool ok, std::uint64_t latency_ms);

  const HealthWindow& window() const noexcept { return window_; }

 private:
  ConcurrencyLimits limits_;
  Clock clock_;
  std::size_t concurrency_;
  HealthWindow window_;
  std::uint64_t failures_at_smallest_ = 0;
  std::uint64_t evaluation_countdown_ = kCompletionsPerEvaluation;
};

}  // namespace tarvin::utils::detail
