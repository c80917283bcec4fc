#pragma once

// JSON documents fetched whole over HTTP. A body that does not read as the record asked for is a
// failure of the request like a transport failure or an error status, so callers that report "a
// network request failed" get one error type for all three:
//
//   auto list = http::get_json<std::vector<Entry>>(client, url, stop);

#include <expected>
#include <stop_token>
#include <string>
#include <utility>

#include "utils/json/json.hpp"
#include "utils/net/http.hpp"

namespace tarvin::utils::http {

// The whole body read as one T by the strict record rules; a refusal is a Decode error.
template <class T>
std::expected<T, HttpError> decode_json_body(const Response& response) {
  json::Result<T> value = json::read<T>(response.body);
  if (!value)
    return std::unexpected(HttpError::decode(response.head.url, std::move(value.error())));
  return std::move(*value);
}

// A GET of `url` whose status must be below 400 or above 599, its body read as T.
template <class T>
std::expected<T, HttpError> get_json(const Client& client, std::string url,
                                     std::stop_token stop = {}) {
  auto response = client.get(std::move(url), stop);
  if (response) response = std::move(*response).error_for_status();
  if (!response) return std::unexpected(std::move(response.error()));
  return decode_json_body<T>(*response);
}

}  // namespace tarvin::utils::http
