/*
 * Fetches the manifest of published instances from a backend and keeps a cached copy per URL on
 * disk. A fetch reports its outcome as a CatalogFetched task message and does not touch the cache
 * itself. Cache writes run in spawned tasks, so CatalogCache numbers its saves and removals with
 * tickets: a write whose ticket is no longer the latest for its file is skipped. The files mutex
 * is taken before the order mutex and never the other way round, which rules out a deadlock
 * between them.
 */
#include "backend/catalog/catalog.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "backend/run_loop.hpp"
#include "backend/task_message.hpp"
#include "utils/digest/sha1.hpp"
#include "utils/log.hpp"
#include "utils/net/json_body.hpp"
#include "utils/runtime.hpp"
#include "utils/text/text.hpp"

namespace tarvin::backend {
namespace {

namespace log = utils::log;
using utils::http::HttpError;

// Only a connection that was never made or a time-out counts as the backend being away; an
// answer of any status is the backend speaking.
bool unreachable(const HttpError& error) { return error.is_connect() || error.is_timeout(); }

}  // namespace

std::filesystem::path catalog_cache_path(const std::filesystem::path& data_dir,
                                         const utils::Url& url) {
  // Hashing gives a fixed-length name of 40 hex digits, free of URL characters such as "/" that a
  // file name cannot hold.
  std::string name = utils::sha1_hex(url.href());
  name += ".json";
  return data_dir / kCatalogCacheDir / name;
}

void fetch_backend_manifest(const utils::http::Client& client, const utils::Url& url,
                            const TaskMessageSender& task_sender, std::stop_token stop) {
  log::info(kCatalogLogTarget, "Fetching backend manifest from {}", url.href());
  auto manifest = utils::http::get_json<instance::InstanceManifest>(client, url.href(), stop);
  if (manifest) {
    log::info(kCatalogLogTarget, "Fetched backend manifest from {}: {} published instances",
              url.href(), manifest->instances.size());
    task_sender.send(BackendTaskMessage{CatalogFetched{url, std::move(manifest->instances)}});
    return;
  }
  // A stopped fetch ends without a message, so cancelling is not reported as a failure. A manifest
  // that arrived before the stop is still sent above.
  if (stop.stop_requested()) return;

  // Must be worked out before the next statement moves the error away.
  const bool away = unreachable(manifest.error());
  const CatalogError error = CatalogError::Http{std::move(manifest.error())};
  const std::string details = error.debug();
  // Stays empty when the backend is away, which lets the receiver tell that case from a failure
  // that has a message to show.
  std::optional<std::string> text;
  if (away) {
    log::warn(kCatalogLogTarget, "Backend manifest at {} is offline or timed out: {}", url.href(),
              details);
  } else {
    text = error.message();
    log::error(kCatalogLogTarget, "Failed to fetch backend manifest at {}: {}; details: {}",
               url.href(), *text, details);
  }
  task_sender.send(BackendTaskMessage{CatalogFetched{url, std::unexpected(std::move(text))}});
}

std::expected<void, CatalogError> save_cached_manifest(const std::filesystem::path& data_dir,
                                                       const utils::Url& url,
                                                       const CatalogEntries& entries) {
  return instance::write_instance_manifest_file(catalog_cache_path(data_dir, url),
                                                instance::InstanceManifest{entries});
}

struct CatalogCache::Shared {
  Spawn spawn;
  std::mutex files;  // one cache file operation at a time
  std::mutex order;  // guards the two below
  // The ticket of the last save or removal of each file; only it may write.
  std::map<std::filesystem::path, std::uint64_t> latest;
  std::uint64_t tickets = 0;

  std::uint64_t take_ticket(const std::filesystem::path& path) {
    std::lock_guard lock(order);
    latest[path] = ++tickets;
    return tickets;
  }
  bool is_latest(const std::filesystem::path& path, std::uint64_t ticket) {
    std::lock_guard lock(order);
    return latest[path] == ticket;
  }
};

CatalogCache::CatalogCache()
    : CatalogCache([](std::function<void()> work) {
        utils::runtime::spawn("save catalog cache",
                              [work = std::move(work)](std::stop_token) { work(); });
      }) {}

CatalogCache::CatalogCache(Spawn spawn) : shared_(std::make_shared<Shared>()) {
  shared_->spawn = std::move(spawn);
}

void CatalogCache::save(const std::filesystem::path& data_dir, const utils::Url& url,
                        std::shared_ptr<const CatalogEntries> entries) const {
  // Taken on the calling thread, so the order of the calls decides and not the order in which the
  // tasks run. If two saves get tickets 1 and 2 and task 2 runs first, task 1 later finds 2 as the
  // latest and writes nothing.
  const std::uint64_t ticket = shared_->take_ticket(catalog_cache_path(data_dir, url));
  // The task holds its own reference to the shared state and copies of the path and URL, so it may
  // outlive both the CatalogCache and the caller's arguments.
  shared_->spawn([shared = shared_, data_dir, url, entries = std::move(entries), ticket] {
    std::lock_guard lock(shared->files);
    if (!shared->is_latest(catalog_cache_path(data_dir, url), ticket)) return;
    auto saved = save_cached_manifest(data_dir, url, *entries);
    if (!saved) {
      log::warn(kLogTarget, "Failed to save cached backend manifest for {}: {}", url.href(),
                saved.error().message());
    }
  });
}

std::expected<void, utils::IoError> CatalogCache::remove(const std::filesystem::path& data_dir,
                                                         const utils::Url& url) const {
  const auto path = catalog_cache_path(data_dir, url);
  // The ticket comes before the wait for the files lock. A save not yet past its check then sees a
  // newer ticket and skips, and one already writing finishes before the removal deletes its file.
  shared_->take_ticket(path);
  std::lock_guard lock(shared_->files);
  std::error_code code;
  std::filesystem::remove(path, code);
  // A file that is already gone counts as removed.
  if (code && code != std::errc::no_such_file_or_directory) {
    return std::unexpected(utils::IoError::from_error_code(code));
  }
  return {};
}

std::expected<CatalogEntries, CatalogError> load_cached_manifest(
    const std::filesystem::path& data_dir, const utils::Url& url) {
  auto manifest = instance::read_instance_manifest_file(catalog_cache_path(data_dir, url));
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return std::move(manifest->instances);
}

}  // namespace tarvin::backend
