/*
 * Builds HTTP requests, judges response statuses, shapes failures into one error type with a chain
 * of causes, and runs transfers on curl multi cores. Client::send gathers the body in a collecting
 * handler and goes through send_to, which leases a core, starts the transfer, drives it until a
 * watching wrapper has seen the completion, and gives the core back. Multi instead keeps one core
 * for its whole life and passes its calls on to it, leaving the driving loop to the caller. A
 * client has to be built first, because its core holds the options and shared curl caches that
 * both ways rely on.
 */
#include "utils/net/http.hpp"

#include <algorithm>
#include <cerrno>

#include <curl/curl.h>

#include "utils/net/detail/http_curl.hpp"
#include "utils/text/text.hpp"

namespace tarvin::utils::http {
namespace {

std::string_view phase_name(HttpError::Phase phase) {
  switch (phase) {
    case HttpError::Phase::Connecting: return "Connecting";
    case HttpError::Phase::Requesting: return "Requesting";
    case HttpError::Phase::Receiving: return "Receiving";
  }
  // Reached just for a value outside the enum. With no default in the switch, a compiler can warn
  // when a new phase lacks a name.
  return "Connecting";
}

// Whole mebibytes are shortened and other sizes stay exact: 67108864 gives "64 MiB", 1000000 gives
// "1000000 bytes".
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  if (bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  return fmt::format("{} bytes", bytes);
}

// Whole seconds are shortened and other durations stay in milliseconds: 30000 ms gives "30 s",
// 1500 ms gives "1500 ms".
std::string duration_text(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return fmt::format("{} s", duration.count() / 1000);
  return fmt::format("{} ms", duration.count());
}

// What went wrong below a failed request, in curl's words (or ours), and the OS error under it:
// the next link of an HttpError's chain, so the one-line description stays the client's own.
class FailureDetail final : public Error {
 public:
  FailureDetail(std::string text, std::shared_ptr<const IoError> cause)
      : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string message() const override { return text_; }
  std::string debug() const override { return fmt::format("Detail({})", debug_quote(text_)); }
  // Null when no OS error lies beneath, which ends the chain here.
  const Error* source() const noexcept override { return cause_.get(); }

 private:
  std::string text_;
  std::shared_ptr<const IoError> cause_;
};

}  // namespace

// ---- Requests and responses ---------------------------------------------------------------------

Request Request::get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

Request Request::post(std::string url, std::string_view content_type, std::string body) {
  Request request;
  request.method = Method::Post;
  request.url = std::move(url);
  request.headers.push_back({"Content-Type", std::string(content_type)});
  request.body = std::move(body);
  return request;
}

Request Request::post_json(std::string url, std::string json) {
  return post(std::move(url), "application/json", std::move(json));
}

// For chains that begin with a temporary. The result refers to that same object, so it must be
// moved into a Request before the full expression ends.
Request&& Request::with_header(std::string name, std::string value) && {
  headers.push_back({std::move(name), std::move(value)});
  return std::move(*this);
}

Request& Request::with_header(std::string name, std::string value) & {
  headers.push_back({std::move(name), std::move(value)});
  return *this;
}

Request&& Request::with_max_body(std::uint64_t bytes) && {
  max_body = bytes;
  return std::move(*this);
}

// The returned view points into `headers`, so it is valid only while this head lives and its
// headers are unchanged.
std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const Header& header : headers) {
    if (ascii_iequals(header.name, name)) return std::string_view(header.value);
  }
  return std::nullopt;
}

std::expected<Response, HttpError> Response::error_for_status() && {
  // The status is checked before anything is moved, so on an error the caller's object still holds
  // its head and body.
  if (auto checked = check_status(head); !checked) return std::unexpected(checked.error());
  return std::move(*this);
}

std::expected<void, HttpError> check_status(const ResponseHead& head) {
  // Redirects and odd codes pass: 304 is a success here, while check_success_status refuses it.
  if (head.status >= 400 && head.status <= 599) {
    return std::unexpected(HttpError::status_error(head.url, head.status));
  }
  return {};
}

std::expected<void, HttpError> check_success_status(const ResponseHead& head) {
  if (head.status < 200 || head.status > 299) {
    return std::unexpected(HttpError::status_error(head.url, head.status));
  }
  return {};
}

