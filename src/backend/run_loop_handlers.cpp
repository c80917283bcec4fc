/*
 * Keeps the catalogs and job records of the state in step with what background tasks report. A
 * fetch started by spawn_catalog_fetch comes back through the loop to apply_fetched_catalog, while
 * job reports are matched to state.jobs by handle and generation before they change a job. Stages
 * go out as an event of their own; the other outcomes publish the whole state.
 */
#include "backend/run_loop_handlers.hpp"

#include <memory>
#include <utility>

#include "backend/catalog/catalog.hpp"
#include "backend/publish.hpp"
#include "backend/run_loop.hpp"
#include "utils/log.hpp"
#include "utils/runtime.hpp"

namespace tarvin::backend {

namespace log = utils::log;

// Does not publish the new status: the caller does, so that several fetches can share one publish.
void spawn_catalog_fetch(BackendState& state, const utils::Url& url,
                         const TaskMessageSender& task_sender) {
  state.catalogs[url].status = CatalogStatus::Refreshing;
  if (!state.http_client) return;
  // The detached task may outlive the state, so it captures copies of the client, the address and
  // the sender.
  utils::runtime::spawn("catalog fetch",
                        [client = *state.http_client, url, task_sender](std::stop_token stop) {
                          fetch_backend_manifest(client, url, task_sender, stop);
                        });
}

void apply_fetched_catalog(BackendState& state, CatalogFetched fetched,
                           const bridge::EventSender& events) {
  // A backend removed while its fetch ran stays removed.
  if (!backend_in_use(state, fetched.url)) {
    log::info(kLogTarget, "Dropping the fetched catalog of {}: the backend is no longer used",
              fetched.url.href());
    return;
  }
  // Only reached after the check above, as operator[] would otherwise bring back the entry of a
  // removed backend.
  CatalogState& catalog = state.catalogs[fetched.url];
  if (fetched.result) {
    auto manifest = std::make_shared<instance::InstanceManifest>();
    manifest->instances = std::move(*fetched.result);
    // Const from here on, because the state and the cache task share it. The pointer passed to the
    // cache points at the entries but owns the whole manifest, so it stays valid when a later
    // fetch replaces this one.
    std::shared_ptr<const instance::InstanceManifest> held = std::move(manifest);
    catalog.manifest = held;
    catalog.status = CatalogStatus::Ready;
    catalog.error.reset();
    // The cache task shares the entries with the state instead of copying them.
    state.catalog_cache.save(state.data_dir, fetched.url,
                             std::shared_ptr<const CatalogEntries>(held, &held->instances));
  } else if (fetched.result.error()) {
    catalog.status = CatalogStatus::Failed;
    catalog.error = std::move(*fetched.result.error());
  } else {
    catalog.status = CatalogStatus::Offline;
    catalog.error.reset();
  }
  publish_backend_state(state, events);
}

void forward_instance_progress(BackendState& state, TaskProgress progress,
                               const bridge::EventSender& events) {
  auto job = state.jobs.find(progress.scope);
  // For example, a report of generation 2 is dropped when the instance's job is already generation
  // 3.
  if (job == state.jobs.end() || job->second.generation != progress.generation) return;
  // Stored before the stages are moved into the event.
  job->second.tasks = progress.stages;
  bridge::send_backend_event(
      events, bridge::InstanceProgress{std::move(progress.scope), std::move(progress.stages)});
}

void handle_launch_state_message(BackendState& state, const LaunchStarted& started,
                                 const bridge::EventSender& events) {
  auto job = state.jobs.find(started.handle);
  if (job != state.jobs.end() && job->second.generation == started.generation) {
    job->second.phase = JobPhase::Running;
    // A new empty list, since the old one is const and cannot be cleared.
    job->second.tasks = std::make_shared<const std::vector<bridge::TaskEntry>>();
  }
  publish_backend_state(state, events);
}

}  // namespace tarvin::backend
