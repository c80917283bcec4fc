#pragma once

// HTTP over libcurl, for http and https only.
//
//   auto client = http::Client::build({.connect_timeout = 4s});
//   auto response = client->send(http::Request::get(url), stop);      // whole body
//   if (response) response = std::move(*response).error_for_status();
//
// A Client is a cheap handle: copies share one core (DNS and TLS-session caches, and a pool of
// idle connection caches), and any thread may send through it at once. Each request gets an easy
// handle of its own. Many transfers are driven from one thread with a Multi, which keeps its
// connections for its whole life.
//
// Redirects are followed (at most 10, to http and https only). No compression is negotiated, so
// the body bytes delivered are the bytes the server sent. Proxies come from the environment as curl
// reads them (http_proxy, https_proxy, ALL_PROXY, NO_PROXY). A response head that has not arrived
// `response_head_timeout` after the request went out fails the request as a time-out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

namespace tarvin::utils::http {

using Clock = std::chrono::steady_clock;

inline constexpr int kMaxRedirects = 10;

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

enum class Method : std::uint8_t { Get, Post };

struct Request {
  Method method = Method::Get;
  std::string url;
  // Sent in order after curl's own; names are tokens, values carry no control characters
  // other than tab (checked when the request starts).
  std::vector<Header> headers;
  // The body of a POST, sent as it is.
  std::string body;
  // A limit on the whole exchange; none by default.
  std::optional<std::chrono::milliseconds> timeout;
  // The longest body taken. A response that declares a longer one fails at its head, and one
  // whose bytes run past it fails with the block that would cross it, which never reaches the
  // receiver: either way a Transport error that names the limit. None: no limit of its own.
  std::optional<std::uint64_t> max_body;

  static Request get(std::string url);
  // A POST of `body` with the given Content-Type.
  static Request post(std::string url, std::string_view content_type, std::string body);
  static Request post_json(std::string url, std::string json);

  Request&& with_header(std::string name, std::string value) &&;
  Request& with_header(std::string name, std::string value) &;
  Request&& with_max_body(std::uint64_t bytes) &&;
};

class HttpError;

struct ResponseHead {
  std::uint16_t status = 0;
  // The headers of the final response, in the order received (names as sent).
  std::vector<Header> headers;
  // Where the final response came from, after redirects.
  std::string url;
  // What Content-Length states, when it does.
  std::optional<std::uint64_t> content_length;

  // The first header with this name, compared without letter case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct Response {
  ResponseHead head;
  std::string body;

  std::uint16_t status() const noexcept { return head.status; }
  // The response itself, or a Status error when its status is from 400 to 599.
  std::expected<Response, HttpError> error_for_status() &&;
};

// The failure of a request. Besides its text it answers what the caller needs to decide on a
// retry: whether it was a time-out, whether it arose while the connection was being set up, and
// which status it carries. Its text is the one-line description users see: "error sending
// request for url (…)" (no connection or no reply), "HTTP status client error (404 Not Found) for
// url (…)" (or "server error"), "request or response body error for url (…)" and "error decoding
// response body for url (…)"; curl's own words, the OS error or the reader's refusal follow as
// its causes.
class HttpError final : public Error {
 public:
  enum class Kind : std::uint8_t {
    Build,            // the client could not be set up
    InvalidRequest,   // the request was refused before anything was sent (headers, method)
    Transport,        // curl failed: name resolution, connection, TLS, sending or receiving
    ResponseTimeout,  // no response head in time after the request was sent
    Status,           // the server answered with an error status, or one the caller cannot use
    Aborted,          // the receiver of the response stopped the transfer
    Cancelled,        // the caller's stop token was triggered
    Decode,  // the body arrived but is not what the caller asked for (its reader's refusal)
  };

  // Where a transport failure happened: before the connection (with its TLS handshake or proxy
  // tunnel) was ready, before the response head had arrived, or while the body was read.
  enum class Phase : std::uint8_t { Connecting, Requesting, Receiving };

