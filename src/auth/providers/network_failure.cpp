/*
 * Gives the providers one failure type for a request, whether the exchange, the status or the body
 * was at fault. send_request_checked builds on send_request, and decode_free_json_body takes the
 * response that either returns.
 */
#include "auth/providers/network_failure.hpp"

#include <utility>

namespace tarvin::auth::providers {

std::string BodyDecodeError::message() const { return "error decoding response body"; }

std::string BodyDecodeError::debug() const {
  return fmt::format("Decode {{ url: {}, source: {} }}", utils::debug_quote(url_), cause_.debug());
}

// Each alternative is viewed through the common Error base without a copy, so the reference is
// valid only as long as this object lives and keeps its value.
const utils::Error& NetworkFailure::error() const noexcept {
  return std::visit([](const auto& error) -> const utils::Error& { return error; }, value_);
}

std::optional<std::uint16_t> NetworkFailure::status() const noexcept {
  // The pointer is null when the failure did not come from HTTP, such as a body that did not
  // decode; there is no status then.
  const auto* failure = http();
  return failure ? failure->status() : std::nullopt;
}

bool NetworkFailure::is_timeout() const noexcept {
  const auto* failure = http();
  return failure != nullptr && failure->is_timeout();
}

std::expected<utils::http::Response, NetworkFailure> send_request(
    const utils::http::Client& client, const utils::http::Request& request, std::stop_token stop) {
  auto response = client.send(request, std::move(stop));
  if (!response) return std::unexpected(std::move(response).error());
  return std::move(*response);
}

// Here a 404 is a failure, while send_request returns it as an ordinary response.
std::expected<utils::http::Response, NetworkFailure> send_request_checked(
    const utils::http::Client& client, const utils::http::Request& request, std::stop_token stop) {
  auto response = send_request(client, request, std::move(stop));
  if (!response) return response;
  auto checked = std::move(*response).error_for_status();
  if (!checked) return std::unexpected(std::move(checked).error());
  return std::move(*checked);
}

std::expected<utils::json::FreeValue, NetworkFailure> decode_free_json_body(
    const utils::http::Response& response) {
  auto value = utils::json::parse_free(response.body);
  // The response's URL goes into the error, so its debug text shows which request had the
  // unreadable body.
  if (!value) return std::unexpected(BodyDecodeError(response.head.url, std::move(value).error()));
  return std::move(*value);
}

}  // namespace tarvin::auth::providers
