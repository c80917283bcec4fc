/*
 * Each test calls a run loop handler directly with a hand-built BackendState and message, then
 * checks the state left behind and the events queued. The fixture seeds one job, "pack" at
 * generation 2 and still launching, and keeps both ends of an event channel: handlers write into
 * one end and the tests read the other. Events are mostly compared by their variant index, so the
 * order of the alternatives in BackendEvent matters here. A drain takes everything queued so far,
 * so a step left undrained shows up in the next check.
 */
#include "backend/run_loop_handlers.hpp"

#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend/catalog/catalog.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::backend {
namespace {

namespace runtime = utils::runtime;
using namespace std::chrono_literals;

bridge::TaskStages stages(std::string label) {
  bridge::TaskEntry entry;
  entry.label = std::make_shared<const std::string>(std::move(label));
  return std::make_shared<const std::vector<bridge::TaskEntry>>(std::vector{entry});
}

// Empties the queue without waiting and keeps the order of arrival; an empty result means nothing
// was sent since the last drain.
std::vector<std::size_t> drain_kinds(bridge::EventReceiver& events) {
  std::vector<std::size_t> kinds;
  while (auto event = events.try_recv()) kinds.push_back(event->index());
  return kinds;
}

constexpr std::size_t kInstanceProgress = 1;
// One publish is these four events in this order. RunningBackend::next_snapshot reads the same
// sequence by type: backends, settings, accounts, instances.
const std::vector<std::size_t> kPublish = {3, 4, 2, 0};

class JobReports : public test::TempDataDirTest {
 protected:
  JobReports() {
    auto [tx, rx] = runtime::channel<bridge::BackendEvent>();
    events_tx = std::move(tx);
    events = std::move(rx);
    state.data_dir = data_dir();
    RunningJob job;
    // Starting at 2 leaves generation 1 free to stand for an earlier job of the same handle.
    job.generation = 2;
    job.phase = JobPhase::Launching;
    job.tasks = stages("preparing");
    state.jobs.emplace("pack", std::move(job));
  }
  BackendState state;
  bridge::EventSender events_tx;
  bridge::EventReceiver events;
};

TEST_F(JobReports, ProgressOfTheCurrentJobIsStoredAndForwardedOthersDropped) {
  // The first report has the right handle but an old generation, the second a matching generation
  // but a handle without a job. Both must match for a report to count.
  forward_instance_progress(state, {"pack", stages("old job"), 1}, events_tx);
  forward_instance_progress(state, {"other", stages("no job"), 2}, events_tx);
  EXPECT_TRUE(drain_kinds(events).empty());
  EXPECT_EQ(*(*state.jobs.at("pack").tasks)[0].label, "preparing");

  auto current = stages("downloading");
  forward_instance_progress(state, {"pack", current, 2}, events_tx);
  // Shared pointers compare by address, so this asks for the very list that was sent, not an equal
  // copy.
  EXPECT_EQ(state.jobs.at("pack").tasks, current);
  auto event = events.try_recv();
  ASSERT_TRUE(event);
  ASSERT_EQ(event->index(), kInstanceProgress);
  EXPECT_EQ(std::get<bridge::InstanceProgress>(*event).handle, "pack");
  EXPECT_EQ(std::get<bridge::InstanceProgress>(*event).tasks, current);
}

TEST_F(JobReports, LaunchStartedMarksOnlyItsOwnJobRunningAndAlwaysPublishes) {
  // A message of generation 1 leaves the phase alone, yet the four publish events still go out.
  handle_launch_state_message(state, {1, "pack"}, events_tx);
  EXPECT_EQ(state.jobs.at("pack").phase, JobPhase::Launching);
  EXPECT_EQ(drain_kinds(events), kPublish);

  handle_launch_state_message(state, {2, "pack"}, events_tx);
  EXPECT_EQ(state.jobs.at("pack").phase, JobPhase::Running);
  // The list is emptied but the pointer stays set, so readers may dereference tasks while the job
  // runs.
  EXPECT_TRUE(state.jobs.at("pack").tasks->empty());
  EXPECT_EQ(drain_kinds(events), kPublish);
}

TEST_F(JobReports, FetchedCatalogsKeepWhatWasHeldOnFailure) {
  const auto url = *utils::Url::parse("http://backend.test/catalog.json");
  // The URL has to be a known backend, or the result would be dropped as in the last test.
  state.settings.backend_urls = {url};
  instance::InstanceManifestEntry entry;
  entry.id = "pack";
  entry.url = *utils::Url::parse("http://backend.test/pack/meta.json");
  entry.sha1 = std::string(40, 'a');
  apply_fetched_catalog(state, {url, std::vector{entry}}, events_tx);
  EXPECT_EQ(drain_kinds(events), kPublish);
  const auto held = state.catalogs.at(url).manifest;
  ASSERT_TRUE(held);
  EXPECT_EQ(state.catalogs.at(url).status, CatalogStatus::Ready);
  auto cache = catalog_cache_path(data_dir(), url);
  // The cache file may appear only after the handler has returned, so the test polls for it.
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(cache); }));
  auto cached = load_cached_manifest(data_dir(), url);
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, held->instances);

  // An error with text means Failed and keeps the text; the empty error further down means Offline
  // and has none. Both leave the held manifest in place.
  apply_fetched_catalog(state, {url, std::unexpected(std::string("HTTP 500"))}, events_tx);
  EXPECT_EQ(state.catalogs.at(url).status, CatalogStatus::Failed);
  EXPECT_EQ(state.catalogs.at(url).error, "HTTP 500");
  EXPECT_EQ(state.catalogs.at(url).manifest, held);

  apply_fetched_catalog(state, {url, std::unexpected(std::nullopt)}, events_tx);
  EXPECT_EQ(state.catalogs.at(url).status, CatalogStatus::Offline);
  EXPECT_FALSE(state.catalogs.at(url).error);
  EXPECT_EQ(state.catalogs.at(url).manifest, held);
  // The queue was not drained between the two failures, so two whole publishes are waiting.
  EXPECT_EQ(drain_kinds(events), (std::vector<std::size_t>{3, 4, 2, 0, 3, 4, 2, 0}));
}

