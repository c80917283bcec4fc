/*
 * Gets an instance's metadata and can store its bytes as the local copy. A check of the local file
 * against the catalog entry decides between two sources, the network or the disk, and both yield
 * the parsed record together with the exact text it came from. Fetching and storing are separate
 * calls, so the caller decides when the local copy is replaced. Errors of each source are wrapped
 * in their own case, which tells a bad download from a bad local file.
 */
#include "backend/install/metadata_stage.hpp"

#include <utility>

#include "instance/json_download.hpp"
#include "instance/version/check_tasks.hpp"
#include "utils/files/files.hpp"
#include "utils/platform/file_io.hpp"

namespace tarvin::backend {
namespace {

using MetadataError = instance::InstanceMetadataError;
using instance::InstanceMetadataError;

std::expected<FetchedMetadata, InstanceMetadataError> download_metadata(
    const utils::http::Client& client, const utils::Url& url, std::stop_token stop) {
  // Wraps both the request's and the parser's error in the same outer case, so the caller sees one
  // kind of failure for the download.
  auto fetch_failure = [](instance::FetchJsonError cause) {
    return std::unexpected(InstanceMetadataError(MetadataError::FetchFileParsed{std::move(cause)}));
  };
  auto body = instance::fetch_json_body(client, url, std::move(stop));
  if (!body) {
    const auto* http = body.error().get_if<instance::DownloadJsonError::Http>();
    return fetch_failure(instance::FetchJsonError::Http{http->cause});
  }
  auto metadata = instance::parse_instance_metadata(*body);
  if (!metadata) return fetch_failure(instance::FetchJsonError::Json{std::move(metadata).error()});
  // The body is moved out only here, after parsing has read it, so the text and the record belong
  // to the same document.
  return FetchedMetadata{.metadata = std::move(*metadata), .bytes = std::move(*body)};
}

// Used only when the check found the local copy current, so a file that cannot be read or parsed
// is reported as an error and no download is tried in its place.
std::expected<FetchedMetadata, InstanceMetadataError> read_local_metadata(
    const instance::InstanceDir& instance) {
  auto read_failure = [](utils::ReadJsonFileError cause) {
    return std::unexpected(InstanceMetadataError(MetadataError::ReadFileParsed{std::move(cause)}));
  };
  auto bytes = utils::platform::read_whole_file(instance.meta_file_path());
  if (!bytes) return read_failure(utils::ReadJsonFileError::Io{std::move(bytes).error()});
  auto metadata = instance::parse_instance_metadata(*bytes);
  if (!metadata) return read_failure(utils::ReadJsonFileError::Json{std::move(metadata).error()});
  return FetchedMetadata{.metadata = std::move(*metadata), .bytes = std::move(*bytes)};
}

}  // namespace

std::expected<FetchedMetadata, InstanceMetadataError> fetch_instance_metadata(
    const utils::http::Client& client, const instance::InstanceManifestEntry& entry,
    const instance::InstanceDir& instance, const TaskList& tasks, std::stop_token stop) {
  TaskHandle task = add_task(tasks, TaskKind::DownloadingMetadata, TaskUnit::Items,
                             kDownloadingMetadataLabel.text());
  // The stage counts one document, not its bytes.
  set_task_total(task, 1);

  // The catalog entry supplies no size here, so the check is given just the SHA-1 to compare with.
  const utils::CheckTask check{.size = std::nullopt,
                               .url = entry.url,
                               .path = instance.meta_file_path(),
                               .sha1 = entry.sha1};
  // The result has three outcomes: an error ends the stage before either source is tried, true
  // leads to the download, and false to the local file.
  auto stale = instance::check_file_task(check);
  if (!stale) {
    return std::unexpected(InstanceMetadataError(
        MetadataError::GetDownloadTasks{utils::DownloadCheckError::Io{std::move(stale).error()}}));
  }
  auto metadata = *stale ? download_metadata(client, entry.url, std::move(stop))
                         : read_local_metadata(instance);
  // A failure returns before the stage is advanced or finished, so it is not shown as done.
  if (!metadata) return metadata;
  advance_task(task, 1);
  finish_task(task);
  return metadata;
}

// Expects the bytes that came with the fetched metadata, unchanged; they are written as given and
// not parsed again.
std::expected<void, InstanceMetadataError> store_instance_metadata(
    const instance::InstanceDir& instance, std::string_view bytes) {
  if (auto written = utils::write_file_atomic(instance.meta_file_path(), bytes); !written) {
    return std::unexpected(InstanceMetadataError(
        MetadataError::WriteFileJson{utils::WriteJsonFileError::Io{std::move(written).error()}}));
  }
  return {};
}

}  // namespace tarvin::backend