// A status outside this list, such as 418, gives an empty view, and message() then prints the
// number alone.
std::string_view reason_phrase(std::uint16_t status) noexcept {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// Accepts the token characters of HTTP. "X-Api-Key" passes, while "Api Key" fails at the space and
// "Key:" at the colon. The ranges are spelled out so that the locale has no say.
bool valid_header_name(std::string_view name) noexcept {
  if (name.empty()) return false;
  constexpr std::string_view kTokenPunctuation = "!#$%&'*+-.^_`|~";
  return std::ranges::all_of(name, [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kTokenPunctuation.find(c) != std::string_view::npos;
  });
}

bool valid_header_value(std::string_view value) noexcept {
  return std::ranges::none_of(value, [](char c) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for a control
    // character, so UTF-8 text would be refused without this cast. CR and LF are refused below,
    // which keeps a value on its own header line; an empty value passes.
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

// ---- Errors -------------------------------------------------------------------------------------

std::string_view kind_name(HttpError::Kind kind) noexcept {
  switch (kind) {
    case HttpError::Kind::Build: return "Build";
    case HttpError::Kind::InvalidRequest: return "InvalidRequest";
    case HttpError::Kind::Transport: return "Transport";
    case HttpError::Kind::ResponseTimeout: return "ResponseTimeout";
    case HttpError::Kind::Status: return "Status";
    case HttpError::Kind::Aborted: return "Aborted";
    case HttpError::Kind::Cancelled: return "Cancelled";
    case HttpError::Kind::Decode: return "Decode";
  }
  return "Build";
}

// This kind carries no URL, since the client fails before there is a request; debug() leaves the
// field out for it.
HttpError HttpError::build(std::string detail) {
  HttpError error(Kind::Build, {});
  error.detail_ = std::move(detail);
  return error;
}

HttpError HttpError::invalid_request(std::string url, std::string detail) {
  HttpError error(Kind::InvalidRequest, std::move(url));
  error.detail_ = std::move(detail);
  return error;
}

HttpError HttpError::transport(std::string url, int curl_code, std::string detail, int os_error,
                               Phase phase) {
  HttpError error(Kind::Transport, std::move(url));
  error.curl_code_ = curl_code;
  error.detail_ = std::move(detail);
  error.phase_ = phase;
  // This must come before the detail link, which takes its own share of the cause. With no detail
  // text, source() falls back to this cause directly.
  if (os_error != 0) error.cause_ = std::make_shared<const IoError>(IoError::from_os(os_error));
  if (!error.detail_.empty()) {
    error.detail_cause_ = std::make_shared<const FailureDetail>(error.detail_, error.cause_);
  }
  return error;
}

HttpError HttpError::response_timeout(std::string url, std::chrono::milliseconds after) {
  HttpError error(Kind::ResponseTimeout, std::move(url));
  error.after_ = after;
  // The limit is the client's own, so no OS error stands beneath. The text goes into the chain and
  // not into `detail_`.
  error.detail_cause_ = std::make_shared<const FailureDetail>(
      fmt::format("no response head within {} of sending the request", duration_text(after)),
      nullptr);
  return error;
}

HttpError HttpError::status_error(std::string url, std::uint16_t status) {
  HttpError error(Kind::Status, std::move(url));
  error.status_ = status;
  return error;
}

HttpError HttpError::aborted(std::string url) { return HttpError(Kind::Aborted, std::move(url)); }

HttpError HttpError::cancelled(std::string url) {
  return HttpError(Kind::Cancelled, std::move(url));
}

// Reported as a transport failure in the receiving phase, so message() calls it a body error. With
// a limit of 67108864 and 70000000 declared, the detail reads "the response body is larger than 64
// MiB (it declares 70000000 bytes)".
HttpError HttpError::body_too_large(std::string url, std::uint64_t limit,
                                    std::optional<std::uint64_t> declared) {
  std::string detail = fmt::format("the response body is larger than {}", size_text(limit));
  if (declared) detail += fmt::format(" (it declares {} bytes)", *declared);
  return transport(std::move(url), CURLE_FILESIZE_EXCEEDED, std::move(detail), 0, Phase::Receiving);
}

HttpError HttpError::decode(std::string url, AnyError cause) {
  HttpError error(Kind::Decode, std::move(url));
  // Shared ownership lets copies of the error refer to one and the same cause.
  error.decode_cause_ = std::make_shared<const AnyError>(std::move(cause));
  return error;
}

bool HttpError::is_timeout() const noexcept {
  if (kind_ == Kind::ResponseTimeout) return true;
  if (kind_ == Kind::Transport && curl_code_ == CURLE_OPERATION_TIMEDOUT) return true;
  // Catches a transport failure that curl reports under another code although the socket call
  // itself timed out.
  return cause_ && cause_->kind() == IoError::Kind::TimedOut;
}

bool HttpError::is_connect() const noexcept {
  // The kind has to be tested too: `phase_` starts as Connecting in errors of every kind, so an
  // Aborted one would otherwise count as a connection failure.
  return kind_ == Kind::Transport && phase_ == Phase::Connecting;
}

std::optional<std::uint16_t> HttpError::status() const noexcept {
  if (kind_ == Kind::Status) return status_;
  return std::nullopt;
}

std::string HttpError::message() const {
  switch (kind_) {
    case Kind::Build: return fmt::format("failed to set up the HTTP client: {}", detail_);
    case Kind::InvalidRequest:
      return fmt::format("invalid request for url ({}): {}", url_, detail_);
    // No connection or no reply, and a body that cannot be read; what curl said is the cause.
    case Kind::Transport:
      if (phase_ == Phase::Receiving) {
        return fmt::format("request or response body error for url ({})", url_);
      }
      return fmt::format("error sending request for url ({})", url_);
    case Kind::ResponseTimeout: return fmt::format("error sending request for url ({})", url_);
    case Kind::Status: {
      // Gives "client error (404 Not Found)" for 404 and "client error (418)" for 418. A 302
      // refused by check_success_status reads "unexpected (302 Found)".
      std::string_view side = status_ >= 400 && status_ <= 499   ? "client error"
                              : status_ >= 500 && status_ <= 599 ? "server error"
                                                                 : "unexpected";
      std::string_view reason = reason_phrase(status_);
      if (reason.empty())
        return fmt::format("HTTP status {} ({}) for url ({})", side, status_, url_);
      return fmt::format("HTTP status {} ({} {}) for url ({})", side, status_, reason, url_);
    }
    case Kind::Aborted: return fmt::format("transfer for url ({}) stopped by its receiver", url_);
    case Kind::Cancelled: return fmt::format("request for url ({}) was cancelled", url_);
    case Kind::Decode: return fmt::format("error decoding response body for url ({})", url_);
  }
  return {};
}

std::string HttpError::debug() const {
  std::string out = fmt::format("HttpError {{ kind: {}", kind_name(kind_));
  if (kind_ != Kind::Build) out += fmt::format(", url: {}", debug_quote(url_));
  switch (kind_) {
    case Kind::Transport:
      out += fmt::format(", phase: {}, curl: {} {}, detail: {}", phase_name(phase_), curl_code_,
                         debug_quote(curl_easy_strerror(static_cast<CURLcode>(curl_code_))),
                         debug_quote(detail_));
      out += cause_ ? fmt::format(", source: Some({})", cause_->debug()) : ", source: None";
      break;
    case Kind::ResponseTimeout: out += fmt::format(", after_ms: {}", after_.count()); break;
    case Kind::Status: out += fmt::format(", status: {}", status_); break;
    case Kind::Build:
    case Kind::InvalidRequest: out += fmt::format(", detail: {}", debug_quote(detail_)); break;
    // Dereferenced without a test because decode() is the one factory of this kind and it sets the
    // cause.
    case Kind::Decode: out += fmt::format(", source: {}", decode_cause_->debug()); break;
    case Kind::Aborted:
    case Kind::Cancelled: break;
  }
  out += " }";
  return out;
}

// The order matters. The detail link already holds the OS error as its own cause, so the chain
// runs from this error to curl's words to the OS error; returning `cause_` first would skip the
// words in between.
const Error* HttpError::source() const noexcept {
  if (decode_cause_) return decode_cause_.get();
  if (detail_cause_) return detail_cause_.get();
  return cause_.get();
}

// ---- Client -------------------------------------------------------------------------------------

namespace {

// Forwards to the caller's handler and keeps the result.
class WatchedHandler final : public TransferHandler {
 public:
  explicit WatchedHandler(TransferHandler& inner) : inner_(inner) {}
  bool on_head(const ResponseHead& head) override { return inner_.on_head(head); }
  bool has_room(std::size_t size) override { return inner_.has_room(size); }
  bool on_body(std::span<const std::byte> block) override { return inner_.on_body(block); }
  void on_complete(std::expected<void, HttpError> result) override {
    // The copy is stored before the result is moved on, and nothing touches `inner_` afterwards,
    // because the caller's handler may be destroyed once its on_complete has run. The stored
    // result is what ends the loop in send_to.
    result_ = result;
    inner_.on_complete(std::move(result));
  }
  const std::optional<std::expected<void, HttpError>>& result() const { return result_; }

 private:
  TransferHandler& inner_;
  std::optional<std::expected<void, HttpError>> result_;
};

// Holds the whole response in memory for Client::send, up to a fixed number of bytes.
class CollectingHandler final : public TransferHandler {
 public:
  explicit CollectingHandler(std::size_t limit) : limit_(limit) {}
  bool on_head(const ResponseHead& head) override {
    response.head = head;
    return true;
  }
  bool on_body(std::span<const std::byte> block) override {
    // The body never grows past the limit, so the subtraction cannot wrap, whereas adding the two
    // sizes might. With a limit of 10 and 8 bytes held, a block of 3 is refused whole and one of 2
    // is taken.
    if (block.size() > limit_ - response.body.size()) {
      // Stopping the transfer yields a plain Aborted error; this flag lets send() tell what the
      // real reason was.
      too_large = true;
      return false;
    }
    response.body.append(reinterpret_cast<const char*>(block.data()), block.size());
    return true;
  }
  // Nothing to keep: send() gets the same result as the return value of send_to.
  void on_complete(std::expected<void, HttpError>) override {}

  Response response;
  bool too_large = false;

 private:
  std::size_t limit_;
};

}  // namespace

std::expected<Client, HttpError> Client::build(ClientOptions options) {
  // curl's global set-up has to succeed before the core is made, since the core's shared caches
  // are a curl object.
  if (!detail::ensure_curl_initialised()) {
    return std::unexpected(HttpError::build("curl could not be initialised"));
  }
  auto core = std::make_shared<detail::ClientCore>(std::move(options));
  // The constructor has no error to return, so a failed share handle shows up as null and is
  // turned into one here.
  if (core->share == nullptr) {
    return std::unexpected(HttpError::build("curl could not create its shared caches"));
  }
  return Client(std::move(core));
}

const ClientOptions& Client::options() const noexcept { return core_->options; }

// Blocks the calling thread until the transfer ends. The leased core serves this call alone, so
// several threads can send through one client without driving the same core.
std::expected<void, HttpError> Client::send_to(const Request& request, TransferHandler& handler,
                                               std::stop_token stop) const {
  std::unique_ptr<detail::MultiCore> multi = core_->lease();
  WatchedHandler watched(handler);
  auto id = multi->start(request, watched);
  if (!id) {
    // A refused request leaves no transfer behind, so the core can go straight back for the next
    // caller.
    core_->give_back(std::move(multi));
    return std::unexpected(std::move(id).error());
  }
  // The stored result is the loop's condition, not what drive() returns, because drive() can also
  // come back without this transfer having ended.
  while (!watched.result()) {
    // No deadline is set here; time limits come from the transfer's own options. The result is
    // looked at again after a stop, so a transfer that completed during that same drive reports
    // its real outcome instead of a cancellation.
    if (multi->drive(Clock::time_point::max(), stop) == Multi::DriveResult::Stopped &&
        !watched.result()) {
      // Must come before the core is given back: `watched` lives in this frame, and a transfer
      // still running would call into it after the return.
      multi->cancel(*id);
      core_->give_back(std::move(multi));
      return std::unexpected(HttpError::cancelled(request.url));
    }
  }
  core_->give_back(std::move(multi));
  return *watched.result();
}

std::expected<Response, HttpError> Client::send(const Request& request,
                                                std::stop_token stop) const {
  CollectingHandler collector(core_->options.max_response_body);
  if (auto sent = send_to(request, collector, stop); !sent) {
    // Checked ahead of the general error, which would otherwise tell the user that the receiver
    // stopped the transfer. The URL named is the requested one, not the target of a redirect.
    if (collector.too_large) {
      return std::unexpected(
          HttpError::body_too_large(request.url, core_->options.max_response_body));
    }
    return std::unexpected(std::move(sent).error());
  }
  return std::move(collector.response);
}

// ---- Multi --------------------------------------------------------------------------------------

Multi::Multi(const Client& client)
    : client_(client.core_), core_(std::make_unique<detail::MultiCore>(*client_)) {}

// Defaulted here because MultiCore is an incomplete type in the header and the unique_ptr needs
// its full definition to delete it. `core_` is declared after `client_` and so is destroyed first,
// while the client core it was built on still exists.
Multi::~Multi() = default;

std::expected<Multi::TransferId, HttpError> Multi::start(const Request& request,
                                                         TransferHandler& handler) {
  return core_->start(request, handler);
}

void Multi::cancel(TransferId id) { core_->cancel(id); }

std::size_t Multi::running() const noexcept { return core_->running(); }

// The caller supplies the loop that send_to has built in. A return of Deadline, Woken or Stopped
// does not mean that a transfer has finished, so completion is best learned from the handlers.
Multi::DriveResult Multi::drive(Clock::time_point deadline, std::stop_token stop) {
  return core_->drive(deadline, std::move(stop));
}

void Multi::wake() { core_->wake(); }

void Multi::resume_paused() { core_->resume_paused(); }

Clock::time_point Multi::last_read_at() const noexcept { return core_->last_read_at; }

}  // namespace tarvin::utils::http
