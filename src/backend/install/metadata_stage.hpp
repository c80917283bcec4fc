#pragma once

// The "Downloading metadata" stage: the metadata a catalog entry announces, from the instance's
// own "meta.json" when its SHA-1 is the entry's, else from the entry's URL. Writes nothing.
//
// The document's bytes come back beside it: the install stores exactly those, so the next sync
// finds a copy whose SHA-1 is still the catalog's (writing the record anew could order its maps
// differently and so never match).

#include <expected>
#include <stop_token>
#include <string>

#include "backend/tasks.hpp"
#include "instance/instance_dir.hpp"
#include "instance/manifest.hpp"
#include "instance/metadata.hpp"
#include "utils/net/http.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {

inline constexpr utils::Tr kDownloadingMetadataLabel{"Загрузка метаданных", "Downloading metadata"};

struct FetchedMetadata {
  instance::InstanceMetadata metadata;
  std::string bytes;  // the document as published
};

// Fails with GetDownloadTasks (the local copy could not be looked at), ReadFileParsed (the copy
// found up to date does not read) or FetchFileParsed (the request or the downloaded body).
std::expected<FetchedMetadata, instance::InstanceMetadataError> fetch_instance_metadata(
    const utils::http::Client& client, const instance::InstanceManifestEntry& entry,
    const instance::InstanceDir& instance, const TaskList& tasks, std::stop_token stop = {});

// Stores the bytes as the instance's "meta.json" (atomically); a failure is WriteFileJson.
std::expected<void, instance::InstanceMetadataError> store_instance_metadata(
    const instance::InstanceDir& instance, std::string_view bytes);

}  // namespace tarvin::backend
