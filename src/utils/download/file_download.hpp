#pragma once

// One file fetched over HTTP onto a path, streamed through a temporary file beside it: after
// success the complete file is at its path, after a failure nothing new is left behind (a file
// that was at the path before stays as it was). An answer with an error status is never saved.
//
//   auto fetched = download_file_to_path(client, url, data_dir / "libraries" / "x.jar", stop);
//
// No digest is checked and no time limit is set here; the client's limits apply. A body longer
// than `max_bytes` fails with Http before more than that is written. The call blocks its thread
// until the file is in place or the download has failed.

#include <expected>
#include <filesystem>
#include <stop_token>

#include "utils/download/download.hpp"
#include "utils/download/download_errors.hpp"
#include "utils/net/http.hpp"
#include "utils/url/url.hpp"

namespace tarvin::utils {

// Creates the missing parent folders of `target`, sends a GET for `url`, writes the body block by
// block to temp_path_for(target), flushes it to disk and renames it onto `target`. Sending,
// a status from 400 to 599, a failed body read and a stop request fail with Http; the folders,
// the temporary file, writing, flushing and the rename fail with Io.
std::expected<void, DownloadFileError> download_file_to_path(
    const http::Client& client, const Url& url, const std::filesystem::path& target,
    std::stop_token stop = {}, std::uint64_t max_bytes = kMaxUnsizedDownload);

namespace detail {
// As download_file_to_path, through the temporary file `temp_path`, which is created anew: any
// entry already there fails with Io and stays as it is.
std::expected<void, DownloadFileError> download_file_through(
    const http::Client& client, const Url& url, const std::filesystem::path& target,
    const std::filesystem::path& temp_path, std::stop_token stop = {},
    std::uint64_t max_bytes = kMaxUnsizedDownload);
}  // namespace detail

}  // namespace tarvin::utils
