/*
 * Runs the handlers for backends, offline accounts and account choices by calling them directly on
 * a BackendState in a temporary folder. A test seeds memory and files, calls a handler, drains the
 * event channel, then compares the notices, the number of published instance lists, and what
 * memory and disk now hold. Save and read failures come from real folders placed where a file
 * belongs. A second fixture adds a catalog with a required provider and two accounts. Events have
 * to be drained between steps, because a count otherwise includes those of an earlier call.
 */
#include "backend/handlers/backends_accounts.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth/storage.hpp"
#include "backend/catalog/catalog.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/runtime.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
namespace runtime = utils::runtime;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using utils::log::Level;

constexpr std::string_view kCatalog = "https://example.com/data/instance_manifest.json";

// State and channels for one test. gtest builds a new fixture object for each test, so neither
// memory nor files carry over to the next one.
class Handlers : public ::testing::Test {
 protected:
  Handlers() {
    // The fixture does not create this folder. The first test reads settings.json from it right
    // after a handler call, so saving has to create missing parent folders.
    state.data_dir = dir.path() / "data";
    state.accounts.path = state.data_dir / "auth_data.json";
    // Handlers get the sending ends as arguments, and the receiving ends stay here so that a test
    // can look at what was sent.
    std::tie(tx, rx) = runtime::channel<bridge::BackendEvent>();
    std::tie(task_tx, task_rx) = runtime::channel<BackendTaskMessage>();
  }

  // Takes what is queued now and stops at the first empty receive, so it does not wait. This suits
  // handlers that have sent their events by the time they return; a second call returns only what
  // was sent since the first.
  std::vector<bridge::BackendEvent> take_events() {
    std::vector<bridge::BackendEvent> events;
    while (auto event = rx.try_recv()) events.push_back(std::move(*event));
    return events;
  }
  // Copies the notices out in the order they were sent, so an index in a test is also a position
  // in time.
  static std::vector<bridge::Notify> notices(const std::vector<bridge::BackendEvent>& events) {
    std::vector<bridge::Notify> found;
    for (const auto& event : events) {
      if (const auto* notice = std::get_if<bridge::Notify>(&event)) found.push_back(*notice);
    }
    return found;
  }
  // One InstancesChanged counts as one publish; other event types are ignored, so a test does not
  // depend on what else a publish sends.
  static std::size_t publishes(const std::vector<bridge::BackendEvent>& events) {
    return std::ranges::count_if(events, [](const bridge::BackendEvent& event) {
      return std::holds_alternative<bridge::InstancesChanged>(event);
    });
  }

  // Dereferences the parse result unchecked, so it is for valid literals only.
  static utils::Url url(std::string_view text) { return *utils::Url::parse(text); }

  test::TempDir dir;
  BackendState state;
  runtime::Sender<bridge::BackendEvent> tx;
  runtime::Receiver<bridge::BackendEvent> rx;
  TaskMessageSender task_tx;
  runtime::Receiver<BackendTaskMessage> task_rx;
};

