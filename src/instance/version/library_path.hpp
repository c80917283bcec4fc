#pragma once

// Maven coordinates of a library turned into the relative path of its file, its download URL under
// the library's repository and its place in the shared "libraries" folder.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "utils/error.hpp"
#include "utils/url/url.hpp"

namespace tarvin::instance {

struct Library;

namespace library_error {

struct InvalidLibraryName {
  static constexpr std::string_view name = "InvalidLibraryName";
  std::string library;
  std::string message() const;
  std::string debug() const;
  const utils::Error* source() const noexcept { return nullptr; }
};

struct MissingLibraryUrl {
  static constexpr std::string_view name = "MissingLibraryUrl";
  std::string library;
  std::string message() const;
  std::string debug() const;
  const utils::Error* source() const noexcept { return nullptr; }
};

struct InvalidLibraryPath {
  static constexpr std::string_view name = "InvalidLibraryPath";
  std::string library;
  std::string path;
  std::string message() const;
  std::string debug() const;
  const utils::Error* source() const noexcept { return nullptr; }
};

struct Url {
  static constexpr std::string_view name = "Url";
  std::string library;
  utils::UrlParseError source_error;
  std::string message() const;
  std::string debug() const;
  const utils::Error* source() const noexcept { return &source_error; }
};

}  // namespace library_error

// Every message begins "library '<name>'".
struct LibraryError
    : utils::VariantError<library_error::InvalidLibraryName, library_error::MissingLibraryUrl,
                          library_error::InvalidLibraryPath, library_error::Url> {
  TARVIN_ERROR_CASES(InvalidLibraryName, MissingLibraryUrl, InvalidLibraryPath, Url);
};

// "group:artifact:version[:classifier][@extension]" to
// "group/as/folders/artifact/version/artifact-version[-classifier].extension", the extension
// "jar" when the name gives none. Refuses names of fewer than three or more than four parts, and
// paths with a ".." component.
std::expected<std::string, LibraryError> maven_path_from_name(std::string_view name);

// The library's "url" with its maven path resolved against it.
std::expected<utils::Url, LibraryError> library_download_url(const Library& library);

// <base_dir>/libraries/<maven path>. Every component goes through the checked join, so a name
// whose path would leave the folder (or hold an empty, "." or drive component) is refused.
std::expected<std::filesystem::path, LibraryError> library_path_in_dir(
    std::string_view name, const std::filesystem::path& base_dir);

}  // namespace tarvin::instance
