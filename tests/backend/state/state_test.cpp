/*
 * Checks the queries over BackendState and the views computed from it: run states, known and used
 * backends, the fetch status of each backend and the status of an instance. States are filled by
 * hand in memory. Jobs and errors are found by handle and catalogs by parsed URL, so a test works
 * only if its keys match those the code derives. The last test runs a table of cases, each against
 * a new state, to fix the order in which the status rules apply.
 */
#include "backend/state.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/instance_snapshot.hpp"
#include "backend/publish.hpp"
#include "backend/task_message.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::backend {
namespace {

using bridge::InstanceStatus;
using instance::LocalInstance;
using instance::LocalInstanceState;

utils::Url url(std::string_view text) { return utils::Url::parse(text).value(); }

// Makes a descriptor without a synced sha1. The handle is "h-" plus the folder, deliberately not
// in the form derived from the source, and has to be built before folder is moved. The id in the
// catalog is the folder name.
LocalInstance installed_from(std::string folder, std::string_view backend,
                             LocalInstanceState state = LocalInstanceState::Installed) {
  LocalInstance local;
  local.handle.value = "h-" + folder;
  local.folder_name = std::move(folder);
  local.state = state;
  local.source = instance::RemoteSource{url(backend), local.folder_name};
  return local;
}

// Without a job the answer is kNoJobRunState, which is separate from the 0 of a job that is merely
// working; launching gives 1 and running gives 2.
TEST(BackendStateQueries, RunStatesAndTextMaps) {
  BackendState state;
  EXPECT_EQ(running_state_of(state, "a"), kNoJobRunState);
  state.jobs["a"].phase = JobPhase::Launching;
  state.jobs["b"].phase = JobPhase::Running;
  state.jobs["c"].phase = JobPhase::Working;
  EXPECT_EQ(running_state_of(state, "a"), 1);
  EXPECT_EQ(running_state_of(state, "b"), 2);
  EXPECT_EQ(running_state_of(state, "c"), 0);

  EXPECT_EQ(put_entry(state.install_errors, "a", std::string("first")), std::nullopt);
  // put_entry hands back the value it replaced, so the first put returns nothing and the second
  // returns "first".
  EXPECT_EQ(put_entry(state.install_errors, "a", std::string("second")), "first");
  EXPECT_EQ(take_entry(state.install_errors, "a"), "second");
  // The take above also removed the entry, so a second take finds nothing.
  EXPECT_EQ(take_entry(state.install_errors, "a"), std::nullopt);
  state.launch_after_install["a"] = false;
  // The result is an optional holding false, which is not the same as an empty one: callers can
  // tell a stored "no" from no entry.
  EXPECT_EQ(take_entry(state.launch_after_install, "a"), false);
  EXPECT_TRUE(state.launch_after_install.empty());

  state.local_creates["local:x"] = "x";
  EXPECT_TRUE(has_local_create(state, "local:x"));
  EXPECT_FALSE(has_local_create(state, "local:y"));

  // Only inequality is checked, so the numbers may start anywhere.
  const auto first = next_job_generation(state);
  EXPECT_NE(next_job_generation(state), first);
}

// Both copies of a.test go in one call and the remaining URLs keep their order. Removing a URL
// that is not there changes nothing.
TEST(BackendStateQueries, RemovingABackendUrlRemovesEveryOccurrence) {
  LauncherSettings settings;
  settings.backend_urls = {url("http://a.test/"), url("http://b.test/"), url("http://a.test/"),
                           url("http://c.test/")};
  remove_backend_url(settings, "http://a.test/");
  const std::vector<utils::Url> expected = {url("http://b.test/"), url("http://c.test/")};
  EXPECT_EQ(settings.backend_urls, expected);
  remove_backend_url(settings, "http://missing.test/");
  EXPECT_EQ(settings.backend_urls, expected);
}

// In each expected row the first flag means configured and the second means that an installed
// instance comes from there. A pending instance makes its backend known but leaves the second flag
// false. The backends that are not configured follow the configured ones, and "pending" precedes
// "removed" although its instance comes later in the list.
TEST(KnownBackends, ConfiguredFirstThenTheSourceOfEveryLocalInstanceEachUrlOnce) {
  BackendState state;
  // The third is the first in another spelling.
  state.settings.backend_urls = {url("http://z.test/"), url("http://a.test/"),
                                 url("HTTP://Z.TEST")};
  state.local_instances = {
      installed_from("one", "http://a.test/"),
      installed_from("two", "http://removed.test/"),
      installed_from("three", "http://pending.test/", LocalInstanceState::PendingRemote),
      installed_from("four", "http://removed.test/"),
  };
  const std::vector<KnownBackend> expected = {
      {url("http://z.test/"), true, false},
      {url("http://a.test/"), true, true},
      {url("http://pending.test/"), false, false},
      {url("http://removed.test/"), false, true},
  };
  EXPECT_EQ(known_backends(state), expected);
}

// Three separate reasons keep a backend in use, and each is given to a different URL here. A
// catalog that was merely fetched is not a reason.
TEST(KnownBackends, ABackendIsInUseWhileConfiguredASourceOrAJobsCatalog) {
  BackendState state;
  const utils::Url configured = url("http://configured.test/c.json");
  const utils::Url source = url("http://source.test/c.json");
  const utils::Url installing = url("http://installing.test/c.json");
  const utils::Url idle = url("http://idle.test/c.json");
  state.settings.backend_urls = {configured};
  state.local_instances = {
      installed_from("pending", source.href(), LocalInstanceState::PendingRemote)};
  // Both catalogs get the same content, so the job added below is the only difference between
  // "installing" and "idle".
  for (const utils::Url& backend : {installing, idle}) {
    auto manifest = std::make_shared<instance::InstanceManifest>();
    manifest->instances.resize(1);
    manifest->instances[0].id = "pack";
    state.catalogs[backend].manifest = std::move(manifest);
  }
  // Jobs store no URL here; the link is the handle, which must equal the one derived from the
  // catalog URL and the entry id "pack". This URL does not end in "/", so nothing is cut from it.
  state.jobs["remote:http://installing.test/c.json#pack"].phase = JobPhase::Working;

  EXPECT_TRUE(backend_in_use(state, configured));
  // URLs are compared after parsing, so the case of scheme and host makes no difference.
  EXPECT_TRUE(backend_in_use(state, url("HTTP://CONFIGURED.test/c.json")));
  EXPECT_TRUE(backend_in_use(state, source));
  EXPECT_TRUE(backend_in_use(state, installing));
  EXPECT_FALSE(backend_in_use(state, idle));
  EXPECT_FALSE(backend_in_use(state, url("http://unknown.test/c.json")));
}

// Each URL stands for one catalog state, in the same order as the expected list. "never.test" gets
// no catalog at all, which is what gives NotFetched.
TEST(BackendViews, StatusPerCatalogState) {
  BackendState state;
  state.settings.backend_urls = {url("http://never.test/"),  url("http://refreshing.test/"),
                                 url("http://ready.test/"),  url("http://offline.test/"),
                                 url("http://failed.test/"), url("http://failed-quiet.test/")};
  auto manifest = std::make_shared<instance::InstanceManifest>();
  // Three empty entries are enough, since Ready reports just their number.
  manifest->instances.resize(3);
  state.catalogs[url("http://refreshing.test/")] = {nullptr, std::nullopt,
                                                    CatalogStatus::Refreshing};
  state.catalogs[url("http://ready.test/")] = {manifest, std::nullopt, CatalogStatus::Ready};
  // The error text is present but must not show: the Offline status carries no message.
  state.catalogs[url("http://offline.test/")] = {manifest, "was down", CatalogStatus::Offline};
  // A manifest kept from before does not turn a failed fetch into Ready. The status carries the
  // error text, or "unknown catalog error" when none was stored, as in the next entry.
  state.catalogs[url("http://failed.test/")] = {manifest, "HTTP 500", CatalogStatus::Failed};
  state.catalogs[url("http://failed-quiet.test/")] = {manifest, std::nullopt,
                                                      CatalogStatus::Failed};
  state.local_instances = {installed_from("one", "http://ready.test/")};

  const auto views = *build_backend_entries(state);
  using S = bridge::BackendFetchStatus;
  const std::vector<S> expected = {S::NotFetched{},       S::Refreshing{},
                                   S::Ready{3},           S::Offline{},
                                   S::Failed{"HTTP 500"}, S::Failed{"unknown catalog error"}};
  // Stops here on a wrong length, because the loop indexes both lists together.
  ASSERT_EQ(views.size(), expected.size());
  for (std::size_t i = 0; i < views.size(); ++i) {
    EXPECT_EQ(views[i].status, expected[i]) << views[i].url.href();
    EXPECT_TRUE(views[i].configured);
    // Index 2 is "ready.test", the source of the one installed instance.
    EXPECT_EQ(views[i].has_installed_instances, i == 2);
  }
}

// The scope and number given to the TaskList must come back in the message.
TEST(TaskListGenerations, ProgressCarriesTheJobsNumber) {
  auto [sender, receiver] = utils::runtime::channel<BackendTaskMessage>();
  TaskList list("h", 7, sender);
  add_task(list, TaskKind::CheckingFiles, TaskUnit::Items, "Checking");
  // Does not wait, so add_task must have sent its message before it returned.
  auto message = receiver.try_recv();
  ASSERT_TRUE(message);
  const auto* progress = std::get_if<TaskProgress>(&message->kind);
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->scope, "h");
  EXPECT_EQ(progress->generation, 7u);
}

