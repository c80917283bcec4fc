/*
 * Reads version metadata from the local "versions" folder, and makes copies of such metadata whose
 * URLs lie below another base. replace_version_download_urls copies the version and then rewrites
 * the client, the asset index and the libraries in turn. For each library, main_file finds the
 * digest and size, going to repository_file when the library names only a repository; that step
 * may download and hash a file, so a rewrite can need both network and disk. The first failure
 * ends the run and no partial result is returned.
 */
#include "instance/version/version_files.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "instance/version/library_path.hpp"
#include "instance/version/native_path.hpp"
#include "instance/version/version_json.hpp"
#include "utils/digest/sha1.hpp"
#include "utils/download/file_download.hpp"
#include "utils/files/files.hpp"
#include "utils/files/json_file.hpp"
#include "utils/files/paths.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
using VersionError = VersionMetadataError;

constexpr std::string_view kVersionsDirName = "versions";
constexpr std::string_view kAssetsDirName = "assets";
constexpr std::string_view kLibrariesDirName = "libraries";

template <class T>
using Result = std::expected<T, VersionMetadataError>;

// Returns an unexpected rather than a Result because it converts to a Result of any value type, so
// functions with different results can share it.
template <class Case>
std::unexpected<VersionMetadataError> fail(Case failure) {
  return std::unexpected(VersionMetadataError(std::move(failure)));
}

std::unexpected<VersionMetadataError> library_failure(LibraryError cause) {
  return fail(VersionError::LibraryRemote{std::move(cause)});
}

// `reference` below the resources base; `owner` names what the URL is for in a failure.
Result<utils::Url> rebased_url(const utils::Url& base, const utils::RelativePath& reference,
                               std::string_view owner) {
  auto url = utils::join_url(base, reference.text());
  if (!url) return library_failure(library_error::Url{std::string(owner), std::move(url.error())});
  return std::move(*url);
}

// The location of a file of the version itself, whose relative place comes from an id. An id
// that is no plain file name is refused like a library name whose path would leave its folder.
Result<utils::Url> rebased_url(const utils::Url& base,
                               std::expected<utils::RelativePath, utils::UnsafePathError> reference,
                               std::string_view id) {
  // The expected is taken whole, so callers can pass on what a path helper returned without
  // checking it first.
  if (!reference) {
    return library_failure(
        library_error::InvalidLibraryPath{std::string(id), reference.error().component()});
  }
  // A plain RelativePath is an exact match for the overload above, so this call does not come back
  // to the same function.
  return rebased_url(base, *reference, id);
}

// What a Download needs besides its URL, which rebased_library derives separately.
struct MainFile {
  std::string sha1;
  std::uint64_t size = 0;
};

std::unexpected<VersionMetadataError> hash_failure(const fs::path& path, utils::IoError cause) {
  return fail(VersionError::HashFileIo{path, std::move(cause)});
}

// The digest and size of a library that names only its maven repository.
Result<MainFile> repository_file(const Library& library, const utils::http::Client& client,
                                 const fs::path& data_dir, std::stop_token stop) {
  // Worked out before the shortcut below, so a name that gives no valid path is refused even when
  // digest and size are both stated.
  auto path = library_path_in_dir(library.name, data_dir);
  if (!path) return library_failure(std::move(path.error()));
  // With both values stated, neither the disk nor the network is used. If either is missing, the
  // file itself is needed.
  if (library.sha1 && library.size) return MainFile{*library.sha1, *library.size};

  std::error_code code;
  const bool present = fs::exists(*path, code);
  // A file that does not exist leaves the code clear. A code set here means that its state could
  // not be determined, which is reported instead of being taken as absence and answered with a
  // download.
  if (code) return hash_failure(*path, utils::IoError::from_error_code(code));
  if (!present) {
    auto url = library_download_url(library);
    if (!url) return library_failure(std::move(url.error()));
    if (auto fetched = utils::download_file_to_path(client, *url, *path, stop); !fetched) {
      return fail(VersionError::DownloadLibrary{url->href(), std::move(fetched.error())});
    }
  }

  // A stated value takes precedence and only the missing one is measured: a library with a sha1
  // but no size has its size read from disk and is not hashed.
  MainFile file;
  if (library.size) {
    file.size = *library.size;
  } else {
    file.size = fs::file_size(*path, code);
    if (code) return hash_failure(*path, utils::IoError::from_error_code(code));
  }
  if (library.sha1) {
    file.sha1 = *library.sha1;
  } else {
    auto digest = utils::hash_file_sha1(*path, stop);
    if (!digest) return hash_failure(*path, std::move(digest.error()));
    file.sha1 = std::move(*digest);
  }
  return file;
}

// The digest and size of the library's main file, or nothing when it has none.
Result<std::optional<MainFile>> main_file(const Library& library, const utils::http::Client& client,
                                          const fs::path& data_dir, std::stop_token stop) {
  // Once downloads is present it decides alone: without an artifact there is no main file, even if
  // the library also has a url. The repository is considered only when downloads is absent.
  if (library.downloads) {
    if (!library.downloads->artifact) return std::nullopt;
    const Download& artifact = *library.downloads->artifact;
    return MainFile{artifact.sha1, artifact.size};
  }
  if (!library.url) return std::nullopt;
  auto file = repository_file(library, client, data_dir, std::move(stop));
  if (!file) return std::unexpected(std::move(file.error()));
  return std::move(*file);
}

