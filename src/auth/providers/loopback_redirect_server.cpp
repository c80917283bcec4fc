/*
 * Serves one HTTP/1 request on an accepted connection: it gathers bytes until the blank line,
 * parses the head, drains the body, calls the handler and writes the serialized answer. The
 * parsing helpers work on views into the reader's buffer and report trouble as Unreadable, which
 * refuse turns into a status for the client and an InvalidRequest for the caller. Read errors,
 * early closes and handler failures end the connection with no answer. The handler runs only after
 * the whole declared body has arrived.
 */
#include "auth/providers/loopback_redirect_server.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "utils/text/text.hpp"

namespace tarvin::auth::providers {
namespace {

namespace http = utils::http;
using utils::platform::LoopbackConnection;

// Why a request cannot be read, with the status its sender gets.
struct Unreadable {
  std::uint16_t status;
  // Goes only into the caller's error; the client gets the status with an empty body.
  std::string reason;
};

struct RequestHead {
  CallbackRequest request;
  // Stays 0 when the header is absent, and is at most kMaxCallbackBodyBytes in any head that
  // read_head returns.
  std::size_t content_length = 0;
};

// HTTP methods and header names share the same token grammar, so the header-name check serves for
// both.
bool is_token(std::string_view text) { return http::valid_header_name(text); }

bool is_visible_target(std::string_view target) {
  return !target.empty() && std::ranges::none_of(target, [](char c) {
    // A plain char may be signed; without the cast, bytes from 0x80 up could turn negative and be
    // refused as control characters.
    auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
}

// The offset just past the blank line that ends the head (lines end in CRLF or a bare LF).
std::optional<std::size_t> head_end(std::string_view data) {
  // In "A\r\n\r\n" the first LF is at 2 and is followed by CR LF, so the result is 5; in "A\n\n"
  // it is at 1 and the result is 3. The caller searches the whole buffer again after each read, so
  // a blank line split between two reads is still found.
  for (std::size_t at = data.find('\n'); at != std::string_view::npos;
       at = data.find('\n', at + 1)) {
    if (at + 1 < data.size() && data[at + 1] == '\n') return at + 2;
    if (at + 2 < data.size() && data[at + 1] == '\r' && data[at + 2] == '\n') return at + 3;
  }
  return std::nullopt;
}

// "GET / HTTP/1.1\r\nHost: a\r\n\r\n" becomes the two lines "GET / HTTP/1.1" and "Host: a". They
// are views into the head and last only as long as its buffer.
std::vector<std::string_view> head_lines(std::string_view head) {
  std::vector<std::string_view> lines = utils::split(head, '\n');
  for (std::string_view& line : lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Empty lines before the request line are tolerated, as HTTP/1.1 asks of servers.
  auto first = std::ranges::find_if(lines, [](std::string_view line) { return !line.empty(); });
  // If there were only empty lines, the vector is already empty here and the erase does nothing;
  // read_head then reports an empty request.
  lines.erase(lines.begin(), first);
  return lines;
}

// Accepts exactly two spaces. In "GET /?code=a HTTP/1.1" they are at 3 and 12, so the target
// starts at 4 and is 12 - 3 - 1 = 8 characters long.
std::expected<void, Unreadable> read_request_line(std::string_view line, CallbackRequest& out) {
  std::size_t first = line.find(' ');
  std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
    return std::unexpected(Unreadable{400, "malformed request line"});
  }
  std::string_view method = line.substr(0, first);
  std::string_view target = line.substr(first + 1, second - first - 1);
  std::string_view version = line.substr(second + 1);
  if (!is_token(method) || !is_visible_target(target)) {
    return std::unexpected(Unreadable{400, "malformed request line"});
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    return std::unexpected(Unreadable{505, "unsupported HTTP version"});
  }
  // Written only after all checks have passed, so a refused line leaves the request untouched.
  out.method = std::string(method);
  out.target = std::string(target);
  return {};
}

std::expected<std::size_t, Unreadable> read_content_length(std::string_view value) {
  std::size_t length = 0;
  // from_chars takes no sign and skips no white space. "12a" stops before the end and is refused
  // below, and a number too large for size_t comes back as a failure.
  auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (value.empty() || failure != std::errc() || end != value.data() + value.size()) {
    return std::unexpected(Unreadable{400, "invalid Content-Length"});
  }
  return length;
}

std::expected<RequestHead, Unreadable> read_head(std::string_view head) {
  std::vector<std::string_view> lines = head_lines(head);
  if (lines.empty()) return std::unexpected(Unreadable{400, "empty request"});
  RequestHead out;
  if (auto line = read_request_line(lines.front(), out.request); !line) {
    return std::unexpected(line.error());
  }
  // Optional rather than 0, so that a first "0" followed by "5" is still seen as a conflict.
  std::optional<std::size_t> content_length;
  for (std::string_view line : std::span(lines).subspan(1)) {
    std::size_t colon = line.find(':');
    // Folded continuation lines are obsolete and refused, as are names with white space.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
      return std::unexpected(Unreadable{400, "malformed header line"});
    }
    std::string_view name = line.substr(0, colon);
    std::string_view value = utils::trim_ows(line.substr(colon + 1));
    if (!http::valid_header_value(value)) {
      return std::unexpected(Unreadable{400, "invalid header value"});
    }
    // With a transfer coding the body's length would not come from Content-Length, and the
    // draining loop in serve_connection has nothing else to go by.
    if (utils::ascii_iequals(name, "Transfer-Encoding")) {
      return std::unexpected(Unreadable{501, "transfer codings are not supported"});
    }
    if (utils::ascii_iequals(name, "Content-Length")) {
      auto length = read_content_length(value);
      if (!length) return std::unexpected(length.error());
      // Repeats that agree are accepted. They are compared as numbers, so "5" and "05" agree while
      // "5" and "6" do not.
      if (content_length && *content_length != *length) {
        return std::unexpected(Unreadable{400, "conflicting Content-Length"});
      }
      content_length = *length;
    }
    out.request.headers.push_back({std::string(name), std::string(value)});
  }
  out.content_length = content_length.value_or(0);
  if (out.content_length > kMaxCallbackBodyBytes) {
    return std::unexpected(Unreadable{413, "request body too large"});
  }
  return out;
}

// Adds Content-Length and Connection itself, so a response that also lists them would send them
// twice. Headers are written as given; checking them is the job of CallbackResponse::build.
std::string serialize(const CallbackResponse& response) {
  std::string out =
      fmt::format("HTTP/1.1 {} {}\r\n", response.status, http::reason_phrase(response.status));
  for (const http::Header& header : response.headers) {
    fmt::format_to(std::back_inserter(out), "{}: {}\r\n", header.name, header.value);
  }
  fmt::format_to(std::back_inserter(out), "Content-Length: {}\r\nConnection: close\r\n\r\n",
                 response.body.size());
  out += response.body;
  return out;
}

// Gathers everything read from one connection in a single growing buffer. Offsets into it stay
// good across fill, but views do not, since appending may move the text; read_head therefore
// copies what it keeps into strings. The connection is held by reference and must outlive the
// reader.
class RequestReader {
 public:
  RequestReader(LoopbackConnection& connection, std::stop_token stop)
      : connection_(connection), stop_(std::move(stop)) {}

  // More bytes; 0 once the peer has closed.
  std::expected<std::size_t, LoopbackServerError> fill() {
    std::array<char, 4096> chunk;
    auto count = connection_.read_some(chunk, stop_);
    if (!count) return std::unexpected(LoopbackServerError::Read{std::move(count).error()});
    // Only the bytes that were read are appended; the rest of the chunk is uninitialized.
    data_.append(chunk.data(), *count);
    return *count;
  }

  std::string& data() noexcept { return data_; }

 private:
  LoopbackConnection& connection_;
  std::stop_token stop_;
  std::string data_;
};

std::unexpected<LoopbackServerError> refuse(LoopbackConnection& connection, Unreadable why,
                                            const std::stop_token& stop) {
  // The answer is a courtesy to the client: the failure is the unreadable request either way.
  (void)connection.write_all(serialize(CallbackResponse::text(why.status, "")), stop);
  return std::unexpected(LoopbackServerError(
      LoopbackServerError::InvalidRequest{utils::TextError(std::move(why.reason))}));
}

}  // namespace

// For the target "/?code=a#top" this gives "code=a", and for "/?" an empty text rather than none.
// The view points into target, so the request must outlive it.
std::optional<std::string_view> CallbackRequest::query() const noexcept {
  std::string_view text = target;
  std::size_t mark = text.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  text.remove_prefix(mark + 1);
  return text.substr(0, text.find('#'));
}

std::string ResponseBuildError::message() const {
  return fmt::format("invalid header `{}`", header_name_);
}

std::string ResponseBuildError::debug() const {
  return fmt::format("ResponseBuildError {{ header: {} }}", utils::debug_quote(header_name_));
}

std::expected<CallbackResponse, ResponseBuildError> CallbackResponse::build(
    std::uint16_t status, std::vector<http::Header> headers, std::string body) {
  for (const http::Header& header : headers) {
    if (!http::valid_header_name(header.name) || !http::valid_header_value(header.value)) {
      // Stops at the first bad header and reports its name only, not the value.
      return std::unexpected(ResponseBuildError(header.name));
    }
  }
  return CallbackResponse{.status = status, .headers = std::move(headers), .body = std::move(body)};
}

// Needs no check because its one header is fixed, so refusing a request cannot itself fail to
// build an answer.
CallbackResponse CallbackResponse::text(std::uint16_t status, std::string body) {
  return CallbackResponse{.status = status,
                          .headers = {{"Content-Type", "text/plain; charset=utf-8"}},
                          .body = std::move(body)};
}

std::expected<void, LoopbackServerError> serve_connection(LoopbackConnection connection,
                                                          const CallbackHandler& handler,
                                                          std::stop_token stop) {
  RequestReader reader(connection, stop);
  std::optional<std::size_t> end;
  while (!(end = head_end(reader.data()))) {
    // Tested before each further read, so the buffer ends at no more than one chunk over the
    // limit: 65536 + 4096 = 69632 bytes.
    if (reader.data().size() > kMaxCallbackHeadBytes) {
      return refuse(connection, Unreadable{431, "request head too large"}, stop);
    }
    auto count = reader.fill();
    if (!count) return std::unexpected(std::move(count).error());
    if (*count > 0) continue;
    // Closed before a single byte: a connection that carried no request.
    if (reader.data().empty()) return {};
    return std::unexpected(LoopbackServerError::IncompleteRequest{});
  }
  // The chunk that crosses the limit may also hold the blank line, which ends the loop before its
  // own size test. A head ending at 66000 is caught here.
  if (*end > kMaxCallbackHeadBytes) {
    return refuse(connection, Unreadable{431, "request head too large"}, stop);
  }

  auto head = read_head(std::string_view(reader.data()).substr(0, *end));
  if (!head) return refuse(connection, std::move(head).error(), stop);
  // The body is read (and dropped) so that closing the connection does not reset it before the
  // client has the answer.
  while (reader.data().size() - *end < head->content_length) {
    // Body bytes that arrived along with the head already count: with the head ending at 300, 340
    // bytes read and a length of 100, 60 are still to come.
    auto count = reader.fill();
    if (!count) return std::unexpected(std::move(count).error());
    if (*count == 0) return std::unexpected(LoopbackServerError::IncompleteRequest{});
  }

  auto response = handler(head->request);
  if (!response) return std::unexpected(LoopbackServerError::Handler{std::move(response).error()});
  // The handler has already run by now, so its effects stand even when the answer cannot be
  // written.
  if (auto written = connection.write_all(serialize(*response), stop); !written) {
    return std::unexpected(LoopbackServerError::Write{std::move(written).error()});
  }
  return {};
}

}  // namespace tarvin::auth::providers
