#include "utils/download/file_download.hpp"

#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "utils/files/files.hpp"
#include "utils/files/temp_file.hpp"
#include "utils/platform/output_file.hpp"

namespace tarvin::utils {
namespace {

namespace fs = std::filesystem;

// Receives the body into the temporary file, which is only created once the status is known to
// be no error, so an error page never reaches the disk.
class FileReceiver final : public http::TransferHandler {
 public:
  FileReceiver(fs::path temp_path, std::optional<TempFileGuard>& guard)
      : temp_path_(std::move(temp_path)), guard_(guard) {}
  FileReceiver(const FileReceiver&) = delete;
  FileReceiver& operator=(const FileReceiver&) = delete;
  ~FileReceiver() override = default;

  bool on_head(const http::ResponseHead& head) override {
    if (auto status = http::check_success_status(head); !status) {
      failure_ = DownloadFileError::Http{std::move(status).error()};
      return false;
    }
    // A new file only: never through a link, nor into a file (or a hard link) planted at this
    // name.
    auto file = platform::OutputFile::open(temp_path_, platform::OutputFile::Mode::CreateNew,
                                           kSharedFileMode);
    if (!file) {
      failure_ = DownloadFileError::Io{std::move(file).error()};
      return false;
    }
    file_ = std::move(*file);
    // Only what we created is ours to remove.
    guard_.emplace(temp_path_);
    return true;
  }

  bool on_body(std::span<const std::byte> block) override {
    if (auto written = file_->write(block); !written) {
      failure_ = DownloadFileError::Io{std::move(written.error())};
      return false;
    }
    return true;
  }

  void on_complete(std::expected<void, http::HttpError>) override {}

  // The outcome of the transfer that ended with `result`, the file flushed and closed on success.
  std::expected<void, DownloadFileError> finish(std::expected<void, http::HttpError> result) {
    // A failure of ours stopped the transfer, which then reads as aborted: ours is the cause.
    if (failure_) return std::unexpected(std::move(*failure_));
    if (!result) return std::unexpected(DownloadFileError::Http{std::move(result).error()});
    if (!file_) {
      return std::unexpected(
          DownloadFileError::Io{IoError::custom(IoError::Kind::Other, "no response came")});
    }
    if (auto synced = file_->sync(); !synced) {
      return std::unexpected(DownloadFileError::Io{std::move(synced).error()});
    }
    if (auto closed = file_->close(); !closed) {
      return std::unexpected(DownloadFileError::Io{std::move(closed).error()});
    }
    return {};
  }

 private:
  fs::path temp_path_;
  std::optional<TempFileGuard>& guard_;
  std::optional<platform::OutputFile> file_;
  std::optional<DownloadFileError> failure_;
};

}  // namespace

std::expected<void, DownloadFileError> download_file_to_path(const http::Client& client,
                                                             const Url& url, const fs::path& target,
                                                             std::stop_token stop,
                                                             std::uint64_t max_bytes) {
  return detail::download_file_through(client, url, target, temp_path_for(target), std::move(stop),
                                       max_bytes);
}

namespace detail {

std::expected<void, DownloadFileError> download_file_through(const http::Client& client,
                                                             const Url& url, const fs::path& target,
                                                             const fs::path& temp_path,
                                                             std::stop_token stop,
                                                             std::uint64_t max_bytes) {
  if (const fs::path parent = target.parent_path(); !parent.empty()) {
    std::error_code code;
    fs::create_directories(parent, code);
    if (code) return std::unexpected(DownloadFileError::Io{IoError::from_error_code(code)});
  }
  // Declared before the receiver, so the file is closed before the guard removes it.
  std::optional<TempFileGuard> guard;
  {
    FileReceiver receiver(temp_path, guard);
    auto fetched = receiver.finish(
        client.send_to(http::Request::get(url.href()).with_max_body(max_bytes), receiver, stop));
    if (!fetched) return fetched;
  }
  if (auto moved = rename_async(temp_path, target); !moved) {
    return std::unexpected(DownloadFileError::Io{std::move(moved).error()});
  }
  if (guard) guard->disarm();
  return {};
}

}  // namespace detail
}  // namespace tarvin::utils
