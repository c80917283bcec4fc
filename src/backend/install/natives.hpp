#pragma once

// The native libraries of an instance's first game version, unpacked from this platform's
// classifier jars into data/natives/<version id>, which every instance of that version shares.
// A marker file lists the jars the folder was built from; the folder is rebuilt when the list
// changed, a jar was fetched in this run, or a forced sync asks for it. A rebuild is made in a
// sibling folder and renamed into place, under a lock per folder within the process, so an
// instance sharing the folder never sees it half built.

#include <expected>
#include <filesystem>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "backend/tasks.hpp"
#include "instance/metadata.hpp"
#include "utils/error.hpp"
#include "utils/platform/target_platform.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {

inline constexpr std::string_view kNativesMarkerFile = ".extracted";
inline constexpr utils::Tr kExtractingNativesLabel{"Распаковка нативных библиотек",
                                                   "Extracting native libraries"};

// The target paths of the files fetched in this run.
using DownloadSet = std::set<std::filesystem::path>;

// The jars of the platform's libraries that have one for its natives key, in library order,
// below `data_dir`. Fails with LibraryRemote for a library whose jar path cannot be built.
std::expected<std::vector<std::filesystem::path>, instance::InstanceMetadataError>
natives_jar_paths(const instance::InstanceMetadata& metadata, const std::filesystem::path& data_dir,
                  const utils::platform::TargetPlatform& platform);

// The marker's text: the paths as UTF-8, sorted by bytes, joined by "\n".
std::string natives_marker_text(std::span<const std::filesystem::path> jars);

struct NativesRequest {
  const instance::InstanceMetadata& metadata;
  std::filesystem::path data_dir;
  bool force = false;
  const DownloadSet& downloaded;
  const utils::platform::TargetPlatform& platform = utils::platform::TargetPlatform::host();
};

// The error is the failing step's own (InstanceMetadataError, UnsafePathError, IoError or
// ExtractZipError).
std::expected<void, utils::AnyError> extract_natives(const NativesRequest& request,
                                                     const TaskList& tasks,
                                                     std::stop_token stop = {});

}  // namespace tarvin::backend
