#pragma once

// One attempt at bringing one DownloadItem to its path: GET the URL, stream the body into a
// temporary file of its own (at most `chunk_timeout` between two body blocks), check the SHA-1
// taken as the bytes arrive, clear what stands at the target and move the file there. Every
// failure is sorted into transient (worth retrying) or fatal; the attempt never fails on its own.
//
// The adaptive downloader drives many attempts on one http::Multi; download_one_file runs a
// single one on its own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "utils/error.hpp"
#include "utils/files/file_tasks.hpp"
#include "utils/net/http.hpp"
#include "utils/progress.hpp"

namespace tarvin::utils {

inline constexpr std::string_view kAdaptiveDownloadLogTarget = "utils::adaptive_download";

// The time-out marker of a wait that reached its deadline.
class DeadlineElapsed final : public Error {
 public:
  std::string message() const override { return "deadline has elapsed"; }
  std::string debug() const override { return "Elapsed(())"; }
};

namespace download_attempt_error {

struct Http {
  static constexpr std::string_view name = "Http";
  std::string url;
  http::HttpError source_error;
  std::string message() const;
  std::string debug() const;
  const Error* source() const noexcept { return &source_error; }
};

struct Io {
  static constexpr std::string_view name = "Io";
  std::string path;
  IoError source_error;
  std::string message() const;
  std::string debug() const;
  const Error* source() const noexcept { return &source_error; }
};

struct ChunkTimeout {
  static constexpr std::string_view name = "ChunkTimeout";
  std::string url;
  DeadlineElapsed source_error;
  std::string message() const;
  std::string debug() const;
  const Error* source() const noexcept { return &source_error; }
};

struct MissingTempFile {
  static constexpr std::string_view name = "MissingTempFile";
  std::string path;
  std::string message() const;
  std::string debug() const;
  const Error* source() const noexcept { return nullptr; }
};

struct DigestMismatch {
  static constexpr std::string_view name = "DigestMismatch";
  std::string url;
  std::string expected;
  std::string actual;  // 40 lower-case hexadecimal characters
  std::string message() const;
  std::string debug() const;
  const Error* source() const noexcept { return nullptr; }
};

// The body's length differs from the item's known size: a cut or substituted answer. It is
// caught as early as it shows: at the head when the response declares another length, and at
// the block that would run past the size, so no more than the size is ever written.
struct SizeMismatch {
  static constexpr std::string_view name = "SizeMismatch";
  enum class Seen : std::uint8_t {
    Whole,     // `actual` is the whole body
    AtLeast,   // the body ran past the size: `actual` bytes had come when it was stopped
    Declared,  // `actual` is the length the response head declared; nothing was written
  };
  std::string url;
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
  Seen seen = Seen::Whole;
  std::string message() const;
  std::string debug() const;
  const Error* source() const noexcept { return nullptr; }
};

}  // namespace download_attempt_error

struct DownloadAttemptError
    : VariantError<download_attempt_error::Http, download_attempt_error::Io,
                   download_attempt_error::ChunkTimeout, download_attempt_error::MissingTempFile,
                   download_attempt_error::DigestMismatch, download_attempt_error::SizeMismatch> {
  TARVIN_ERROR_CASES(Http, Io, ChunkTimeout, MissingTempFile, DigestMismatch, SizeMismatch);
};

// Whether the run should try the item again: chunk time-outs, bodies of the wrong size, and HTTP
// failures that are
// time-outs, arose while connecting, carry status 523 or belong to a transient failure class.
bool is_transient_error(const DownloadAttemptError& error);

// The transient class of an HTTP client failure ("connection reset", "Connection refused", ...),
// from the curl failure and the OS error behind it, or from the texts in curl's own description
// of a transport failure (never the URL, nor a status).
std::optional<std::string_view> transient_failure_class(const http::HttpError& error);

struct AttemptDone {
  // The whole attempt, from before the request to after the move.
  std::uint64_t latency_ms = 0;
};
struct AttemptTransient {
  DownloadAttemptError error;
};
struct AttemptFatal {
  DownloadAttemptError error;
};
using AttemptOutcome = std::variant<AttemptDone, AttemptTransient, AttemptFatal>;

struct AttemptResult {
  AttemptOutcome outcome;
  DownloadItem item;
};

// The longest body an item without a known size may have: larger than any library, mod or
// resource pack an instance names, and small enough that a server sending without end fails the
// attempt long before it fills the disk.
inline constexpr std::uint64_t kMaxUnsizedDownload = std::uint64_t{1024} * 1024 * 1024;

namespace detail {
class BodyWriters;
}

// What an attempt may write, and hold on its way to the disk.
struct DownloadLimits {
  // The longest body of an item without a size; longer fails the attempt with an Http error
  // that names the limit.
  std::uint64_t unsized_body = kMaxUnsizedDownload;
  // The writers that take bodies to disk, whose room (32 MiB across every attempt, 8 MiB for
  // one) bounds what waits in memory: a transfer without room pauses. The program's own unless
  // a test or a benchmark brings writers of its own (a slow disk, a smaller room).
  detail::BodyWriters* writers = nullptr;
};

struct DownloadTimings {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The longest wait for the next block of a body.
  std::chrono::milliseconds chunk_timeout = std::chrono::seconds(4);
  // Measures latencies (and the health window of a run); the monotonic clock unless a test
  // gives one.
  Clock clock{};
};

// Makes one attempt with `client`. Byte progress goes to `reporter` when given; a failed attempt
// takes its bytes back, a placed file counts exactly its declared size. Nothing when stop was
// requested first: the attempt is abandoned (no temporary file left, nothing logged, reported
// bytes not taken back).
std::optional<AttemptResult> download_one_file(DownloadItem item, const http::Client& client,
                                               const std::filesystem::path& temp_dir,
                                               ProgressReporter* reporter,
                                               std::stop_token stop = {},
                                               const DownloadTimings& timings = {},
                                               const DownloadLimits& limits = {});

}  // namespace tarvin::utils
