/*
 * Downloads a list of items through a varying number of simultaneous attempts, driven from the
 * calling thread. The entry function prepares the temporary directory, the progress total and the
 * HTTP client, then hands over to a Run. There fill() starts attempts up to the controller's
 * limit, driving the Multi moves their transfers, finished attempts line up in completed_, and
 * settle() turns one result at a time into progress, a retry or the end of the run. After each
 * settled result fill() runs again, because both the limit and the number in flight may have
 * changed.
 */
#include "utils/download/adaptive_download.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <unordered_map>

#include "utils/download/detail/adaptive_download_control.hpp"
#include "utils/download/detail/download_attempt.hpp"
#include "utils/files/files.hpp"

namespace tarvin::utils {

// ---- Errors -------------------------------------------------------------------------------------

std::string AdaptiveDownloadError::ConnectionTimeout::message() const {
  return fmt::format("connection timed out after retries; latest error: {}",
                     source_error.message());
}
std::string AdaptiveDownloadError::ConnectionTimeout::debug() const {
  return fmt::format("ConnectionTimeout {{ source: {} }}", source_error.debug());
}

std::string AdaptiveDownloadError::ClientBuild::message() const {
  return fmt::format("failed to build HTTP client for adaptive downloader: {}",
                     build_error.message());
}
std::string AdaptiveDownloadError::ClientBuild::debug() const {
  return fmt::format("ClientBuild({})", build_error.debug());
}

std::string AdaptiveDownloadError::TmpDir::message() const {
  return fmt::format("failed to create temp dir {}: {}", path, source_error.message());
}
std::string AdaptiveDownloadError::TmpDir::debug() const {
  return fmt::format("TmpDir {{ path: {}, source: {} }}", debug_quote(path), source_error.debug());
}

std::string AdaptiveDownloadError::Download::message() const {
  return fmt::format("download failed: {}", attempt_error.message());
}
std::string AdaptiveDownloadError::Download::debug() const {
  return fmt::format("Download({})", attempt_error.debug());
}

// ---- The run ------------------------------------------------------------------------------------

namespace {

using detail::DownloadAttempt;
using SteadyClock = std::chrono::steady_clock;

// Owns the attempts of one run, keyed by their own addresses, which is how a pointer in completed_
// leads back to its owner. The completion callbacks capture `this`, so a Run must stay where it
// was built.
class Run {
 public:
  Run(std::vector<DownloadItem> items, const http::Client& client, ProgressReporter& progress,
      bool byte_mode, const std::filesystem::path& temp_dir, const AdaptiveDownloadOptions& options,
      AdaptiveDownloadStats* stats)
      : multi_(client),
        queue_(std::move(items)),
        progress_(progress),
        byte_mode_(byte_mode),
        temp_dir_(temp_dir),
        timings_(options.timings),
        limits_(options.limits),
        controller_({options.start_concurrency, options.min_concurrency, options.max_concurrency},
                    timings_.clock),
        stats_(stats),
        started_at_(SteadyClock::now()),
        last_change_(started_at_) {}

  // Closing the statistics here covers every way out of execute(), errors and cancellation
  // included.
  ~Run() { close_stats(); }

  std::expected<void, AdaptiveDownloadError> execute(std::stop_token stop) {
    fill();
    while (true) {
      while (completed_.empty()) {
        // fill() has just run, so with a limit of at least 1 an empty in_flight_ means that the
        // queue is empty too and all items are done.
        if (in_flight_.empty()) return {};
        http::Multi::DriveResult driven = multi_.drive(nearest_chunk_deadline(), stop);
        // The token is asked as well, since a stop may be requested while drive() returns for
        // another reason.
        if (driven == http::Multi::DriveResult::Stopped || stop.stop_requested()) {
          return std::unexpected(AdaptiveDownloadError::Cancelled{});
        }
        expire_stalled_bodies();
      }
      DownloadAttempt* finished = completed_.front();
      completed_.pop_front();
      // Extracting the node frees the attempt's place in the count but keeps the attempt alive
      // while its result is taken.
      auto owned = in_flight_.extract(finished);
      note_in_flight();
      AttemptResult result = owned.mapped()->take_result();
      if (auto ended = settle(std::move(result))) return std::unexpected(std::move(*ended));
      fill();
    }
  }

