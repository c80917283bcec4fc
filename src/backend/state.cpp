/*
 * Looks up jobs, local creates and backends in a BackendState, with URLs compared by their text.
 * known_backends merges the configured URLs with the sources of local instances, and
 * backend_in_use applies the same two tests to one URL, then adds running jobs.
 */
#include "backend/state.hpp"

#include <algorithm>
#include <set>

#include "backend/install/install_task.hpp"

namespace tarvin::backend {

std::uint8_t running_state_of(const BackendState& state, std::string_view handle) {
  const auto found = state.jobs.find(handle);
  if (found == state.jobs.end()) return kNoJobRunState;
  return static_cast<std::uint8_t>(found->second.phase);
}

// Increments before returning, so the first job gets 1 and 0 stays free as the default of jobs and
// task lists without a number.
JobGeneration next_job_generation(BackendState& state) { return ++state.last_job_generation; }

bool has_local_create(const BackendState& state, std::string_view handle) {
  return state.local_creates.contains(handle);
}

void remove_backend_url(LauncherSettings& settings, std::string_view url_text) {
  std::erase_if(settings.backend_urls,
                [url_text](const utils::Url& url) { return url.href() == url_text; });
}

std::vector<KnownBackend> known_backends(const BackendState& state) {
  // These views and pointers refer to URLs inside `state`, which must not change meanwhile; the
  // result holds copies.
  std::set<std::string_view> listed;
  std::set<std::string_view> installed;
  std::map<std::string_view, const utils::Url*> sources;
  for (const instance::LocalInstance& local : state.local_instances) {
    if (!local.source) continue;
    const utils::Url& url = local.source->manifest_url;
    sources.emplace(url.href(), &url);
    if (local.state == instance::LocalInstanceState::Installed) installed.insert(url.href());
  }

  // Two spellings of one URL in the settings are one backend.
  std::vector<KnownBackend> known;
  for (const utils::Url& url : state.settings.backend_urls) {
    if (!listed.insert(url.href()).second) continue;
    known.push_back({url, true, installed.contains(url.href())});
  }
  // With A, B, A configured and instances from B (installed) and C (pending), the result is A, B,
  // C: only B has installed instances, and C is not configured.
  for (const auto& [text, url] : sources) {
    if (!listed.insert(text).second) continue;
    known.push_back({*url, false, installed.contains(text)});
  }
  return known;
}

bool backend_in_use(const BackendState& state, const utils::Url& url) {
  const std::string_view text = url.href();
  for (const auto& configured : state.settings.backend_urls) {
    if (configured.href() == text) return true;
  }
  for (const auto& local : state.local_instances) {
    if (local.source && local.source->manifest_url.href() == text) return true;
  }
  // Covers a new instance still being installed, which may have no local entry yet; its job is
  // found through the handle built from the catalog's entry id.
  if (state.jobs.empty()) return false;
  auto catalog = state.catalogs.find(url);
  if (catalog == state.catalogs.end() || !catalog->second.manifest) return false;
  for (const auto& entry : catalog->second.manifest->instances) {
    if (state.jobs.contains(remote_instance_handle(text, entry.id))) return true;
  }
  return false;
}

}  // namespace tarvin::backend
