#pragma once

// Downloads a list of files to their places, keeping several in flight and adapting how many:
// it starts with 4, adds one at every fifth completion while the last two seconds went well,
// cuts back by a quarter when the fifth completion failed, retries every transient failure at
// once, and gives up when failures go on at one download at a time. All attempts of a run are
// transfers of one http::Multi, driven from the calling thread.
//
//   TaskHandle stage = add_task(list, TaskKind::DownloadingFiles, unit, label);
//   auto done = run_adaptive_download(std::move(items), stage, instance_dir / ".tmp", stop);
//   if (done) finish_task(stage);

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "utils/download/download.hpp"
#include "utils/error.hpp"
#include "utils/files/file_tasks.hpp"
#include "utils/progress.hpp"

namespace tarvin::utils {

// The connect time-out of every run's HTTP client.
inline constexpr std::chrono::seconds kDownloadConnectTimeout{4};

namespace adaptive_download_error {

struct ConnectionTimeout {
  static constexpr std::string_view name = "ConnectionTimeout";
  DownloadAttemptError source_error;  // the latest transient failure
  std::string message() const;
  std::string debug() const;
  const Error* source() const noexcept { return &source_error; }
};

struct ClientBuild {
  static constexpr std::string_view name = "ClientBuild";
  http::HttpError build_error;
  std::string message() const;
  std::string debug() const;
  // No cause: the text already carries the build error's text.
  const Error* source() const noexcept { return nullptr; }
};

struct TmpDir {
  static constexpr std::string_view name = "TmpDir";
  std::string path;
  IoError source_error;
  std::string message() const;
  std::string debug() const;
  const Error* source() const noexcept { return &source_error; }
};

struct Download {
  static constexpr std::string_view name = "Download";
  DownloadAttemptError attempt_error;  // the attempt that failed for good
  std::string message() const;
  std::string debug() const;
  // The text carries the attempt's own, but not always its causes' (what curl said of a body
  // past its cap), which failure texts take from here.
  const Error* source() const noexcept { return &attempt_error; }
};

}  // namespace adaptive_download_error

struct AdaptiveDownloadError
    : VariantError<adaptive_download_error::ConnectionTimeout, adaptive_download_error::ClientBuild,
                   adaptive_download_error::TmpDir, adaptive_download_error::Download,
                   // The caller's stop token was triggered; the run was abandoned.
                   ErrorText<"Cancelled", "download cancelled">> {
  TARVIN_ERROR_CASES(ConnectionTimeout, ClientBuild, TmpDir, Download, Cancelled);
};

// Knobs for tests and benchmarks; the defaults are the program's.
struct AdaptiveDownloadOptions {
  DownloadTimings timings{};
  DownloadLimits limits{};
  // Whether a response head may keep the request waiting (30 s by default).
  std::chrono::milliseconds response_head_timeout = std::chrono::seconds(30);
  // The concurrency a run starts at and stays within.
  std::size_t start_concurrency = 4;
  std::size_t min_concurrency = 1;
  std::size_t max_concurrency = 50;
};

// What a finished run saw of its own concurrency (for benchmarks).
struct AdaptiveDownloadStats {
  std::size_t peak_in_flight = 0;
  // Attempts in flight, averaged over the run's time.
  double mean_in_flight = 0;
  std::size_t attempts = 0;
};

// Fetches every item into place (checking its SHA-1 when it has one), reporting on `progress`:
// one set_total (bytes when every item has a size, else files), then byte advances and rewinds
// from the attempts, or one advance per placed file. Never calls finish. The temporary files go
// into `temp_dir`, which is created when missing and holds none of them when the run has ended.
std::expected<void, AdaptiveDownloadError> run_adaptive_download(
    std::vector<DownloadItem> items, ProgressReporter& progress,
    const std::filesystem::path& temp_dir, std::stop_token stop = {},
    const AdaptiveDownloadOptions& options = {}, AdaptiveDownloadStats* stats = nullptr);

}  // namespace tarvin::utils