// A fetch that ends after its backend was removed must not bring it back, neither in memory nor
// in its cache file; one whose backend an instance still uses is taken.
TEST_F(JobReports, AFetchEndingAfterItsBackendWasRemovedIsDropped) {
  std::vector<std::function<void()>> saves;
  // Saves are collected and not run, so their number tells how many cache writes were asked for.
  state.catalog_cache = CatalogCache([&](std::function<void()> save) { saves.push_back(save); });
  const auto removed = *utils::Url::parse("http://removed.test/catalog.json");
  const auto used = *utils::Url::parse("http://used.test/catalog.json");
  instance::LocalInstance local;
  local.handle.value = "installed";
  local.folder_name = "installed";
  // This installed instance alone makes the second URL known; no backend is listed in the
  // settings.
  local.source = instance::RemoteSource{used, "installed"};
  state.local_instances = {local};
  instance::InstanceManifestEntry entry;
  entry.id = "pack";
  entry.url = *utils::Url::parse("http://removed.test/pack/meta.json");
  entry.sha1 = std::string(40, 'a');

  apply_fetched_catalog(state, {removed, std::vector{entry}}, events_tx);
  EXPECT_FALSE(state.catalogs.contains(removed));
  EXPECT_TRUE(saves.empty());
  EXPECT_TRUE(drain_kinds(events).empty());
  // A failed fetch must not create an entry for the removed backend either, not even one marked
  // Offline.
  apply_fetched_catalog(state, {removed, std::unexpected(std::nullopt)}, events_tx);
  EXPECT_FALSE(state.catalogs.contains(removed));
  EXPECT_EQ(known_backends(state).size(), 1U);  // what a Refresh fetches

  apply_fetched_catalog(state, {used, std::vector{entry}}, events_tx);
  EXPECT_EQ(state.catalogs.at(used).status, CatalogStatus::Ready);
  EXPECT_EQ(saves.size(), 1U);
  EXPECT_EQ(drain_kinds(events), kPublish);
}

}  // namespace
}  // namespace tarvin::backend
