#pragma once

// The version metadata operations that touch files and the network: reading a stored version
// document, and rebasing a version's downloads onto an instance's resources server.
//
//   auto version = read_local_version_metadata(data_dir, "1.20.1");
//   auto rebased = replace_version_download_urls(*version, client, resources_base, data_dir, stop);
//
// Both block the calling thread; neither keeps anything between calls.

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string_view>

#include "instance/version/version_metadata.hpp"
#include "instance/version/version_metadata_error.hpp"
#include "utils/net/http.hpp"
#include "utils/url/url.hpp"

namespace tarvin::instance {

// The document at <base_dir>/versions/<id>/<id>.json. A missing or unreadable file, an id that is
// no plain file name, and a document that does not parse (text after it included) all fail with
// ReadFileParsed. Nothing is cached or written.
std::expected<VersionMetadata, VersionMetadataError> read_local_version_metadata(
    const std::filesystem::path& base_dir, std::string_view version_id);

// A copy of `version` whose every download lies below `resources_base`: the client jar at
// versions/<id>/<id>.jar, the asset index at assets/indexes/<asset index id>.json, each library's
// main file at libraries/<maven path> and each native classifier file at
// libraries/<maven folders>/<classifier>/<file name of its old URL>. A base whose path lacks a
// final "/" gets one first, so "https://h/res" places files below "https://h/res/".
//
// Each library keeps its name, rules and natives and comes out with a "downloads" block and no
// "url", "sha1" or "size". A repository library (a "url" and no "downloads") takes its SHA-1 and
// size from the document when it gives both; otherwise from its file below
// <data_dir>/libraries, which is downloaded from the repository first when it is missing (it
// stays there) and is never compared with a given digest or fetched again when present.
//
// Fails with LibraryRemote (a name, path or URL that cannot be built), DownloadLibrary (the
// repository URL and the download's failure) or HashFileIo (the library file's path and the
// I/O failure of testing, measuring or hashing it); the input is never changed.
std::expected<VersionMetadata, VersionMetadataError> replace_version_download_urls(
    const VersionMetadata& version, const utils::http::Client& client,
    const utils::Url& resources_base, const std::filesystem::path& data_dir,
    std::stop_token stop = {});

}  // namespace tarvin::instance
