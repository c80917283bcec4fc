#pragma once

// Stored files that hold one JSON document, read and written with the record templates. Apart
// from utils/files/files.hpp so that only the files that store records pay for those templates.

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "utils/files/file_errors.hpp"
#include "utils/files/files.hpp"
#include "utils/json/json.hpp"
#include "utils/platform/file_io.hpp"

namespace tarvin::utils {

// Reads the whole file and parses it as one JSON document of type T (only white space may
// follow). Nothing on disk changes; setting a corrupt file aside is the caller's decision.
template <class T>
std::expected<T, ReadJsonFileError> read_json_file(const std::filesystem::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return std::unexpected(ReadJsonFileError::Io{std::move(bytes).error()});
  json::Result<T> value = json::read<T>(*bytes);
  if (!value) return std::unexpected(ReadJsonFileError::Json{std::move(value).error()});
  return std::move(*value);
}

// Stores the value as compact JSON (no white space at all) with write_file_atomic; a value that
// JSON cannot hold (a text that is not UTF-8, NaN) fails with Json and writes nothing. Files kept
// indented are serialised by their owners and given to write_file_atomic directly.
template <class T>
std::expected<void, WriteJsonFileError> write_json_file(
    const std::filesystem::path& path, const T& value,
    std::filesystem::perms mode = kSharedFileMode) {
  // A value the reader would refuse is never stored: on the next start it would be set aside as
  // corrupt and lost.
  json::Result<std::string> bytes = json::write_checked(value);
  if (!bytes) return std::unexpected(WriteJsonFileError::Json{std::move(bytes).error()});
  if (auto written = write_file_atomic(path, *bytes, mode); !written) {
    return std::unexpected(WriteJsonFileError::Io{std::move(written).error()});
  }
  return {};
}

}  // namespace tarvin::utils
