#pragma once

// The small HTTP/1 server that receives the browser's redirect at the end of a browser sign-in.
// It serves one accepted loopback connection at a time, in the sign-in's own thread: one request
// per connection (no persistent connections), no read time-out of its own (a stop ends any wait),
// and the connection is closed once the answer is out.
//
//   auto served = serve_connection(std::move(connection), [&](const CallbackRequest& request)
//       -> std::expected<CallbackResponse, utils::AnyError> { ... }, stop);

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"
#include "utils/net/http.hpp"
#include "utils/platform/loopback_socket.hpp"

namespace tarvin::auth::providers {

// A request head longer than this, or a body longer than the second, is not read.
inline constexpr std::size_t kMaxCallbackHeadBytes = 64 * 1024;
inline constexpr std::size_t kMaxCallbackBodyBytes = 1024 * 1024;

// One request as the server read it; its body is read and dropped.
struct CallbackRequest {
  std::string method;
  std::string target;  // the request target as sent: path and query
  std::vector<utils::http::Header> headers;

  // The text after the first "?" of the target (up to any "#"); none when there is no "?".
  std::optional<std::string_view> query() const noexcept;
};

// A header the server must not send: a name that is not a token, or a value holding a control
// character (a line break would let the value start headers of its own).
class ResponseBuildError final : public utils::Error {
 public:
  explicit ResponseBuildError(std::string header_name) : header_name_(std::move(header_name)) {}
  const std::string& header_name() const noexcept { return header_name_; }
  // "invalid header `Location`"
  std::string message() const override;
  std::string debug() const override;

 private:
  std::string header_name_;
};

struct CallbackResponse {
  std::uint16_t status = 200;
  std::vector<utils::http::Header> headers;
  std::string body;

  // Checks every header name and value.
  static std::expected<CallbackResponse, ResponseBuildError> build(
      std::uint16_t status, std::vector<utils::http::Header> headers, std::string body);
  // A plain-text answer.
  static CallbackResponse text(std::uint16_t status, std::string body);
};

// How a served connection failed. A connection closed before its first byte is no failure.
struct LoopbackServerError
    : utils::VariantError<
          utils::ErrorCase<"Read", "failed to read the request: {}", utils::IoError>,
          utils::ErrorText<"IncompleteRequest",
                           "connection closed before the request was complete">,
          utils::ErrorCase<"InvalidRequest", "invalid request: {}", utils::TextError>,
          utils::ErrorCase<"Handler", "request handler failed: {}", utils::AnyError>,
          utils::ErrorCase<"Write", "failed to write the response: {}", utils::IoError>> {
  TARVIN_ERROR_CASES(Read, IncompleteRequest, InvalidRequest, Handler, Write);
};

// Answers one request. A failure makes the server close the connection without an answer.
using CallbackHandler =
    std::function<std::expected<CallbackResponse, utils::AnyError>(const CallbackRequest&)>;

// Reads one request from the connection, hands it to `handler`, writes its answer and closes the
// connection. A request the server cannot read gets 400 (431 for an oversized head, 413 for an
// oversized body, 501 for a chunked body) and ends as InvalidRequest.
std::expected<void, LoopbackServerError> serve_connection(
    utils::platform::LoopbackConnection connection, const CallbackHandler& handler,
    std::stop_token stop);

}  // namespace tarvin::auth::providers
