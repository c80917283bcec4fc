#pragma once

// A downloaded Java runtime archive turned into an installed runtime: unpacked beneath the
// data directory's runtimes folder "java", its home moved to java/<version> (replacing what was
// there), and proved usable before success is reported.
//
// The archive comes from outside, so nothing it holds may land outside its folder: a tar.gz goes
// through the secure tar.gz unpacker (utils/archive/tar_gz.hpp), which fails on an entry it cannot
// place safely; a zip goes through the shared zip extractor, which passes unsafe names and every
// link over. Permission bits are kept (executables stay executable) except set-id and sticky bits;
// owners, ACLs and extended attributes are never restored.

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string_view>

#include "utils/error.hpp"
#include "utils/java/probe.hpp"
#include "utils/java/runtime.hpp"

namespace tarvin::utils {

// The runtimes folder inside the data directory: one folder per required version text.
inline constexpr std::string_view kJavaRuntimesFolder = "java";

// Unpacks every entry of the archive beneath `destination` (created when missing). Exactly
// "tar.gz" reads a gzip-compressed tar, whose failures are `Io`, and an entry that would leave
// `destination` fails it before it is written; any other kind reads a zip, whose failures are
// `Extract`. What was written before a failure stays.
std::expected<void, JavaInstallError> unpack_java_archive(const std::filesystem::path& archive_path,
                                                          std::string_view archive_type,
                                                          const std::filesystem::path& destination,
                                                          std::stop_token stop = {});

// <top folder>/Contents/Home when that is a directory (links followed), else the top folder.
std::filesystem::path resolve_java_home(const std::filesystem::path& top_folder);

// Moves the home found in <runtimes>/<stem> to `runtime_folder`, replacing an existing runtime
// folder whole, then removes what is left of the top folder. The home must be a real directory
// (no link) before anything is removed.
std::expected<void, IoError> move_java_into_place(const std::filesystem::path& runtimes_folder,
                                                  std::string_view archive_stem,
                                                  const std::filesystem::path& runtime_folder);

// Unpacks the archive, places its runtime at <data_dir>/java/<java_version> and proves it with
// validate_java_executable and read_java_version; the result names
// <data_dir>/java/<java_version>/bin/<executable>. `archive_file_name` must end with "." and
// `archive_type`; what remains (the stem) must be one plain file name, the archive's top folder,
// and `java_version` one too. The archive file itself is neither moved nor removed.
//
// The archive is unpacked into a fresh folder of its own inside "java", removed at the end, so
// leftovers of an earlier attempt never mix into a new runtime. Callers serialise installations
// of one version (install_java_runtime and install_zulu_java do).
std::expected<JavaCandidate, JavaInstallError> install_java_archive(
    const std::filesystem::path& archive_path, std::string_view archive_type,
    std::string_view archive_file_name, std::string_view java_version,
    const std::filesystem::path& data_dir, const JavaProbeOptions& options = {});

// Removes every staging folder an unpacking left in the runtimes folder of `data_dir` (an
// installation that was killed). Only while no installation can run: at start, with the data
// directory's lock held. Failures are ignored.
void clear_java_staging(const std::filesystem::path& data_dir);

}  // namespace tarvin::utils
