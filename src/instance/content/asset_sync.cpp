/*
 * Makes the asset indexes of a version chain available on disk and expands them into check tasks.
 * load_asset_index judges the stored file first, then either reads it or falls through to
 * fetch_index. sync_assets does this for each version that names an index and stops at the first
 * failure, in which case no tasks are returned, though indexes stored before it stay on disk.
 */
#include "instance/content/asset_sync.hpp"

#include <system_error>
#include <utility>

#include "utils/digest/sha1.hpp"
#include "utils/files/files.hpp"
#include "utils/files/json_file.hpp"
#include "utils/text/text.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
using Error = AssetsMetadataError;

// Missing stands for whatever calls for a fetch: no file, something that is no regular file, or a
// different digest. Valid and Unverified both allow a read, but differ in what a failed read leads
// to.
enum class LocalIndex { Missing, Valid, Unverified };

// Whether the stored index can be used: its digest matches, or the version names none.
std::expected<LocalIndex, Error> check_local_index(const fs::path& path, const std::string& sha1,
                                                   std::stop_token stop) {
  std::error_code code;
  const fs::file_status status = fs::status(path, code);
  // A file that is not there is no failure, whether it shows in the code or in the file type
  // below. Other errors, such as refused access, end the load instead of starting a download.
  if (code) {
    utils::IoError error = utils::IoError::from_error_code(code);
    if (error.kind() == utils::IoError::Kind::NotFound) return LocalIndex::Missing;
    return std::unexpected(Error::DownloadCheckIo{utils::DownloadCheckError::Io{std::move(error)}});
  }
  if (!fs::is_regular_file(status)) return LocalIndex::Missing;
  if (sha1.empty()) return LocalIndex::Unverified;
  auto digest = utils::sha1_file(path, stop);
  if (!digest) {
    return std::unexpected(Error::DownloadCheckIo{utils::DownloadCheckError::HashFiles{
        utils::HashFilesError::Io{std::move(digest.error())}}});
  }
  // Exactly: a digest in upper case is fetched again, as every other file check does.
  return *digest == sha1 ? LocalIndex::Valid : LocalIndex::Missing;
}

std::expected<AssetsMetadata, Error> fetch_index(const AssetIndex& index, const fs::path& path,
                                                 const utils::http::Client& client,
                                                 std::stop_token stop) {
  auto response = client.get(index.url.href(), stop);
  // Turns an error status into the same error value as a transport failure, so the one check below
  // handles both.
  if (response) response = std::move(*response).error_for_status();
  if (!response) return std::unexpected(Error::Http{std::move(response.error())});
  const std::string& body = response->body;
  if (!index.sha1.empty()) {
    const std::string actual = utils::sha1_hex(body);
    if (!utils::ascii_iequals(actual, index.sha1)) {
      return std::unexpected(
          Error::DigestMismatch{index.url.href(), index.sha1, std::move(actual)});
    }
  }
  auto parsed = deserialize_assets_metadata(body);
  if (!parsed) {
    return std::unexpected(
        Error::DownloadFileParsed{DownloadJsonError::Json{std::move(parsed.error())}});
  }
  // The bytes are stored as received, not written anew from the parsed value: the next load
  // compares the file's SHA-1 with the version's, and any change in layout would make it fetch
  // again.
  if (auto stored = utils::write_file_atomic(path, body); !stored) {
    return std::unexpected(
        Error::WriteFileJson{utils::WriteJsonFileError::Io{std::move(stored.error())}});
  }
  return std::move(*parsed);
}

// As only InvalidHash and ParseUrl are handled, std::get would throw for any other alternative.
Error object_error(AssetObjectError error) {
  if (const auto* hash = error.get_if<asset_object_error::InvalidHash>()) {
    return Error::InvalidObjectHash{hash->hash};
  }
  return Error::ParseUrl{std::get<AssetObjectError::ParseUrl>(error.value()).cause};
}

}  // namespace

std::expected<AssetsMetadata, AssetsMetadataError> load_asset_index(
    const AssetIndex& index, const utils::http::Client& client, const fs::path& data_dir,
    std::stop_token stop) {
  auto path = asset_index_file_path(data_dir, index.id);
  if (!path) return std::unexpected(Error::InvalidIndexId{std::move(path.error())});
  auto local = check_local_index(*path, index.sha1, stop);
  if (!local) return std::unexpected(std::move(local.error()));
  // An Unverified file that does not parse falls through to the fetch below, since without a
  // digest nothing shows that it is the right file.
  if (*local != LocalIndex::Missing) {
    auto stored = utils::read_json_file<AssetsMetadata>(*path);
    if (stored) return std::move(*stored);
    // A file that matches its digest is what the version names: fetching it again cannot help.
    if (*local == LocalIndex::Valid) {
      return std::unexpected(Error::ReadFileParsed{std::move(stored.error())});
    }
  }
  return fetch_index(index, *path, client, stop);
}

std::expected<std::vector<utils::CheckTask>, AssetsMetadataError> sync_assets(
    const InstanceMetadata& metadata, const utils::http::Client& client, const SyncRequest& request,
    std::stop_token stop) {
  std::vector<utils::CheckTask> tasks;
  for (const VersionMetadata& version : metadata.versions) {
    if (!version.asset_index) continue;
    auto index = load_asset_index(*version.asset_index, client, request.data_dir(), stop);
    if (!index) return std::unexpected(std::move(index.error()));
    auto objects = collect_file_entries(std::move(index->objects), request.data_dir(),
                                        metadata.resources_url_base, request.force);
    if (!objects) return std::unexpected(object_error(std::move(objects.error())));
    tasks.reserve(tasks.size() + objects->size());
    // Tasks are joined without removing duplicates, so an object listed by the indexes of two
    // versions appears twice.
    for (utils::CheckTask& task : *objects) tasks.push_back(std::move(task));
  }
  return tasks;
}

}  // namespace tarvin::instance