  static HttpError build(std::string detail);
  static HttpError invalid_request(std::string url, std::string detail);
  // `curl_code` is a CURLcode; `os_error` the errno of the failed socket call, 0 when none.
  static HttpError transport(std::string url, int curl_code, std::string detail, int os_error,
                             Phase phase);
  static HttpError response_timeout(std::string url, std::chrono::milliseconds after);
  static HttpError status_error(std::string url, std::uint16_t status);
  static HttpError aborted(std::string url);
  static HttpError cancelled(std::string url);
  // A body longer than `limit`, as `declared` by the response head or as received.
  static HttpError body_too_large(std::string url, std::uint64_t limit,
                                  std::optional<std::uint64_t> declared = std::nullopt);
  // A body that did not decode; `cause` (the reader's refusal) is the next link of the chain.
  static HttpError decode(std::string url, AnyError cause);

  Kind kind() const noexcept { return kind_; }
  const std::string& url() const noexcept { return url_; }
  // The client's own time-outs (connect, whole request, response head) and any failure whose
  // cause is an OS time-out.
  bool is_timeout() const noexcept;
  // Name resolution, TCP connection, TLS handshake or proxy tunnel failed, or the connect
  // time-out passed.
  bool is_connect() const noexcept;
  std::optional<std::uint16_t> status() const noexcept;
  // The CURLcode of a Transport failure, 0 otherwise.
  int curl_code() const noexcept { return curl_code_; }
  // curl's own description of a Transport failure (never the URL), empty otherwise.
  const std::string& transport_detail() const noexcept {
    static const std::string kNone;
    return kind_ == Kind::Transport ? detail_ : kNone;
  }
  Phase phase() const noexcept { return phase_; }
  // The OS error number of a Transport failure, 0 when there is none.
  int os_error() const noexcept { return cause_ ? cause_->os_code() : 0; }
  // The diagnostic form, which holds the diagnostic forms of every cause.
  std::string full_description() const { return debug(); }

  std::string message() const override;
  std::string debug() const override;
  const Error* source() const noexcept override;

 private:
  HttpError(Kind kind, std::string url) : kind_(kind), url_(std::move(url)) {}

  Kind kind_;
  std::string url_;
  std::string detail_;
  int curl_code_ = 0;
  std::uint16_t status_ = 0;
  Phase phase_ = Phase::Connecting;
  std::chrono::milliseconds after_{0};
  std::shared_ptr<const IoError> cause_;
  std::shared_ptr<const Error> detail_cause_;  // holds cause_ as its own cause
  std::shared_ptr<const AnyError> decode_cause_;
};

std::string_view kind_name(HttpError::Kind kind) noexcept;

// Success for a status below 400 or above 599, else a Status error.
std::expected<void, HttpError> check_status(const ResponseHead& head);
// Success for a status from 200 to 299 only, else a Status error: for callers that keep the body
// as a file, where a redirect that was not followed or an unknown status is no content.
std::expected<void, HttpError> check_success_status(const ResponseHead& head);

// The standard reason phrase of a status ("Not Found"), empty when there is none.
std::string_view reason_phrase(std::uint16_t status) noexcept;

// A header name must be a token and a value may hold no control character but tab.
bool valid_header_name(std::string_view name) noexcept;
bool valid_header_value(std::string_view value) noexcept;

// Every member has an initializer, so designated initializers may name any subset.
struct ClientOptions {
  // Name resolution, TCP connection and TLS handshake together; curl's default when unset.
  std::optional<std::chrono::milliseconds> connect_timeout{};
  // From the moment the request has been sent until its response head has arrived; a server that
  // stays silent longer fails the request as a time-out. None: wait as long as it takes.
  std::optional<std::chrono::milliseconds> response_head_timeout = std::chrono::seconds(30);
  // Whether redirects are followed (at most 10); when not, a 3xx answer is the response.
  bool follow_redirects = true;
  // Receive buffer per transfer, and so the largest block handed to a receiver.
  std::size_t receive_buffer = 128 * 1024;
  // A transfer that receives no byte for this long fails as a time-out, so a stalled body never
  // hangs its caller. None: only the stop token ends it.
  std::optional<std::chrono::seconds> stall_timeout = std::chrono::seconds(60);
  // The largest body `send` keeps in memory; a longer answer fails. The documents it reads
  // (version files, asset indexes, catalogs, loader metadata, service answers) stay below a few
  // MiB. Streamed transfers (`send_to`, Multi) are bounded only by their request's `max_body`.
  std::size_t max_response_body = 64 * 1024 * 1024;
};

namespace detail {
struct ClientCore;
struct MultiCore;
}  // namespace detail

// Receives the events of one transfer, on the thread that drives it. Returning false from
// on_head or on_body stops the transfer, which then completes with an Aborted error. An exception
// thrown by a callback stops the transfer and leaves the driving call after clean-up. A receiver
// that cannot take a block yet says so in has_room: the transfer pauses (curl keeps the block
// and reads no more) until the multi's resume_paused(), when the block is offered again.
class TransferHandler {
 public:
  virtual ~TransferHandler() = default;
  // The head of the final response, once it is complete (before its first body byte).
  virtual bool on_head(const ResponseHead& head) = 0;
  // Whether a block of `size` bytes can be taken now; when it can, on_body gets it next.
  virtual bool has_room(std::size_t size) {
    (void)size;
    return true;
  }
  // One block of the body, at most `receive_buffer` bytes.
  virtual bool on_body(std::span<const std::byte> block) = 0;
  // The end of the transfer, called once (not when the transfer is cancelled). The handler may
  // be destroyed from here on.
  virtual void on_complete(std::expected<void, HttpError> result) = 0;
};

class Client {
 public:
  static std::expected<Client, HttpError> build(ClientOptions options = {});

