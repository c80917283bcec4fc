/*
 * Adapts the number of parallel downloads to how recent attempts went. Each completion enters a
 * sliding window whose running totals give a health verdict without rescanning the samples. Every
 * fifth completion is an evaluation: a failure cuts the concurrency by about a quarter, a success
 * in a healthy window raises it by one.
 */
#include "utils/download/detail/adaptive_download_control.hpp"

#include <algorithm>

#include "utils/download/download.hpp"
#include "utils/log.hpp"

namespace tarvin::utils::detail {

void HealthWindow::record(const HealthSample& sample) {
  samples_.push_back(sample);
  ++count_;
  if (sample.ok) {
    ++ok_count_;
    latency_sum_ms_ += sample.latency_ms;
  }
}

void HealthWindow::drop_older_than_window(SteadyTime now) {
  while (!samples_.empty() && now - samples_.front().at > kLength) {
    const HealthSample& old = samples_.front();
    --count_;
    if (old.ok) {
      --ok_count_;
      latency_sum_ms_ -= old.latency_ms;
    }
    samples_.pop_front();
  }
}

bool HealthWindow::healthy() const {
  if (count_ == 0) return false;
  double ok_share = static_cast<double>(ok_count_) / static_cast<double>(count_);
  // Strictly more than 0.9: 9 ok out of 10 is not enough, 10 out of 11 is. Passing also means
  // ok_count_ is above zero, so the next division has a divisor.
  if (!(ok_share > 0.9)) return false;
  double mean_latency = static_cast<double>(latency_sum_ms_) / static_cast<double>(ok_count_);
  return mean_latency < 2000.0;
}

ConcurrencyController::ConcurrencyController(ConcurrencyLimits limits, Clock clock)
    : limits_(limits), clock_(std::move(clock)), concurrency_(limits.start) {}

bool ConcurrencyController::on_completion(bool ok, std::uint64_t latency_ms) {
  window_.record(HealthSample{clock_(), ok ? latency_ms : 0, ok});
  window_.drop_older_than_window(clock_());
  const bool healthy = window_.healthy();

  if (--evaluation_countdown_ != 0) return true;
  evaluation_countdown_ = kCompletionsPerEvaluation;

  const std::size_t current = concurrency_;
  std::size_t next = current;
  // Only this fifth completion's own outcome is tested; earlier failures count through the window.
  if (!ok) {
    if (current == limits_.smallest) {
      ++failures_at_smallest_;
      if (failures_at_smallest_ >= kFailuresAtSmallestToGiveUp) return false;
      log::warn(kAdaptiveDownloadLogTarget, "Timeouts at min concurrency: {}",
                failures_at_smallest_);
    }
    // A quarter rounded up, so at least 1: from 10 the step is 3 and 7 remain.
    std::size_t step = (current + 3) / 4;
    next = current > step ? std::max(current - step, limits_.smallest) : limits_.smallest;
  } else if (healthy) {
    next = std::min(current + 1, limits_.largest);
  }
  if (next != current) {
    if (next == limits_.smallest) failures_at_smallest_ = 0;
    concurrency_ = next;
    log::debug(kAdaptiveDownloadLogTarget, "New concurrency: {}", next);
  }
  return true;
}

}  // namespace tarvin::utils::detail
