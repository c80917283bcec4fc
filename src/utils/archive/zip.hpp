#pragma once

// Unpacking of zip archives (native-library jars, Java runtimes in zip form) into a folder.
// Entries whose names are not safe relative paths, links and, on request, the "META-INF" folder
// are passed over without notice; everything else is written below the folder and nowhere else.
// Tasks are threads: the call blocks the caller.
//
//   if (auto done = extract_zip_to_dir(jar, natives, /*skip_meta_inf=*/true, stop); !done) ...

#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

#include "utils/files/file_errors.hpp"
#include "utils/files/paths.hpp"

namespace tarvin::utils {

inline constexpr std::string_view kMetaInfDirName = "META-INF";

// The entry name as plain components joined with "/", or nothing for a name that is unsafe: one
// that starts with a separator or a drive ("C:"), holds a ".." component anywhere, or has no
// plain component. Both "/" and "\" separate; empty and "." components are dropped. Nothing in a
// component is changed.
std::optional<RelativePath> sanitize_entry_path(std::string_view name);

// Writes every entry of `archive` whose name sanitize_entry_path accepts under `dest_dir`, which
// need not exist (it is created by the first entry written). Entries are handled in directory
// order and the first failure ends the call; files written before it stay. Each file is written
// to a temporary name beside its target and renamed into place once its data has been read
// whole and its CRC-32 matched, so a failed entry leaves no partial file. A file already at the
// target is replaced. Links already inside `dest_dir` are never followed: a link where a folder
// of an entry's path must be fails the call.
//
// Zip: the archive is not a zip file, or its directory or an entry's header is damaged or uses a
// method other than stored and deflate. Io: the archive cannot be opened, a folder or file
// cannot be made, an entry's data is damaged (deflate data, CRC-32) or cannot be written, or
// `stop` was requested (Interrupted).
std::expected<void, ExtractZipError> extract_zip_to_dir(const std::filesystem::path& archive,
                                                        const std::filesystem::path& dest_dir,
                                                        bool skip_meta_inf,
                                                        std::stop_token stop = {});

}  // namespace tarvin::utils