 private:
  void fill() {
    // A lowered limit cancels nothing. If it falls to 6 with 7 in flight, no attempt starts until
    // two more have finished.
    while (in_flight_.size() < controller_.concurrency() && !queue_.empty()) {
      DownloadItem item = std::move(queue_.back());
      queue_.pop_back();
      // The callback only records the pointer, so no attempt is destroyed inside its own callback
      // and in_flight_ does not change while it is being iterated. The reporter is passed only in
      // byte mode.
      auto attempt = std::make_unique<DownloadAttempt>(
          std::move(item), temp_dir_, byte_mode_ ? &progress_ : nullptr, timings_, limits_,
          [this](DownloadAttempt& done) { completed_.push_back(&done); });
      DownloadAttempt* raw = attempt.get();
      // Ownership is in place before start(), however soon the completion is reported.
      in_flight_.emplace(raw, std::move(attempt));
      if (stats_ != nullptr) ++stats_->attempts;
      note_in_flight();
      raw->start(multi_);
    }
  }

  // Steps of one completion; an error when the run ends with it.
  std::optional<AdaptiveDownloadError> settle(AttemptResult result) {
    bool ok = false;
    std::uint64_t latency_ms = 0;
    if (auto* done = std::get_if<AttemptDone>(&result.outcome)) {
      ok = true;
      latency_ms = done->latency_ms;
      // In byte mode the attempts report their own bytes, so advancing here too would count the
      // file twice.
      if (!byte_mode_) progress_.advance(1);
    } else if (auto* transient = std::get_if<AttemptTransient>(&result.outcome)) {
      latest_error_ = std::move(transient->error);
      // The back of the queue starts next: a retry goes before any untouched item.
      queue_.push_back(std::move(result.item));
    } else {
      // A fatal failure ends the run at once, without asking the controller.
      return AdaptiveDownloadError::Download{
          std::move(std::get<AttemptFatal>(result.outcome).error)};
    }
    // A refusal must follow at least one transient failure, because latest_error_ is dereferenced
    // without a check.
    if (!controller_.on_completion(ok, latency_ms)) {
      return AdaptiveDownloadError::ConnectionTimeout{std::move(*latest_error_)};
    }
    return std::nullopt;
  }

  // A body that starts during the next drive gets a deadline no sooner than a full chunk time-out
  // from now, so the drive never needs to wait longer than that.
  http::Clock::time_point nearest_chunk_deadline() const {
    // With a chunk time-out of 10 s and one body due in 3 s, the result is 3 s from now; attempts
    // without a deadline do not shorten the wait.
    auto nearest = http::Clock::now() + timings_.chunk_timeout;
    for (const auto& [raw, attempt] : in_flight_) {
      if (auto deadline = attempt->chunk_deadline(); deadline && *deadline < nearest) {
        nearest = *deadline;
      }
    }
    return nearest;
  }

  // Places the bodies the writer pool has settled; judges stalls at the drive's last read, so
  // that time spent placing files is never taken for a stall.
  void expire_stalled_bodies() {
    auto now = multi_.last_read_at();
    for (const auto& [raw, attempt] : in_flight_) {
      // An attempt whose poll_body() returns true is not judged for a stall in this pass.
      if (!attempt->poll_body()) attempt->expire_stalled_body(now);
    }
  }

