#pragma once

// A library of a game version: one archive on the class path, or native archives unpacked into the
// natives folder, with the places its files are fetched from.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "instance/version/rules.hpp"
#include "utils/json/json_fwd.hpp"
#include "utils/url/url.hpp"

namespace tarvin::instance {

// Held by a download whose "url" text was empty, so that every download has a URL; written back
// as an empty text.
inline constexpr std::string_view kEmptyDownloadUrl = "launcher-empty://download";
const utils::Url& empty_download_url();

struct Download {
  std::string sha1;
  utils::Url url = empty_download_url();
  std::uint64_t size = 0;

  friend bool operator==(const Download&, const Download&) = default;
};

struct LibraryDownloads {
  std::optional<Download> artifact{};
  std::optional<std::unordered_map<std::string, Download>> classifiers{};

  friend bool operator==(const LibraryDownloads&, const LibraryDownloads&) = default;
};

struct Library {
  std::string name;  // maven coordinates
  std::optional<LibraryDownloads> downloads{};
  std::optional<std::vector<Rule>> rules{};
  std::optional<utils::Url> url{};  // base of the maven repository
  std::optional<std::string> sha1{};
  std::optional<std::uint64_t> size{};
  std::optional<std::unordered_map<std::string, std::string>> natives{};  // OS key -> classifier

  friend bool operator==(const Library&, const Library&) = default;
};

// Each reads as an object or as the array of its values in declared order, and is written as an
// object with every member, null for absent ones.
const utils::json::Record<Download>& json_codec(utils::json::For<Download>);
const utils::json::Record<LibraryDownloads>& json_codec(utils::json::For<LibraryDownloads>);
const utils::json::Record<Library>& json_codec(utils::json::For<Library>);

}  // namespace tarvin::instance
