#pragma once

// What the `Network` member of a provider's error holds: the HTTP client's own failure
// (connection, time-out, a status from 400 to 599), or an answer whose body did not decode (not
// JSON, or not the record the service promised). Either is the next link of the error's cause
// chain, so a caller can look for an HttpError (a connection failure, a status) with find_cause.
//
//   NetworkCase<"Network", "network request failed during Telegram auth: {}">,  // a case
//   auto response = send_request(client, request, stop);  // any status
//   if (!response) return fail(TelegramAuthError::Network{std::move(response).error()});
//   auto info = decode_json_body<BotInfo>(*response);  // strict record rules

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "utils/error.hpp"
#include "utils/json/free_value.hpp"
#include "utils/json/json.hpp"
#include "utils/net/http.hpp"

namespace tarvin::auth::providers {

// An answer whose body is not what the service promised.
class BodyDecodeError final : public utils::Error {
 public:
  BodyDecodeError(std::string url, utils::json::Error cause)
      : url_(std::move(url)), cause_(std::move(cause)) {}

  const std::string& url() const noexcept { return url_; }
  const utils::json::Error& cause() const noexcept { return cause_; }

  // "error decoding response body"; the JSON reader's refusal is the cause.
  std::string message() const override;
  // Decode { url: "…", source: Error(…) }
  std::string debug() const override;
  const utils::Error* source() const noexcept override { return &cause_; }

 private:
  std::string url_;
  utils::json::Error cause_;
};

class NetworkFailure {
 public:
  NetworkFailure(utils::http::HttpError error) : value_(std::move(error)) {}  // NOLINT: a cause
  NetworkFailure(BodyDecodeError error) : value_(std::move(error)) {}         // NOLINT: a cause

  const utils::Error& error() const noexcept;
  // The HTTP client's failure; nullptr for a body that did not decode.
  const utils::http::HttpError* http() const noexcept {
    return std::get_if<utils::http::HttpError>(&value_);
  }
  // The status of an HTTP status error; none for every other failure.
  std::optional<std::uint16_t> status() const noexcept;
  // The client classified the failure as a time-out.
  bool is_timeout() const noexcept;

 private:
  std::variant<utils::http::HttpError, BodyDecodeError> value_;
};

// The `Network` case of a provider error (a variant of utils::VariantError): `Template` with the
// text of the held failure in place of "{}".
template <utils::FixedString Name, utils::FixedString Template>
struct NetworkCase {
  NetworkFailure cause;

  static constexpr std::string_view name = Name.view();
  static constexpr std::string_view text_template = Template.view();

  std::string message() const {
    return fmt::format(fmt::runtime(text_template), cause.error().message());
  }
  std::string debug() const { return fmt::format("{}({})", name, cause.error().debug()); }
  const utils::Error* source() const noexcept { return &cause.error(); }
};

// Sends the request and reads the whole answer, whatever its status.
std::expected<utils::http::Response, NetworkFailure> send_request(
    const utils::http::Client& client, const utils::http::Request& request, std::stop_token stop);

// The same, with a status from 400 to 599 as the client's status error.
std::expected<utils::http::Response, NetworkFailure> send_request_checked(
    const utils::http::Client& client, const utils::http::Request& request, std::stop_token stop);

// The whole body read as T by the strict record rules.
template <class T>
std::expected<T, NetworkFailure> decode_json_body(const utils::http::Response& response) {
  utils::json::Result<T> value = utils::json::read<T>(response.body);
  if (!value) return std::unexpected(BodyDecodeError(response.head.url, std::move(value).error()));
  return std::move(*value);
}

// The whole body read as one free-form JSON value.
std::expected<utils::json::FreeValue, NetworkFailure> decode_free_json_body(
    const utils::http::Response& response);

}  // namespace tarvin::auth::providers