  // Call after every change to in_flight_. The time since the last change is weighted with the old
  // count, before the new one is stored: 4 attempts for 2 s, then 2 for 1 s, add up to 10, a mean
  // of about 3.3 over 3 s.
  void note_in_flight() {
    if (stats_ == nullptr) return;
    auto now = SteadyClock::now();
    weighted_in_flight_ += static_cast<double>(counted_in_flight_) *
                           std::chrono::duration<double>(now - last_change_).count();
    last_change_ = now;
    counted_in_flight_ = in_flight_.size();
    stats_->peak_in_flight = std::max(stats_->peak_in_flight, counted_in_flight_);
  }

  void close_stats() {
    if (stats_ == nullptr) return;
    // Adds the last interval and moves last_change_ to now, so the division below spans the whole
    // run.
    note_in_flight();
    double seconds = std::chrono::duration<double>(last_change_ - started_at_).count();
    stats_->mean_in_flight = seconds > 0 ? weighted_in_flight_ / seconds : 0;
  }

  // Declared first: the attempts below stop their transfers on it when they go.
  http::Multi multi_;
  std::vector<DownloadItem> queue_;
  std::unordered_map<DownloadAttempt*, std::unique_ptr<DownloadAttempt>> in_flight_;
  // Non-owning; each pointer must still be a key of in_flight_ when it is taken out.
  std::deque<DownloadAttempt*> completed_;
  std::optional<DownloadAttemptError> latest_error_;
  ProgressReporter& progress_;
  bool byte_mode_;
  std::filesystem::path temp_dir_;
  DownloadTimings timings_;
  DownloadLimits limits_;
  // Initialized from timings_.clock, so it must stay declared after timings_.
  detail::ConcurrencyController controller_;

  AdaptiveDownloadStats* stats_;
  SteadyClock::time_point started_at_;
  SteadyClock::time_point last_change_;
  std::size_t counted_in_flight_ = 0;
  double weighted_in_flight_ = 0;
};

}  // namespace

std::expected<void, AdaptiveDownloadError> run_adaptive_download(
    std::vector<DownloadItem> items, ProgressReporter& progress,
    const std::filesystem::path& temp_dir, std::stop_token stop,
    const AdaptiveDownloadOptions& options, AdaptiveDownloadStats* stats) {
  // An empty list succeeds without creating the directory or setting a total.
  if (items.empty()) return {};

  std::error_code code;
  std::filesystem::create_directories(temp_dir, code);
  // The error code decides, because create_directories also returns false when the directory
  // already exists.
  if (code)
    return std::unexpected(
        AdaptiveDownloadError::TmpDir{temp_dir.string(), IoError::from_error_code(code)});
  // Temporary files of crashed runs ("dl-<pid>-<n>").
  remove_stale_named(temp_dir, "dl-", '-');

  // One item without a size switches the whole run to counting files: sizes 100, 200 and 300 give
  // a total of 600, but with one of them unknown the total is 3.
  const bool byte_mode =
      std::ranges::all_of(items, [](const DownloadItem& item) { return item.size.has_value(); });
  std::uint64_t total = items.size();
  if (byte_mode) {
    total = 0;
    for (const DownloadItem& item : items) total += *item.size;  // wraps on overflow
  }
  progress.set_total(total);

  http::ClientOptions client_options;
  client_options.connect_timeout = kDownloadConnectTimeout;
  client_options.response_head_timeout = options.response_head_timeout;
  auto client = http::Client::build(client_options);
  if (!client)
    return std::unexpected(AdaptiveDownloadError::ClientBuild{std::move(client).error()});

  // The caller's options are const, so a missing clock is filled in on a copy, before Run passes
  // it to the controller.
  AdaptiveDownloadOptions run_options = options;
  if (!run_options.timings.clock) {
    run_options.timings.clock = [] { return SteadyClock::now(); };
  }
  // Declared after the client, the Run and its Multi are destroyed before it.
  Run run(std::move(items), *client, progress, byte_mode, temp_dir, run_options, stats);
  return run.execute(std::move(stop));
}

}  // namespace tarvin::utils