TEST_F(Handlers, AddedBackendReplacesAKeptCatalogAndAFailedSaveOnlyTells) {
  // Kept by an earlier removal, because an installed instance came from it.
  auto manifest = std::make_shared<instance::InstanceManifest>();
  // One default entry makes the old manifest differ visibly from a freshly reset catalog.
  manifest->instances.resize(1);
  state.catalogs[url(kCatalog)] = CatalogState{manifest, "old error", CatalogStatus::Failed};

  // Listing the URL again must not bring back the old manifest or its error: the entry has to
  // start from nothing, as the checks on it below show.
  add_backend(state, tx, task_tx, url(kCatalog));
  auto events = take_events();
  EXPECT_TRUE(notices(events).empty());
  EXPECT_EQ(publishes(events), 2U);
  const CatalogState& fresh = state.catalogs.at(url(kCatalog));
  EXPECT_EQ(fresh.manifest, nullptr);
  EXPECT_EQ(fresh.error, std::nullopt);
  EXPECT_THAT(test::read_file(state.data_dir / "settings.json"), HasSubstr(kCatalog));

  // The settings file cannot be replaced: told, nothing published, the URL kept in memory.
  fs::remove(state.data_dir / "settings.json");
  // The plain file has to be removed first, because create_directories cannot make a folder where
  // a file stands. The inner folder keeps settings.json non-empty, so a rename over it fails as
  // well.
  fs::create_directories(state.data_dir / "settings.json" / "in the way");
  test::LogCapture logs;
  add_backend(state, tx, task_tx, url("https://other.example.com/c.json"));
  events = take_events();
  ASSERT_EQ(notices(events).size(), 1U);
  EXPECT_THAT(notices(events)[0].text,
              StartsWith("Failed to add backend URL: failed to write JSON file to disk: "));
  EXPECT_EQ(notices(events)[0].level, bridge::NotificationLevel::Error);
  // Zero here against two for the successful add: the failed save ends the command before it
  // publishes.
  EXPECT_EQ(publishes(events), 0U);
  // The catalog URL from the first add plus the one whose save failed.
  EXPECT_EQ(state.settings.backend_urls.size(), 2U);
  EXPECT_TRUE(logs.contains(Level::Error, "launcher_backend",
                            "Failed to add backend URL https://other.example.com/c.json: "));
  EXPECT_EQ(task_rx.try_recv().error(), runtime::TryRecvError::Empty);  // no fetch client here
}

TEST_F(Handlers, RemovedBackendGoesOnWhenItsCacheCannotBeDeleted) {
  // Two URLs are listed so that the saved file can show that one went and the other stayed.
  state.settings.backend_urls = {url(kCatalog), url("https://b.example.com/c.json")};
  state.catalogs[url(kCatalog)] = CatalogState{};
  // A folder where the cache file should be cannot be removed as a file.
  const fs::path cache = catalog_cache_path(state.data_dir, url(kCatalog));
  // Writing a file below the cache path turns that path into a non-empty folder, which a plain
  // file removal refuses.
  test::write_file(cache / "stuck", "");
  test::LogCapture logs;
  remove_backend(state, tx, url(kCatalog));
  auto events = take_events();
  // A cache file left behind is a matter for the log only; the user gets no notice, and the
  // removal is still saved and published.
  EXPECT_TRUE(notices(events).empty());
  EXPECT_EQ(publishes(events), 1U);
  EXPECT_FALSE(state.catalogs.contains(url(kCatalog)));
  EXPECT_TRUE(logs.contains(
      Level::Warn, "launcher_backend",
      std::string("Failed to delete cached manifest for ") + std::string(kCatalog) + ": "));
  const std::string saved = test::read_file(state.data_dir / "settings.json");
  EXPECT_THAT(saved, Not(HasSubstr(kCatalog)));
  EXPECT_THAT(saved, HasSubstr("https://b.example.com/c.json"));

  // A URL that was never listed still loses its catalog state, and no log line for a missing
  // cache file.
  logs.clear();
  // The warning of the first removal was cleared above, so any line found below belongs to this
  // second call.
  state.catalogs[url("https://c.example.com/c.json")] = CatalogState{};
  remove_backend(state, tx, url("https://c.example.com/c.json"));
  EXPECT_FALSE(state.catalogs.contains(url("https://c.example.com/c.json")));
  // Only the b.example.com URL is left from the first part; removing an unlisted URL must not take
  // it along.
  EXPECT_EQ(state.settings.backend_urls.size(), 1U);
  EXPECT_TRUE(logs.with_target("launcher_backend").empty());
}

