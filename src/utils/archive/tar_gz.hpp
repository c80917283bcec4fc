#pragma once

// Unpacking of gzip-compressed tar archives (Java runtimes) into a folder.
//
// The archive comes from outside, so nothing it holds may land outside the folder. It is unpacked
// with libarchive's secure disk writer, and an entry that cannot be placed safely fails the
// unpacking before it is written: names that are absolute or climb with "..", entries written
// through a link, links whose targets lead out, hard links to anything outside, device and pipe
// entries, names too long to create without tricks. Permission bits are kept (executables stay
// executable; owners keep full access) except set-id and sticky bits; owners, ACLs and extended
// attributes are never restored.
//
//   if (auto done = unpack_tar_gz(archive, destination, stop); !done) ...

#include <expected>
#include <filesystem>
#include <stop_token>

#include "utils/error.hpp"

namespace tarvin::utils {

// Unpacks every entry of the archive beneath `destination` (created when missing). Fails when
// the archive cannot be read or is not gzip-compressed, an entry is refused (InvalidData) or
// cannot be written, or `stop` was requested (Interrupted). What was written before a failure
// stays.
std::expected<void, IoError> unpack_tar_gz(const std::filesystem::path& archive_path,
                                           const std::filesystem::path& destination,
                                           std::stop_token stop = {});

}  // namespace tarvin::utils
