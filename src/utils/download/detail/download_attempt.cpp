/*
 * Carries one file from request to final path. The response head is checked and opens a temporary
 * file, body blocks go through a BodyWriter that may write them on pool threads, and the finished
 * body is verified and renamed into place. A handler that refuses to go on stores its reason in
 * stop_reason_ and returns false, and on_complete turns that into the result. A complete body has
 * a second stage: it must be settled by the writer before poll_body can place it. Success and
 * failure both end by filling result_ and then calling finished_.
 */
#include "utils/download/detail/download_attempt.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "utils/files/files.hpp"
#include "utils/log.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/output_file.hpp"
#include "utils/text/text.hpp"

namespace tarvin::utils::detail {

namespace {

namespace log = utils::log;

std::atomic<std::uint64_t> temp_name_counter{0};

// Whole milliseconds, cut off rather than rounded: 1999.9 ms gives 1999. A negative span gives 0,
// since the cast to unsigned would turn it into a huge number.
std::uint64_t whole_ms(std::chrono::steady_clock::duration elapsed) {
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

// fetch_add hands back the old value in one atomic step, so concurrent callers get different
// numbers. With the process id in the name, this keeps the temporary files of parallel attempts
// apart.
std::uint64_t next_temp_name_number() { return temp_name_counter.fetch_add(1); }

DownloadAttempt::DownloadAttempt(DownloadItem item, const std::filesystem::path& temp_dir,
                                 ProgressReporter* reporter, const DownloadTimings& timings,
                                 const DownloadLimits& limits,
                                 std::function<void(DownloadAttempt&)> finished)
    : item_(std::move(item)),
      url_(item_.url.href()),
      temp_dir_(temp_dir),
      reporter_(reporter),
      timings_(timings),
      limits_(limits),
      finished_(std::move(finished)) {
  if (!timings_.clock) timings_.clock = [] { return std::chrono::steady_clock::now(); };
}

DownloadAttempt::~DownloadAttempt() {
  if (transfer_) multi_->cancel(*transfer_);
  // The guard removes the temporary file of an attempt that did not place it.
}

void DownloadAttempt::start(http::Multi& multi) {
  multi_ = &multi;
  started_at_ = timings_.clock();
  http::Request request = http::Request::get(url_);
  // A known size is held to exactly (on_head, on_body); without one, a cap.
  if (!item_.size) request.max_body = limits_.unsized_body;
  auto id = multi.start(request, *this);
  // A request that cannot start fails at once, so finished_ may run before start() returns.
  if (!id) {
    fail(DownloadAttemptError::Http{url_, std::move(id).error()});
    return;
  }
  transfer_ = *id;
}

std::optional<DownloadAttempt::SteadyTime> DownloadAttempt::chunk_deadline() const {
  // No deadline before the head has arrived, after the transfer has ended or while it is paused
  // for room.
  if (!transfer_ || !last_block_at_ || waiting_for_room_) return std::nullopt;
  return *last_block_at_ + timings_.chunk_timeout;
}

bool DownloadAttempt::expire_stalled_body(SteadyTime now) {
  auto deadline = chunk_deadline();
  if (!deadline || now < *deadline) return false;
  multi_->cancel(*transfer_);
  transfer_.reset();
  fail(DownloadAttemptError::ChunkTimeout{url_, {}});
  return true;
}

std::optional<DownloadAttemptError> DownloadAttempt::open_temp_file(
    std::optional<std::uint64_t> length) {
  temp_path_ =
      temp_dir_ / fmt::format("dl-{}-{}", platform::current_process_id(), next_temp_name_number());
  guard_.emplace(temp_path_);
  // Never through a link or into a file planted at this name.
  auto file = platform::OutputFile::open(temp_path_, platform::OutputFile::Mode::CreateNew,
                                         std::filesystem::perms(0644));
  if (!file) return DownloadAttemptError::Io{temp_path_.string(), std::move(file).error()};
  std::unique_ptr<ContentDigest> digest;
  if (item_.sha1) digest = make_content_digest(temp_path_, length);
  // The length also picks the way of writing: below 64 KiB blocks are written where they arrive,
  // otherwise, or when it is unknown, they go to the pool.
  body_ = std::make_unique<BodyWriter>(
      std::move(*file), std::move(digest), length,
      limits_.writers != nullptr ? *limits_.writers : BodyWriters::shared());
  // Runs on whichever thread gives room back, so it captures the multi and not this attempt.
  body_->set_room_callback([multi = multi_] { multi->resume_paused(); });
  return std::nullopt;
}

bool DownloadAttempt::on_head(const http::ResponseHead& head) {
  // Only a 2xx body is content: an unfollowed redirect or an unknown status is never placed.
  if (auto status = http::check_success_status(head); !status) {
    stop_reason_ = DownloadAttemptError::Http{url_, std::move(status).error()};
    return false;
  }
  if (item_.size && head.content_length && *head.content_length != *item_.size) {
    stop_reason_ =
        DownloadAttemptError::SizeMismatch{url_, *item_.size, *head.content_length,
                                           DownloadAttemptError::SizeMismatch::Seen::Declared};
    return false;
  }
  std::filesystem::path parent = item_.path.parent_path();
  if (!parent.empty()) {
    std::error_code code;
    std::filesystem::create_directories(parent, code);
    if (code) {
      stop_reason_ = DownloadAttemptError::Io{parent.string(), IoError::from_error_code(code)};
      return false;
    }
  }
  if (auto failure = open_temp_file(head.content_length ? head.content_length : item_.size)) {
    stop_reason_ = std::move(failure);
    return false;
  }
  // Starts the chunk clock. It reads the steady clock directly and not timings_.clock, so the
  // `now` passed to expire_stalled_body must be on that same clock.
  last_block_at_ = std::chrono::steady_clock::now();
  return true;
}

bool DownloadAttempt::has_room(std::size_t size) {
  // A block past the size is refused in on_body, without taking room for it.
  const bool past_size = item_.size && size > *item_.size - received_bytes_;
  if (body_ && !past_size && !body_->has_room(size)) {
    waiting_for_room_ = true;
    return false;
  }
  // The first block after a pause restarts the chunk clock, so time spent waiting for the disk is
  // not taken for a stalled server.
  if (waiting_for_room_) {
    waiting_for_room_ = false;
    last_block_at_ = std::chrono::steady_clock::now();
  }
  return true;
}

bool DownloadAttempt::on_body(std::span<const std::byte> block) {
  if (item_.size && block.size() > *item_.size - received_bytes_) {
    stop_reason_ =
        DownloadAttemptError::SizeMismatch{url_, *item_.size, received_bytes_ + block.size(),
                                           DownloadAttemptError::SizeMismatch::Seen::AtLeast};
    return false;
  }
  body_->add(block);
  // Pool writes happen after add() has returned, so a failure seen here can belong to an earlier
  // block.
  if (body_->failed()) {
    stop_reason_ = DownloadAttemptError::Io{temp_path_.string(), body_->failure()};
    return false;
  }
  received_bytes_ += block.size();
  if (reporter_ != nullptr) {
    reported_bytes_ += block.size();
    reporter_->advance(block.size());
  }
  last_block_at_ = std::chrono::steady_clock::now();
  return true;
}

void DownloadAttempt::on_complete(std::expected<void, http::HttpError> result) {
  transfer_.reset();
  if (!result) {
    // Our own reason comes first: the transfer's error is then only the result of our stopping it.
    if (stop_reason_) {
      fail(std::move(*stop_reason_));
    } else if (body_ && body_->failed()) {
      // The bytes that failed to reach the disk came before the transfer's own failure.
      fail(DownloadAttemptError::Io{temp_path_.string(), body_->failure()});
    } else {
      fail(DownloadAttemptError::Http{url_, std::move(result).error()});
    }
    return;
  }
  awaiting_body_ = true;
  // end() returns true for a short body, which is settled on the spot and placed here. Otherwise
  // the pool wakes the multi once it has settled the body, and a later poll_body places it.
  if (body_->end([multi = multi_] { multi->wake(); })) poll_body();
}

bool DownloadAttempt::poll_body() {
  // awaiting_body_ is tested first because body_ is null before the head and again after the
  // outcome was taken.
  if (!awaiting_body_ || !body_->settled()) return finished();
  awaiting_body_ = false;
  BodyWriter::Outcome outcome = body_->take_outcome();
  body_.reset();
  if (outcome.failure) {
    fail(DownloadAttemptError::Io{temp_path_.string(), std::move(*outcome.failure)});
  } else if (auto failure = place(std::move(outcome.digest))) {
    fail(std::move(*failure));
  } else {
    succeed();
  }
  return true;
}

// Checks run before the rename, so a file of the wrong size or digest never replaces the one at
// the target.
std::optional<DownloadAttemptError> DownloadAttempt::place(
    std::optional<std::expected<std::string, IoError>> digest) {
  std::error_code missing;
  if (!std::filesystem::exists(std::filesystem::status(temp_path_, missing)) || missing) {
    return DownloadAttemptError::MissingTempFile{temp_path_.string()};
  }
  // Too many bytes were already refused in on_body, so this catches a body that ended short.
  if (item_.size && received_bytes_ != *item_.size) {
    return DownloadAttemptError::SizeMismatch{url_, *item_.size, received_bytes_};
  }
  if (item_.sha1) {
    // The digest is present here: the writer was given one because sha1 is set, and poll_body has
    // ruled out a write failure.
    auto actual = std::move(*digest);
    if (!actual) return DownloadAttemptError::Io{temp_path_.string(), std::move(actual).error()};
    if (!ascii_iequals(*actual, *item_.sha1)) {
      return DownloadAttemptError::DigestMismatch{url_, *item_.sha1, std::move(*actual)};
    }
  }
  // A rename replaces whatever non-directory stands at the target (a link itself, never what it
  // points to). A directory there is never removed to make room: it may be a game folder with
  // its worlds, named by a catalog entry that names no file. The move fails instead.
  if (auto moved = platform::replace_file(temp_path_, item_.path); !moved) {
    return DownloadAttemptError::Io{
        fmt::format("{} -> {}", temp_path_.string(), item_.path.string()),
        std::move(moved).error()};
  }
  return std::nullopt;
}

void DownloadAttempt::succeed() {
  // The file has been renamed away, so the guard must no longer remove anything at the temporary
  // path.
  guard_->disarm();
  std::uint64_t latency_ms = whole_ms(timings_.clock() - started_at_);
  if (reporter_ != nullptr && item_.size) {
    std::uint64_t reported = reported_bytes_.load();
    if (*item_.size > reported) reporter_->advance(*item_.size - reported);
    if (reported > *item_.size) reporter_->rewind(reported - *item_.size);
  }
  // item_ is moved into the result, so whatever needs it must come before this line. The callback
  // comes last, when take_result() already has something to give.
  result_ = AttemptResult{AttemptDone{latency_ms}, std::move(item_)};
  if (finished_) finished_(*this);
}

void DownloadAttempt::fail(DownloadAttemptError error) {
  // Dropping the writer marks the body abandoned, so the pool discards buffers still queued
  // instead of writing them.
  body_.reset();
  guard_.reset();
  if (reporter_ != nullptr) {
    // Takes back this attempt's progress, so a retry does not count it twice: after 300 reported
    // bytes the reporter is rewound by 300.
    std::uint64_t reported = reported_bytes_.exchange(0);
    if (reported > 0) reporter_->rewind(reported);
  }
  // Decided before the error is moved into the result. Both kinds hand the item back with it.
  bool transient = is_transient_error(error);
  if (transient) {
    log::debug(kAdaptiveDownloadLogTarget, "Transient error downloading {}: {}", url_,
               error.debug());
    result_ = AttemptResult{AttemptTransient{std::move(error)}, std::move(item_)};
  } else {
    log::debug(kAdaptiveDownloadLogTarget, "Error downloading {}: {}", url_, error.debug());
    result_ = AttemptResult{AttemptFatal{std::move(error)}, std::move(item_)};
  }
  if (finished_) finished_(*this);
}

}  // namespace tarvin::utils::detail
