#pragma once

// The instance catalog of each backend: one fetch reported to the run loop, and the copy of the
// last good catalog kept in "catalog_cache", so that an unreachable backend still lists its
// instances.
//
//   fetch_backend_manifest(client, url, task_sender, stop);    // sends one CatalogFetched
//   auto cached = load_cached_manifest(data_dir, url);          // at start-up
//
// A failed fetch touches no file. The calls block their thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

#include "backend/tasks.hpp"
#include "instance/manifest.hpp"
#include "utils/error.hpp"
#include "utils/net/http.hpp"
#include "utils/url/url.hpp"

namespace tarvin::backend {

inline constexpr std::string_view kCatalogLogTarget = "launcher_backend::catalog";
inline constexpr std::string_view kCatalogCacheDir = "catalog_cache";

using CatalogError = instance::ManifestError;
using CatalogEntries = std::vector<instance::InstanceManifestEntry>;

// <data_dir>/catalog_cache/<SHA-1 of url.href() in 40 lower-case hex digits>.json. Touches no
// file.
std::filesystem::path catalog_cache_path(const std::filesystem::path& data_dir,
                                         const utils::Url& url);

// GETs the catalog at `url` and sends the outcome as one CatalogFetched: the entries, the
// failure's text, or no text when the connection could not be made or the request timed out.
// Nothing is sent once `stop` was requested.
void fetch_backend_manifest(const utils::http::Client& client, const utils::Url& url,
                            const TaskMessageSender& task_sender, std::stop_token stop = {});

// Replaces the backend's cache file with the compact {"instances":[...]}; fails with
// WriteFileJson.
std::expected<void, CatalogError> save_cached_manifest(const std::filesystem::path& data_dir,
                                                       const utils::Url& url,
                                                       const CatalogEntries& entries);

// Writes the backends' cache files off the caller's thread, so that the newest catalog of each
// backend is the one that stays: a save overtaken by a later save or by a removal of the same
// file writes nothing. Copies share one order.
class CatalogCache {
 public:
  // How a save's work is started; tests run it when they choose.
  using Spawn = std::function<void(std::function<void()>)>;

  CatalogCache();  // each save in a detached task
  explicit CatalogCache(Spawn spawn);

  // A failure is only logged.
  void save(const std::filesystem::path& data_dir, const utils::Url& url,
            std::shared_ptr<const CatalogEntries> entries) const;
  // Removes the file after a save already writing it, and in place of every save still to come;
  // a missing file is no failure.
  std::expected<void, utils::IoError> remove(const std::filesystem::path& data_dir,
                                             const utils::Url& url) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The backend's cached entries; a missing or unreadable file fails with ReadFileJson.
std::expected<CatalogEntries, CatalogError> load_cached_manifest(
    const std::filesystem::path& data_dir, const utils::Url& url);

}  // namespace tarvin::backend