// One local instance (or none) against one catalog state, through the whole snapshot.
struct StatusCase {
  // Rows of the table are filled by position, so a field inserted anywhere but at the end shifts
  // the values of the existing rows.
  const char* what;
  bool local = true;  // false: only the catalog entry
  // Used only when local is true; rows for a plain catalog entry still have to fill it to reach
  // the later fields.
  LocalInstanceState state = LocalInstanceState::Installed;
  std::optional<JobPhase> job;
  bool install_error = false;
  bool launch_error = false;
  std::optional<CatalogStatus> catalog;  // none: never fetched
  // False gives a fetched catalog with no entries, which differs from a catalog that was never
  // fetched.
  bool listed = true;
  // False leaves the local sha1 unset instead of storing another value; the rules treat that as
  // different from the catalog's "sha".
  bool synced_equal = true;
  std::uint32_t format = 1;
  // The index of the alternative in the status variant. Reordering the alternatives there changes
  // the meaning of every row.
  std::size_t expected;  // the status number
  // Kept apart from the status because both can hold at once: a pending instance that is no longer
  // listed has status 0 and this flag set.
  bool unlisted = false;
};

// A job comes before everything else, even with format 3. An install failure is next, but only for
// a supported format: with format 3 the same failure gives 10 instead of 5. A launch failure
// follows and does beat format 3, giving 8. After these come the format, then unlisted, then the
// sha1 comparison.
TEST(InstanceStatusRules, FirstMatchingRuleWins) {
  using enum CatalogStatus;
  constexpr auto kReady = std::optional<CatalogStatus>(Ready);
  // For an installed instance with a differing sha1, a ready or refreshing catalog gives 2, while
  // an offline or failed one gives 3. With no catalog there is nothing to compare, so the instance
  // counts as current and gives 1.
  const StatusCase cases[] = {
      {"installed, current",
       true,
       LocalInstanceState::Installed,
       {},
       false,
       false,
       kReady,
       true,
       true,
       1,
       1},
      {"installed, sha differs",
       true,
       LocalInstanceState::Installed,
       {},
       false,
       false,
       kReady,
       true,
       false,
       1,
       2},
      {"installed, sha differs, offline",
       true,
       LocalInstanceState::Installed,
       {},
       false,
       false,
       Offline,
       true,
       false,
       1,
       3},
      {"installed, sha differs, failed",
       true,
       LocalInstanceState::Installed,
       {},
       false,
       false,
       Failed,
       true,
       false,
       1,
       3},
      {"installed, sha differs, refreshing",
       true,
       LocalInstanceState::Installed,
       {},
       false,
       false,
       Refreshing,
       true,
       false,
       1,
       2},
      {"installed, catalog never fetched",
       true,
       LocalInstanceState::Installed,
       {},
       false,
       false,
       {},
       true,
       false,
       1,
       1},
      {"installed, no longer listed",
       true,
       LocalInstanceState::Installed,
       {},
       false,
       false,
       kReady,
       false,
       true,
       1,
       9,
       true},
      {"pending, no longer listed",
       true,
       LocalInstanceState::PendingRemote,
       {},
       false,
       false,
       kReady,
       false,
       true,
       1,
       0,
       true},
      {"pending, listed",
       true,
       LocalInstanceState::PendingRemote,
       {},
       false,
       false,
       kReady,
       true,
       false,
       1,
       0},
      {"pending, format 3",
       true,
       LocalInstanceState::PendingRemote,
       {},
       false,
       false,
       kReady,
       true,
       false,
       3,
       10},
      {"installed, current, format 3",
       true,
       LocalInstanceState::Installed,
       {},
       false,
       false,
       kReady,
       true,
       true,
       3,
       10},
      {"install failed, format 3",
       true,
       LocalInstanceState::Installed,
       {},
       true,
       false,
       kReady,
       true,
       true,
       3,
       10},
      {"launch failed, format 3",
       true,
       LocalInstanceState::Installed,
       {},
       false,
       true,
       kReady,
       true,
       true,
       3,
       8},
      {"running, format 3", true, LocalInstanceState::Installed, JobPhase::Running, false, false,
       kReady, true, true, 3, 7},
      {"job beats both failures", true, LocalInstanceState::Installed, JobPhase::Working, true,
       true, kReady, true, true, 1, 4},
      {"launching", true, LocalInstanceState::Installed, JobPhase::Launching, false, true, kReady,
       true, false, 1, 6},
      {"install failure beats launch failure",
       true,
       LocalInstanceState::Installed,
       {},
       true,
       true,
       kReady,
       true,
       true,
       1,
       5},
      {"launch failure, unlisted",
       true,
       LocalInstanceState::Installed,
       {},
       false,
       true,
       kReady,
       false,
       true,
       1,
       8,
       true},
      {"catalog entry",
       false,
       LocalInstanceState::Installed,
       {},
       false,
       false,
       kReady,
       true,
       true,
       1,
       0},
      {"catalog entry, format 3",
       false,
       LocalInstanceState::Installed,
       {},
       false,
       false,
       kReady,
       true,
       true,
       3,
       10},
      {"catalog entry, failed",
       false,
       LocalInstanceState::Installed,
       {},
       true,
       false,
       kReady,
       true,
       true,
       1,
       5},
      {"catalog entry, failed, format 3",
       false,
       LocalInstanceState::Installed,
       {},
       true,
       false,
       kReady,
       true,
       true,
       3,
       10},
      {"catalog entry installing, format 3", false, LocalInstanceState::Installed,
       JobPhase::Working, false, false, kReady, true, true, 3, 4},
      {"catalog entry of an offline backend",
       false,
       LocalInstanceState::Installed,
       {},
       false,
       false,
       Offline,
       true,
       true,
       1,
       0},
  };
  // The directory and the state are new for each row, so no job, error or catalog carries over to
  // the next one.
  for (const StatusCase& c : cases) {
    // Adds the row's text to any failure inside the loop, where the line alone would not tell
    // which case failed.
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    BackendState state;
    // No instance folder is created in it, so the views must be built without "meta.json" or
    // "settings.json".
    state.data_dir = dir.path();
    const std::string backend = "http://catalog.test/";
    // Has to match the handle the view will carry, or the job and errors stored below would belong
    // to nothing. A local instance keeps its own "h-pack"; for a plain catalog entry the handle is
    // derived from the URL without its final "/" and the id.
    const std::string handle =
        c.local ? std::string("h-pack") : std::string("remote:http://catalog.test#pack");
    if (c.local) {
      auto local = installed_from("pack", backend, c.state);
      if (c.synced_equal) local.last_synced_sha1 = "sha";
      state.local_instances.push_back(local);
    }
    // Indexing creates the job, so it happens only for rows that name a phase; otherwise every
    // case would count as having one.
    if (c.job) state.jobs[handle].phase = *c.job;
    if (c.install_error) state.install_errors[handle] = "install";
    if (c.launch_error) state.launch_errors[handle] = "launch";
    if (c.catalog) {
      auto manifest = std::make_shared<instance::InstanceManifest>();
      if (c.listed) {
        instance::InstanceManifestEntry entry;
        entry.id = "pack";
        entry.sha1 = "sha";
        entry.format = c.format;
        manifest->instances.push_back(entry);
      }
      state.catalogs[url(backend)] = {manifest, std::nullopt, *c.catalog};
    }
    const auto views = *build_instance_entries(state);
    // The local instance and its catalog entry must merge into one view. Since "h-pack" is not the
    // derived handle, they can be matched only by source URL and id. A failure here ends the test
    // and skips the remaining rows.
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].handle, handle);
    EXPECT_EQ(views[0].status.index(), c.expected);
    EXPECT_EQ(views[0].unlisted, c.unlisted);
  }
}

}  // namespace
}  // namespace tarvin::backend
