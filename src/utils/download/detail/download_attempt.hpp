#pragma once

// One download attempt as a transfer on an http::Multi: the request, the temporary file written
// and digested block by block on the writer pool, and the placing steps once the pool has
// settled the body.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "utils/download/detail/download_body.hpp"
#include "utils/download/download.hpp"
#include "utils/files/temp_file.hpp"

namespace tarvin::utils::detail {

class DownloadAttempt final : public http::TransferHandler {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  // `finished` is called once, when the outcome is known (not when the attempt is abandoned).
  DownloadAttempt(DownloadItem item, const std::filesystem::path& temp_dir,
                  ProgressReporter* reporter, const DownloadTimings& timings,
                  const DownloadLimits& limits, std::function<void(DownloadAttempt&)> finished);
  // Abandons an attempt still running: its transfer stops and its temporary file goes.
  ~DownloadAttempt() override;
  DownloadAttempt(const DownloadAttempt&) = delete;
  DownloadAttempt& operator=(const DownloadAttempt&) = delete;

  // Sends the request on `multi`, which must outlive the attempt.
  void start(http::Multi& multi);

  // When the body stalls: the moment it times out.
  std::optional<SteadyTime> chunk_deadline() const;
  // Fails the attempt when its body has stalled past the deadline at `now`: the multi's last
  // read, so that what had arrived counts.
  bool expire_stalled_body(SteadyTime now);

  // Places the file once the writer pool has settled a complete body (which wakes the multi);
  // whether the attempt has finished.
  bool poll_body();

  bool finished() const noexcept { return result_.has_value(); }
  AttemptResult take_result() { return std::move(*result_); }

  bool on_head(const http::ResponseHead& head) override;
  bool has_room(std::size_t size) override;
  bool on_body(std::span<const std::byte> block) override;
  void on_complete(std::expected<void, http::HttpError> result) override;

 private:
  void fail(DownloadAttemptError error);
  void succeed();
  std::optional<DownloadAttemptError> place(
      std::optional<std::expected<std::string, IoError>> digest);
  std::optional<DownloadAttemptError> open_temp_file(std::optional<std::uint64_t> length);

  DownloadItem item_;
  std::string url_;
  std::filesystem::path temp_dir_;
  ProgressReporter* reporter_;
  DownloadTimings timings_;
  DownloadLimits limits_;
  std::function<void(DownloadAttempt&)> finished_;

  http::Multi* multi_ = nullptr;
  std::optional<http::Multi::TransferId> transfer_;
  SteadyTime started_at_{};
  // Set from the response head on: the body phase, with its chunk clock, which stands still
  // while the transfer waits for room (the disk is behind, not the server).
  std::optional<SteadyTime> last_block_at_;
  bool waiting_for_room_ = false;
  std::filesystem::path temp_path_;
  std::optional<TempFileGuard> guard_;
  // From the response head until the body is settled or abandoned.
  std::unique_ptr<BodyWriter> body_;
  bool awaiting_body_ = false;
  std::atomic<std::uint64_t> reported_bytes_{0};
  std::uint64_t received_bytes_ = 0;
  // A failure of ours that stopped the transfer.
  std::optional<DownloadAttemptError> stop_reason_;
  std::optional<AttemptResult> result_;
};

// The next value of the process-wide temporary-name counter.
std::uint64_t next_temp_name_number();

}  // namespace tarvin::utils::detail