// The install goes on, so its instance must stay on screen where it can be followed and
// cancelled: the backend keeps its catalog and its cache file as if the instance were installed.
TEST_F(Handlers, RemovingABackendWhileOneOfItsInstancesInstallsKeepsItsCatalog) {
  state.settings.backend_urls = {url(kCatalog)};
  auto manifest = std::make_shared<instance::InstanceManifest>();
  manifest->instances.resize(1);
  // The id is the part of the handle after the "#", so it has to agree with the handle built below
  // for the job to count as this instance's.
  manifest->instances[0].id = "pack";
  manifest->instances[0].url = url("https://example.com/pack/meta.json");
  manifest->instances[0].sha1 = std::string(40, 'a');
  state.catalogs[url(kCatalog)] = CatalogState{manifest, std::nullopt, CatalogStatus::Ready};
  // A catalog instance's handle is "remote:", the catalog URL, "#" and the entry id. A job is
  // found under this same text.
  const std::string handle = "remote:https://example.com/data/instance_manifest.json#pack";
  // Indexing creates the job. No local instance is added, so this running job is the sole reason
  // to keep the catalog.
  state.jobs[handle].phase = JobPhase::Working;
  const fs::path cache = catalog_cache_path(state.data_dir, url(kCatalog));
  test::write_file(cache, R"({"instances":[]})");

  remove_backend(state, tx, url(kCatalog));
  EXPECT_TRUE(state.settings.backend_urls.empty());
  ASSERT_TRUE(state.catalogs.contains(url(kCatalog)));
  // Compares pointers: the very same manifest object stays, not an equal one that was loaded
  // again.
  EXPECT_EQ(state.catalogs.at(url(kCatalog)).manifest, manifest);
  EXPECT_TRUE(fs::exists(cache));
  auto events = take_events();
  ASSERT_EQ(publishes(events), 1U);
  const auto shown = std::ranges::find_if(events, [](const bridge::BackendEvent& event) {
    return std::holds_alternative<bridge::InstancesChanged>(event);
  });
  // The iterator can be dereferenced because the assertion above has already proved that one such
  // event exists.
  const auto& instances = *std::get<bridge::InstancesChanged>(*shown).instances;
  ASSERT_EQ(instances.size(), 1U);
  EXPECT_EQ(instances[0].handle, handle);
  EXPECT_TRUE(std::holds_alternative<bridge::InstanceStatus::Installing>(instances[0].status));

  // Once nothing uses it, a removal drops it.
  state.jobs.clear();
  // The URL left the settings in the first call, so this one again removes an unlisted URL, and
  // both the catalog and the cache file still have to go.
  remove_backend(state, tx, url(kCatalog));
  EXPECT_FALSE(state.catalogs.contains(url(kCatalog)));
  EXPECT_FALSE(fs::exists(cache));
}

TEST_F(Handlers, OfflineNicknamesAreTrimmedAndStoredOnce) {
  // U+3000 is the ideographic space, three bytes in UTF-8. Trimming ASCII blanks alone would keep
  // it and store a second account beside "Steve".
  add_offline_account(state, tx, "  Steve\u3000");
  add_offline_account(state, tx, "Steve");
  auto events = take_events();
  EXPECT_TRUE(notices(events).empty());
  // Both calls publish, although the second adds no account.
  EXPECT_EQ(publishes(events), 2U);
  ASSERT_EQ(state.accounts.data.accounts.size(), 1U);
  EXPECT_EQ(state.accounts.data.accounts[0].user_info.username, "Steve");
  // Compares everything loaded back from disk with memory, so a field lost on saving shows up
  // here.
  EXPECT_EQ(auth::load_auth_storage(state.accounts.path)->data, state.accounts.data);

  // Trims to nothing, which is refused with a warning before anything is published.
  add_offline_account(state, tx, " \t ");
  events = take_events();
  ASSERT_EQ(notices(events).size(), 1U);
  EXPECT_EQ(notices(events)[0].text, "Offline nickname cannot be empty");
  EXPECT_EQ(notices(events)[0].level, bridge::NotificationLevel::Warning);
  EXPECT_EQ(publishes(events), 0U);

  // The accounts file cannot be replaced: told, published, kept in memory.
  fs::remove(state.accounts.path);
  fs::create_directories(state.accounts.path / "in the way");
  add_offline_account(state, tx, "Alex");
  events = take_events();
  ASSERT_EQ(notices(events).size(), 1U);
  EXPECT_THAT(notices(events)[0].text,
              StartsWith("Failed to save offline account: failed to write auth storage JSON to "
                         "disk: "));
  // Unlike a backend whose save failed, an account that could not be saved is still published,
  // since it can be seen in memory.
  EXPECT_EQ(publishes(events), 1U);
  EXPECT_EQ(state.accounts.data.accounts.size(), 2U);
}