Result<Library> rebased_library(const Library& library, const utils::http::Client& client,
                                const utils::Url& base, const fs::path& data_dir,
                                std::stop_token stop) {
  // Put into the result even if it stays empty. A rewritten library therefore takes the first
  // branch of main_file if it is processed again, and is not looked up in a repository.
  LibraryDownloads downloads;

  auto file = main_file(library, client, data_dir, std::move(stop));
  if (!file) return std::unexpected(std::move(file.error()));
  // Two different tests: the outer value was missing on failure, the inner one is missing when the
  // library has no main file. The second is no error and just leaves the artifact out.
  if (*file) {
    // The new place comes from the library's name, not from its old URL, so artifacts and
    // repository libraries end up in the same layout.
    auto maven = maven_path_from_name(library.name);
    if (!maven) return library_failure(std::move(maven.error()));
    const utils::RelativePath reference =
        utils::RelativePath(std::string(kLibrariesDirName)).join(*maven);
    auto url = rebased_url(base, reference, library.name);
    if (!url) return std::unexpected(std::move(url.error()));
    downloads.artifact =
        Download{.sha1 = std::move((*file)->sha1), .url = std::move(*url), .size = (*file)->size};
  }

  if (library.downloads && library.downloads->classifiers) {
    const auto& old = *library.downloads->classifiers;
    std::unordered_map<std::string, Download> classifiers;
    classifiers.reserve(old.size());
    for (const auto& [key, download] : old) {
      // Needs the old download, since the last segment of its URL becomes the file name. The key
      // serves as the folder, and one key that is no plain path component fails the whole library.
      auto reference = relative_path_from_url(library.name, key, download);
      if (!reference) return library_failure(std::move(reference.error()));
      auto url = rebased_url(base, *reference, library.name);
      if (!url) return std::unexpected(std::move(url.error()));
      // Only the URL changes; the key, digest and size carry over, because the same file is
      // expected at the new place.
      classifiers.emplace(
          key, Download{.sha1 = download.sha1, .url = std::move(*url), .size = download.size});
    }
    downloads.classifiers = std::move(classifiers);
  }

  // The url, sha1 and size of the library itself are cleared: what they said about the main file
  // now stands in the artifact.
  return Library{
      .name = library.name,
      .downloads = std::move(downloads),
      .rules = library.rules,
      .url = std::nullopt,
      .sha1 = std::nullopt,
      .size = std::nullopt,
      .natives = library.natives,
  };
}

}  // namespace

Result<VersionMetadata> read_local_version_metadata(const fs::path& base_dir,
                                                    std::string_view version_id) {
  auto reference =
      utils::version_json_path(utils::RelativePath(std::string(kVersionsDirName)), version_id);
  if (!reference) {
    // Reported as a file that cannot be read: no path outside "versions" is ever opened.
    return fail(VersionError::ReadFileParsed{utils::ReadJsonFileError::Io{
        utils::IoError::custom(utils::IoError::Kind::InvalidInput, reference.error().message())}});
  }
  // Failures to read and to parse both leave as ReadFileParsed, the same case as a refused id, so
  // a caller has one kind of error to handle.
  auto version =
      utils::read_json_file<VersionMetadata>(utils::join_relative_path(*reference, base_dir));
  if (!version) return fail(VersionError::ReadFileParsed{std::move(version.error())});
  return std::move(*version);
}

Result<VersionMetadata> replace_version_download_urls(const VersionMetadata& version,
                                                      const utils::http::Client& client,
                                                      const utils::Url& resources_base,
                                                      const fs::path& data_dir,
                                                      std::stop_token stop) {
  // The input stays untouched. The libraries start empty because each is rebuilt below; the other
  // members are copied, and of these only the URLs of the client and the asset index are changed.
  VersionMetadata rebased{
      .arguments = version.arguments,
      .asset_index = version.asset_index,
      .downloads = version.downloads,
      .id = version.id,
      .java_version = version.java_version,
      .libraries = {},
      .main_class = version.main_class,
      .inherits_from = version.inherits_from,
      .minecraft_arguments = version.minecraft_arguments,
  };

  // Only the url member is assigned, so whatever else the client entry holds is kept. A version
  // without a client download gets none.
  if (rebased.downloads && rebased.downloads->client) {
    auto url = rebased_url(
        resources_base,
        utils::version_jar_path(utils::RelativePath(std::string(kVersionsDirName)), version.id),
        version.id);
    if (!url) return std::unexpected(std::move(url.error()));
    rebased.downloads->client->url = std::move(*url);
  }

  if (rebased.asset_index) {
    // A reference into the asset index being rewritten. It stays valid because only the url member
    // is replaced, and that after its last use.
    const std::string& index_id = rebased.asset_index->id;
    auto url = rebased_url(
        resources_base,
        utils::asset_index_path(utils::RelativePath(std::string(kAssetsDirName)), index_id),
        index_id);
    if (!url) return std::unexpected(std::move(url.error()));
    rebased.asset_index->url = std::move(*url);
  }

  rebased.libraries.reserve(version.libraries.size());
  for (const Library& library : version.libraries) {
    // The stop token is copied for each library; moving it would leave the later ones with an
    // empty token that can no longer signal a stop. Libraries are handled one at a time and keep
    // their order.
    auto moved = rebased_library(library, client, resources_base, data_dir, stop);
    if (!moved) return std::unexpected(std::move(moved.error()));
    rebased.libraries.push_back(std::move(*moved));
  }
  return rebased;
}

}  // namespace tarvin::instance
