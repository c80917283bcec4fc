#include "backend/catalog/catalog.hpp"

#include <optional>
#include <string>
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
  if (stop.stop_requested()) return;

  const bool away = unreachable(manifest.error());
  const CatalogError error = CatalogError::Http{std::move(manifest.error())};
  const std::string details = error.debug();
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

void save_cached_manifest_task(std::filesystem::path data_dir, utils::Url url,
                               std::shared_ptr<const CatalogEntries> entries) {
  utils::runtime::spawn("save catalog cache", [data_dir = std::move(data_dir), url = std::move(url),
                                               entries = std::move(entries)](std::stop_token) {
    auto saved = save_cached_manifest(data_dir, url, *entries);
    if (!saved) {
      log::warn(kLogTarget, "Failed to save cached backend manifest for {}: {}", url.href(),
                saved.error().message());
    }
  });
}

std::expected<CatalogEntries, CatalogError> load_cached_manifest(
    const std::filesystem::path& data_dir, const utils::Url& url) {
  auto manifest = instance::read_instance_manifest_file(catalog_cache_path(data_dir, url));
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return std::move(manifest->instances);
}

}  // namespace tarvin::backend