// An instance of a catalog whose entry requires a Telegram provider, an offline account "Steve"
// and a Telegram account "Alex".
class AccountChoice : public Handlers {
 protected:
  // Prepares one instance with a required provider, known from the catalog alone, and one local
  // instance without any, so that both branches of the provider check can be reached.
  void SetUp() override {
    auto manifest = std::make_shared<instance::InstanceManifest>();
    instance::InstanceManifestEntry entry;
    entry.id = "pack";
    entry.required_java_version = "21";
    entry.auth_backend = utils::TGProviderConfig{"https://tg.example.com"};
    manifest->instances.push_back(entry);
    state.catalogs[url(kCatalog)] = CatalogState{manifest, std::nullopt, CatalogStatus::Ready};
    auto offline = auth::make_offline_account("Steve");
    // The returned key is what the handlers accept as an account; the tests compare stored choices
    // with it.
    steve = *auth::upsert_account(state.accounts, offline.config, offline.data);
    auth::AuthResultData alex_data;
    alex_data.access_token = "t";
    alex_data.user_info.username = "Alex";
    // The same provider value as the entry's auth_backend. This equality is what makes Alex, and
    // not Steve, an account of the required provider.
    alex = *auth::upsert_account(state.accounts, utils::TGProviderConfig{"https://tg.example.com"},
                                 alex_data);
    instance::LocalInstance local;
    local.handle.value = "local:free";
    local.folder_name = "free";
    state.local_instances.push_back(local);
  }

  // Reads from disk instead of from memory, so a choice that was changed but not saved does not
  // pass.
  instance::InstanceUserSettings settings_of(std::string_view folder) {
    auto dir = instance::instance_dir_path(state.data_dir, folder);
    return *instance::load_instance_user_settings(*dir);
  }

  const std::string pack = std::string("remote:") + std::string(kCatalog) + "#pack";
  utils::AccountKey steve, alex;
  // A fresh random provider id, so no stored account can have this key.
  const utils::AccountKey gone{utils::Uuid::new_v4(), "Gone"};
};

