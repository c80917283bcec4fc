/*
 * Supplies the two steps around the parsing in download_json_to_file, getting the body and saving
 * it, and turns their errors into DownloadJsonError.
 */
#include "instance/json_download.hpp"

#include <utility>

#include "utils/files/files.hpp"

namespace tarvin::instance {

std::expected<std::string, DownloadJsonError> fetch_json_body(const utils::http::Client& client,
                                                              const utils::Url& url,
                                                              std::stop_token stop) {
  auto response = client.get(url.href(), stop);
  // An error status becomes an error here, so the one check below covers both a failed request and
  // a response that reports failure.
  if (response) response = std::move(*response).error_for_status();
  if (!response) return std::unexpected(DownloadJsonError::Http{std::move(response.error())});
  return std::move(response->body);
}

std::expected<void, DownloadJsonError> store_json_body(const std::filesystem::path& target,
                                                       const std::string& bytes) {
  if (auto written = utils::write_file_atomic(target, bytes); !written) {
    return std::unexpected(DownloadJsonError::Io{std::move(written.error())});
  }
  return {};
}

}  // namespace tarvin::instance
