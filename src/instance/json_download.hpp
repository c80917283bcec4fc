#pragma once

// A JSON document fetched over HTTP and stored at a path exactly as it arrived:
//
//   auto version = download_json_to_file<VersionMetadata>(client, url, path, stop);
//
// The body is parsed before anything is written, so a body that does not parse leaves the file at
// the path as it was; a body that parses is written unchanged (never re-serialised) with
// write_file_atomic. The call blocks its thread.

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>

#include "instance/fetch_errors.hpp"
#include "utils/json/json.hpp"
#include "utils/net/http.hpp"
#include "utils/url/url.hpp"

namespace tarvin::instance {

// The whole body of a GET for `url`. Sending, a status from 400 to 599, reading the body and a
// stop request fail with Http.
std::expected<std::string, DownloadJsonError> fetch_json_body(const utils::http::Client& client,
                                                              const utils::Url& url,
                                                              std::stop_token stop = {});

// Writes `bytes` to `target` with write_file_atomic (missing folders created); fails with Io.
std::expected<void, DownloadJsonError> store_json_body(const std::filesystem::path& target,
                                                       const std::string& bytes);

// GET, parse the whole body as one T (Json on failure, nothing written), then store the bytes.
template <class T>
std::expected<T, DownloadJsonError> download_json_to_file(const utils::http::Client& client,
                                                          const utils::Url& url,
                                                          const std::filesystem::path& target,
                                                          std::stop_token stop = {}) {
  auto body = fetch_json_body(client, url, stop);
  if (!body) return std::unexpected(std::move(body.error()));
  utils::json::Result<T> value = utils::json::read<T>(*body);
  if (!value) return std::unexpected(DownloadJsonError::Json{std::move(value.error())});
  if (auto stored = store_json_body(target, *body); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  return std::move(*value);
}

}  // namespace tarvin::instance