  const ClientOptions& options() const noexcept;

  // Sends the request and reads the whole body.
  std::expected<Response, HttpError> send(const Request& request, std::stop_token stop = {}) const;
  // Sends the request and hands the response to `handler` as it arrives; returns when the
  // transfer is complete (after on_complete) or cancelled (without on_complete).
  std::expected<void, HttpError> send_to(const Request& request, TransferHandler& handler,
                                         std::stop_token stop = {}) const;

  std::expected<Response, HttpError> get(std::string url, std::stop_token stop = {}) const {
    return send(Request::get(std::move(url)), stop);
  }

 private:
  friend class Multi;
  explicit Client(std::shared_ptr<detail::ClientCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::ClientCore> core_;
};

// Many transfers driven from one thread. Every call but wake() belongs to the driving thread.
class Multi {
 public:
  using TransferId = std::uint64_t;
  enum class DriveResult { Completed, Deadline, Woken, Stopped };

  explicit Multi(const Client& client);
  // Abandons the transfers still running, without calling their on_complete.
  ~Multi();
  Multi(const Multi&) = delete;
  Multi& operator=(const Multi&) = delete;

  // Starts a transfer. A request refused before anything is sent (an invalid header) fails here
  // and its handler is never called. The handler must outlive the transfer.
  std::expected<TransferId, HttpError> start(const Request& request, TransferHandler& handler);
  // Abandons a running transfer: no further callbacks. Unknown ids are ignored.
  void cancel(TransferId id);
  std::size_t running() const noexcept;

  // Moves the transfers forward until at least one has completed, `deadline` has passed, wake()
  // was called or stop was requested. It returns as soon as a transfer completes, so that the
  // caller can start the next one at once: what other transfers received meanwhile is handed
  // over by the next drive.
  DriveResult drive(Clock::time_point deadline, std::stop_token stop = {});
  // Makes a drive() on another thread return soon. Thread-safe.
  void wake();
  // Makes the driving thread offer their blocks again to the transfers that paused for want of
  // room, without returning from drive(). Thread-safe.
  void resume_paused();
  // When the drives had last handed over everything that had arrived. A transfer that got
  // nothing up to then really waited; time the caller spends between drives does not count.
  Clock::time_point last_read_at() const noexcept;

 private:
  std::shared_ptr<detail::ClientCore> client_;
  std::unique_ptr<detail::MultiCore> core_;
};

}  // namespace tarvin::utils::http
