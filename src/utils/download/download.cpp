#include "utils/download/download.hpp"

#include <algorithm>
#include <array>

#include <curl/curl.h>

#include "utils/download/detail/download_attempt.hpp"
#include "utils/platform/os_error.hpp"

namespace tarvin::utils {
namespace {

// The failure classes that are worth a retry, as the texts other HTTP stacks give them, and the
// curl and OS failures that belong to each. The first matching row wins, so rows that name an OS
// error sit before the rows that name only a curl code.
struct TransientFailureRow {
  std::string_view failure_class;
  std::optional<int> curl_code;  // any code when absent
  std::optional<int> os_error;   // any OS error when absent; 0: none at all
};

using platform::socket_failure_code;
using platform::SocketFailure;

// The OS errors are the system's socket codes, which are other numbers on Windows than errno's.
const std::array<TransientFailureRow, 14>& transient_failures() {
  static const std::array<TransientFailureRow, 14> rows{{
      {"connection reset", std::nullopt, socket_failure_code(SocketFailure::ConnectionReset)},
      {"connection aborted", std::nullopt, socket_failure_code(SocketFailure::ConnectionAborted)},
      {"broken pipe", std::nullopt, socket_failure_code(SocketFailure::BrokenPipe)},
      {"Connection refused", std::nullopt, socket_failure_code(SocketFailure::ConnectionRefused)},
      {"Network is unreachable", std::nullopt,
       socket_failure_code(SocketFailure::NetworkUnreachable)},
      {"Network is unreachable", std::nullopt, socket_failure_code(SocketFailure::HostUnreachable)},
      {"Connection timed out", std::nullopt, socket_failure_code(SocketFailure::TimedOut)},
      // The body ended before the length the head promised.
      {"connection closed before message completed", CURLE_PARTIAL_FILE, std::nullopt},
      // A TLS stream that ended without its close_notify: the TLS layer reports no OS error.
      {"peer closed connection without sending TLS close_notify", CURLE_RECV_ERROR, 0},
      // The server closed the connection without any answer.
      {"peer closed connection", CURLE_GOT_NOTHING, std::nullopt},
      // An HTTP/2 connection or stream that the server closed.
      {"connection closed", CURLE_HTTP2, std::nullopt},
      {"connection closed", CURLE_HTTP2_STREAM, std::nullopt},
      {"SendRequest", CURLE_SEND_ERROR, std::nullopt},
      {"connection error", CURLE_RECV_ERROR, std::nullopt},
  }};
  return rows;
}

// The same classes as texts, looked for in a failure's description.
constexpr std::array<std::string_view, 12> kTransientTexts{
    "connection closed before message completed",
    "peer closed connection without sending TLS close_notify",
    "peer closed connection",
    "connection closed",
    "connection reset",
    "connection aborted",
    "broken pipe",
    "SendRequest",
    "connection error",
    "Connection refused",
    "Network is unreachable",
    "Connection timed out",
};

}  // namespace

// ---- Errors -------------------------------------------------------------------------------------

std::string DownloadAttemptError::Http::message() const {
  return fmt::format("network request failed while downloading {}: {}", url,
                     source_error.message());
}
std::string DownloadAttemptError::Http::debug() const {
  return fmt::format("Http {{ url: {}, source: {} }}", debug_quote(url), source_error.debug());
}

std::string DownloadAttemptError::Io::message() const {
  return fmt::format("file I/O failed while downloading {}: {}", path, source_error.message());
}
std::string DownloadAttemptError::Io::debug() const {
  return fmt::format("Io {{ path: {}, source: {} }}", debug_quote(path), source_error.debug());
}

std::string DownloadAttemptError::ChunkTimeout::message() const {
  return fmt::format("timed out while waiting for download chunk from {}: {}", url,
                     source_error.message());
}
std::string DownloadAttemptError::ChunkTimeout::debug() const {
  return fmt::format("ChunkTimeout {{ url: {}, source: {} }}", debug_quote(url),
                     source_error.debug());
}

std::string DownloadAttemptError::MissingTempFile::message() const {
  return fmt::format("temporary file {} does not exist after download", path);
}
std::string DownloadAttemptError::MissingTempFile::debug() const {
  return fmt::format("MissingTempFile {{ path: {} }}", debug_quote(path));
}

std::string DownloadAttemptError::DigestMismatch::message() const {
  return fmt::format("SHA-1 mismatch for {}: expected {}, got {}", url, expected, actual);
}
std::string DownloadAttemptError::DigestMismatch::debug() const {
  return fmt::format("DigestMismatch {{ url: {}, expected: {}, actual: {} }}", debug_quote(url),
                     debug_quote(expected), debug_quote(actual));
}

std::string DownloadAttemptError::SizeMismatch::message() const {
  switch (seen) {
    case Seen::Whole: break;
    case Seen::AtLeast:
      return fmt::format("size mismatch for {}: expected {} bytes, got at least {}", url, expected,
                         actual);
    case Seen::Declared:
      return fmt::format("size mismatch for {}: expected {} bytes, the server declared {}", url,
                         expected, actual);
  }
  return fmt::format("size mismatch for {}: expected {} bytes, got {}", url, expected, actual);
}
std::string DownloadAttemptError::SizeMismatch::debug() const {
  std::string_view seen_name = seen == Seen::AtLeast    ? "AtLeast"
                               : seen == Seen::Declared ? "Declared"
                                                        : "Whole";
  return fmt::format("SizeMismatch {{ url: {}, expected: {}, actual: {}, seen: {} }}",
                     debug_quote(url), expected, actual, seen_name);
}

// ---- Sorting ------------------------------------------------------------------------------------

std::optional<std::string_view> transient_failure_class(const http::HttpError& error) {
  if (error.kind() != http::HttpError::Kind::Transport) return std::nullopt;
  for (const TransientFailureRow& row : transient_failures()) {
    if (row.curl_code && *row.curl_code != error.curl_code()) continue;
    if (row.os_error && *row.os_error != error.os_error()) continue;
    return row.failure_class;
  }
  const std::string& description = error.transport_detail();
  for (std::string_view text : kTransientTexts) {
    if (description.find(text) != std::string::npos) return text;
  }
  return std::nullopt;
}

bool is_transient_error(const DownloadAttemptError& error) {
  if (error.is<DownloadAttemptError::ChunkTimeout>() ||
      error.is<DownloadAttemptError::SizeMismatch>())
    return true;
  const DownloadAttemptError::Http* http = error.get_if<DownloadAttemptError::Http>();
  if (http == nullptr) return false;
  const http::HttpError& cause = http->source_error;
  return cause.is_timeout() || cause.is_connect() || cause.status() == 523 ||
         transient_failure_class(cause).has_value();
}

// ---- One attempt --------------------------------------------------------------------------------

std::optional<AttemptResult> download_one_file(DownloadItem item, const http::Client& client,
                                               const std::filesystem::path& temp_dir,
                                               ProgressReporter* reporter, std::stop_token stop,
                                               const DownloadTimings& timings,
                                               const DownloadLimits& limits) {
  http::Multi multi(client);
  detail::DownloadAttempt attempt(std::move(item), temp_dir, reporter, timings, limits, nullptr);
  attempt.start(multi);
  while (!attempt.finished()) {
    // A body that starts during the drive gets a deadline no sooner than a full chunk time-out
    // from now.
    auto deadline = std::min(attempt.chunk_deadline().value_or(http::Clock::time_point::max()),
                             http::Clock::now() + timings.chunk_timeout);
    if (multi.drive(deadline, stop) == http::Multi::DriveResult::Stopped) return std::nullopt;
    if (!attempt.poll_body()) attempt.expire_stalled_body(multi.last_read_at());
  }
  return attempt.take_result();
}

}  // namespace tarvin::utils
