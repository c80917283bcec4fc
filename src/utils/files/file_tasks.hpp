#pragma once

// The two records every file of an instance passes through: a CheckTask (where the file comes
// from, where it must lie, what size and SHA-1 it must have) and, when the local copy fails the
// check, a DownloadItem for the downloader. Plus the CopyTask of a local create.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "utils/url/url.hpp"

namespace tarvin::utils {

struct CheckTask {
  std::optional<std::uint64_t> size;  // absent: the length is not compared
  Url url;
  std::filesystem::path path;
  // Hexadecimal SHA-1; absent: not hashed. Present but empty: never matches, always fetched.
  std::optional<std::string> sha1;

  friend bool operator==(const CheckTask&, const CheckTask&) = default;
};

struct DownloadItem {
  std::optional<std::uint64_t> size;
  Url url;
  std::filesystem::path path;
  // When present the fetched content must have this digest (letter case aside) before it is
  // placed at `path`. Never empty.
  std::optional<std::string> sha1;

  // Size, URL and path unchanged; the digest only when it is present and not empty.
  static DownloadItem from_check_task(CheckTask task);

  friend bool operator==(const DownloadItem&, const DownloadItem&) = default;
};

struct CopyTask {
  std::filesystem::path source;
  std::filesystem::path destination;

  friend bool operator==(const CopyTask&, const CopyTask&) = default;
};

}  // namespace tarvin::utils