TEST_F(AccountChoice, TheRequiredProviderDecidesWhichCommandMayChooseAnAccount) {
  // Both commands take the same arguments, so one table can drive them; the differences are in
  // what they accept and which field they change.
  enum class Command { Select, Override };
  struct Case {
    const char* name;
    std::string handle;
    Command command;
    std::optional<utils::AccountKey> account;
    std::string refusal;  // empty: accepted
    std::optional<utils::AccountKey> selected, override_;
  };
  const std::string wrong = "Selected account must match the instance auth provider";
  const std::string use_selection = "Use Account selection for accounts from the required provider";
  // Every case starts from: selected Alex, override Steve.
  const std::vector<Case> cases = {
      {"select of the required provider drops the override", pack, Command::Select, alex, "", alex,
       std::nullopt},
      {"select of another provider", pack, Command::Select, steve, wrong, alex, steve},
      {"select of an account that is gone", pack, Command::Select, gone, wrong, alex, steve},
      {"clearing the choice keeps the override", pack, Command::Select, std::nullopt, "",
       std::nullopt, steve},
      {"no required provider accepts any", "local:free", Command::Select, steve, "", steve,
       std::nullopt},
      {"override of the required provider", pack, Command::Override, alex, use_selection, alex,
       steve},
      {"override of another provider", pack, Command::Override, steve, "", alex, steve},
      {"override of an account that is gone", pack, Command::Override, gone, "", alex, gone},
      {"clearing the override", pack, Command::Override, std::nullopt, "", alex, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The registered catalog instance lives in "pack".
    std::string folder = c.handle == pack ? "pack" : "free";
    instance::InstanceUserSettings start;
    start.selected_account = alex;
    start.account_override = steve;
    auto dir = instance::instance_dir_path(state.data_dir, folder);
    // Rewritten for each case, so the outcome does not depend on the order of the table.
    ASSERT_TRUE(instance::save_instance_user_settings(*dir, start));
    take_events();
    if (c.command == Command::Select) {
      select_account(state, tx, c.handle, c.account);
    } else {
      set_account_override(state, tx, c.handle, c.account);
    }
    auto events = take_events();
    if (c.refusal.empty()) {
      EXPECT_TRUE(notices(events).empty());
      EXPECT_EQ(publishes(events), 1U);
    } else {
      ASSERT_EQ(notices(events).size(), 1U);
      EXPECT_EQ(notices(events)[0].text, c.refusal);
      EXPECT_EQ(notices(events)[0].level, bridge::NotificationLevel::Warning);
      EXPECT_EQ(publishes(events), 0U);
    }
    // Checked after refusals too: a refused command must leave both fields as they were on disk.
    auto stored = settings_of(folder);
    EXPECT_EQ(stored.selected_account, c.selected);
    EXPECT_EQ(stored.account_override, c.override_);
  }
}

TEST_F(AccountChoice, TheRefusalSpeaksOfTheInstanceInRussian) {
  utils::set_language_code("ru");
  select_account(state, tx, pack, steve);
  auto events = take_events();
  // The language is set outside the fixture and would outlast this test. It goes back before the
  // first assertion, because a failing ASSERT returns at once.
  utils::set_language_code("en");
  ASSERT_EQ(notices(events).size(), 1U);
  EXPECT_EQ(notices(events)[0].text,
            "Выбранный аккаунт должен соответствовать провайдеру инстанса");
}

TEST_F(AccountChoice, AnUnknownInstanceIsToldAndPublished) {
  test::LogCapture logs;
  select_account(state, tx, "nowhere", steve);
  set_account_override(state, tx, "nowhere", steve);
  auto events = take_events();
  ASSERT_EQ(notices(events).size(), 2U);
  const std::string missing = "instance nowhere was not found in local storage or fetched catalogs";
  EXPECT_EQ(notices(events)[0].text, "Failed to save selected account: " + missing);
  EXPECT_EQ(notices(events)[1].text, "Failed to save account override: " + missing);
  // One publish for each command, in contrast to a refused choice, which publishes nothing.
  EXPECT_EQ(publishes(events), 2U);
  EXPECT_TRUE(logs.contains(Level::Error, "launcher_backend",
                            "Failed to save selected account for instance nowhere: " + missing));
}

TEST_F(AccountChoice, RemovingAnAccountStopsAtAnUnreadableInstanceAndStillLogsTheRemoval) {
  instance::LocalInstance broken;
  broken.handle.value = "local:broken";
  broken.folder_name = "broken";
  // Goes to the front because the instances are visited in list order; behind "free" it would fail
  // too late to show that the walk stops.
  state.local_instances.insert(state.local_instances.begin(), broken);
  // A folder where settings.json should be cannot be read.
  fs::create_directories(state.data_dir / "instances/broken/settings.json");
  instance::InstanceUserSettings chose;
  chose.selected_account = alex;
  auto free_dir = instance::instance_dir_path(state.data_dir, "free");
  // Gives the later instance a reference to Alex, so that it can be seen whether the walk got that
  // far.
  ASSERT_TRUE(instance::save_instance_user_settings(*free_dir, chose));

  test::LogCapture logs;
  remove_account(state, tx, alex);
  auto events = take_events();
  EXPECT_TRUE(notices(events).empty());
  // A reference that could not be cleared does not undo the removal: it is logged as a warning,
  // and the account list is published without any notice.
  EXPECT_EQ(publishes(events), 1U);
  EXPECT_TRUE(logs.contains(
      Level::Warn, "launcher_backend",
      "Failed to clear instance account references for " + alex.provider_id.to_string() + ": "));
  EXPECT_TRUE(logs.contains(Level::Info, "launcher_backend",
                            "Account removed: " + alex.provider_id.to_string()));
  // The later instance was not visited.
  EXPECT_EQ(settings_of("free").selected_account, alex);
  EXPECT_EQ(state.accounts.data.accounts.size(), 1U);
  // SetUp stored an offline and a Telegram provider. The Telegram one goes with its last account,
  // which leaves one of each.
  EXPECT_EQ(state.accounts.data.providers.size(), 1U);
}

}  // namespace
}  // namespace tarvin::backend
