/*
 * Builds one BackendState with local instances, jobs, kept errors, two catalogs and accounts, then
 * checks what publish_backend_state and the list builders derive from it. SetUp writes the
 * instance folders to a temporary directory and loads their descriptors back, so the builders meet
 * real files, including broken and absent ones. Tests may change state_ first, then publish into a
 * fresh bridge, drain its events and compare the lists with golden JSON files. Those goldens share
 * one fixture, so a change in SetUp can alter several of them at once.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/account_snapshot.hpp"
#include "backend/instance_snapshot.hpp"
#include "backend/publish.hpp"
#include "backend/state.hpp"
#include "backend/state/view_json.hpp"
#include "bridge/bridge.hpp"
#include "instance/metadata.hpp"
#include "instance/storage.hpp"
#include "instance/user_settings.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
using bridge::InstanceStatus;
using instance::AuthProviderConfig;
using instance::InstanceManifestEntry;
using instance::LocalInstance;
using instance::LocalInstanceState;
using json = nlohmann::ordered_json;
using testing::to_json;

// Each of these must end in "/", because remote_handle cuts the last character off without looking
// at it.
constexpr std::string_view kCatalogA = "http://catalog-a.test/";
constexpr std::string_view kCatalogB = "http://catalog-b.test/packs/";
constexpr std::string_view kCatalogGone = "http://removed.test/";

// Goldens are read straight from the source tree, so an edited golden takes effect without being
// copied anywhere.
const fs::path kGoldens = fs::path(TARVIN_SOURCE_DIR) / "tests/backend/state/goldens";

utils::Url url(std::string_view text) { return utils::Url::parse(text).value(); }

utils::Uuid uuid(std::string_view text) { return utils::Uuid::parse(text).value(); }

const AuthProviderConfig kEly =
    instance::ElyByProviderConfig{"tarvin", "s3cret", "Tarvin Launcher"};
const AuthProviderConfig kTelegram = instance::TGProviderConfig{"https://auth.tarvin.test/"};
const AuthProviderConfig kMicrosoft = instance::MicrosoftProviderConfig{};
const AuthProviderConfig kOffline = instance::OfflineProviderConfig{};

// The Microsoft and offline ids are repeated as plain text in the settings JSON of "alpha" and
// "delta" in SetUp. Changing one here without the other would leave those settings pointing at an
// account that does not exist.
const utils::Uuid kMicrosoftId = uuid("10000000-0000-4000-8000-000000000001");
const utils::Uuid kElyId = uuid("20000000-0000-4000-8000-000000000002");
const utils::Uuid kOfflineId = uuid("30000000-0000-4000-8000-000000000003");
// Left out of accounts.providers on purpose of the fixture: the "Ghost" account refers to it and
// so has no provider config.
const utils::Uuid kMissingProviderId = uuid("40000000-0000-4000-8000-000000000004");

// Gives the per-language form of LocalizedString. The type also takes a plain string with no
// language, which the fixture uses for names such as "Minimap".
instance::LocalizedString names(std::string en, std::string ru) {
  return std::map<std::string, std::string>{{"en", std::move(en)}, {"ru", std::move(ru)}};
}

InstanceManifestEntry entry(std::string id, std::string sha1) {
  InstanceManifestEntry e;
  e.id = std::move(id);
  e.sha1 = std::move(sha1);
  e.url = url("http://catalog-a.test/meta/" + e.id + ".json");
  e.required_java_version = "21";
  e.minecraft_version = "1.21";
  e.loader = "Fabric";
  return e;
}

// Passing no Java number leaves java_version unset, as for the loader versions in SetUp, where
// just the base game version names one.
instance::VersionMetadata version(std::string id, std::optional<std::uint64_t> java) {
  instance::VersionMetadata v;
  v.id = std::move(id);
  if (java) v.java_version = instance::JavaVersion{*java};
  return v;
}

// Goes through the real serializer, so the text follows whatever format that function writes. The
// id is "pack" for every folder, which means a view cannot be matched to its folder by the id in
// this file.
std::string meta_json(std::optional<instance::LocalizedString> name,
                      std::vector<instance::VersionMetadata> versions,
                      std::optional<std::string> default_xmx,
                      std::optional<AuthProviderConfig> auth = std::nullopt,
                      std::vector<instance::OptionalModSet> sets = {}) {
  instance::InstanceMetadata metadata;
  metadata.id = "pack";
  metadata.display_name = std::move(name);
  metadata.versions = std::move(versions);
  metadata.default_xmx = std::move(default_xmx);
  metadata.auth_backend = std::move(auth);
  metadata.mod_sync.optional_sets = std::move(sets);
  std::string out;
  instance::serialize_instance_metadata(metadata, out);
  return out;
}

// A data directory with every kind of instance a snapshot meets.
class SnapshotTest : public ::testing::Test {
 protected:
  // Order matters here: the add_instance calls write the folders, the descriptors are then loaded,
  // and the jobs, errors and catalogs are attached afterwards through the same handles.
  void SetUp() override {
    data_dir_ = temp_.path() / "data";
    state_.data_dir = data_dir_;
    // kCatalogGone is absent, so "orphan" has a source that is neither configured nor present in
    // state_.catalogs.
    state_.settings.backend_urls = {url(kCatalogA), url(kCatalogB)};

    // Installed and current.
    add_instance(
        "alpha", remote("alpha", kCatalogA), LocalInstanceState::Installed, "sha-alpha",
        meta_json(names("Alpha (meta)", "Альфа (meta)"),
                  {version("1.20.6", 21), version("fabric-loader-0.15.11-1.20.6", {})}, "6G", kEly,
                  {{"shaders", names("Shaders", "Шейдеры"), false, {}},
                   {"minimap", std::string("Minimap"), true, {}}}),
        R"({"xmx_mb": 3000, "selected_account": ["10000000-0000-4000-8000-000000000001", "Steve"], "optional_mod_sets": {"shaders": true}, "jvm_gc_opts": "zgc"})");
    // Installed, the catalog has a newer version; its settings file is not JSON.
    add_instance("beta", remote("beta", kCatalogA), LocalInstanceState::Installed, "sha-beta-1",
                 meta_json(std::nullopt, {version("1.20.6", 21)}, "4G"), "{not json");
    // Installed, no longer in its fetched catalog.
    add_instance("gone", remote("gone", kCatalogA), LocalInstanceState::Installed, "sha-gone",
                 meta_json(std::string("Gone Pack"), {version("1.19.4", 17)}, std::nullopt),
                 std::nullopt);
    // Claimed for an install that has not completed.
    add_instance("delta", remote("delta", kCatalogA), LocalInstanceState::PendingRemote,
                 std::nullopt, std::nullopt,
                 R"({"account_override": ["30000000-0000-4000-8000-000000000003", "Player"]})");
    // Installed with a corrupt "meta.json", from the offline backend, outdated.
    add_instance("omega", remote("omega", kCatalogB), LocalInstanceState::Installed, "sha-omega-1",
                 "{\"id\": 1", std::nullopt);
    // From a backend the user removed and that was never fetched.
    add_instance("orphan", remote("orphan", kCatalogGone), LocalInstanceState::Installed,
                 std::nullopt, meta_json(std::nullopt, {version("1.16.5", 8)}, "2048M"),
                 std::nullopt);
    // Created locally, needing a provider nobody has an account of.
    add_instance(
        "my-world", std::nullopt, LocalInstanceState::Installed, std::nullopt,
        meta_json(std::nullopt, {version("1.20.1", 17), version("1.20.1-forge-47.3.0", {})}, "5G",
                  kTelegram),
        R"({"java_path": "/opt/jdk-17/bin/java", "use_native_glfw": true, "jvm_opts": "-XX:+UseG1GC"})");
    // Must follow the last add_instance call, since a folder written later would not be in
    // local_instances. The folder of the unfinished create is made after this and has no
    // descriptor, so it is known through local_creates alone.
    state_.local_instances = instance::load_instance_descriptors(data_dir_).value().instances;

    // A local create whose folder exists and whose task reported one stage.
    fs::create_directories(data_dir_ / "instances" / "my-create");
    // One handle keys local_creates, create_params, jobs and launch_after_install; together these
    // four entries describe a single create.
    state_.local_creates.emplace(std::string(kCreateHandle), "my-create");
    state_.create_params.emplace(
        std::string(kCreateHandle),
        LocalCreateParams{"my-create", "1.21", bridge::LoaderKind::Fabric, "0.16.0"});
    // The phase is left at its default here, unlike the launch job further down, which sets its
    // own.
    RunningJob create_job;
    create_job.tasks =
        std::make_shared<const std::vector<bridge::TaskEntry>>(std::vector<bridge::TaskEntry>{
            {std::make_shared<const std::string>("Generating metadata"), 0, 1, 3,
             bridge::TaskKind::GeneratingMetadata, bridge::TaskUnit::Items, false}});
    state_.jobs.emplace(std::string(kCreateHandle), std::move(create_job));
    state_.launch_after_install.emplace(std::string(kCreateHandle), true);
    // A failure kept beside a launch being prepared: the job wins.
    RunningJob launch;
    launch.phase = JobPhase::Launching;
    state_.jobs.emplace("local:my-world", std::move(launch));
    state_.launch_errors.emplace("local:my-world", "Minecraft exited with code 1");
    // Stored under the same handle that add_instance gave "orphan". The error belongs to an
    // instance whose catalog was never fetched, so it has to show without any catalog data.
    state_.launch_errors.emplace(remote_handle("orphan", kCatalogGone), "Launch failed: no Java");
    // There is no local instance "fresh", so this failure has to be attached to the plain catalog
    // entry through the handle alone.
    state_.install_errors.emplace(remote_handle("fresh", kCatalogA), "disk full");

    auto catalog_a = std::make_shared<instance::InstanceManifest>();
    // The sha1 equals the one stored for the local "alpha", which makes it current. For "beta" the
    // local value is "sha-beta-1" and the catalog has "sha-beta-2", which makes it outdated.
    auto alpha = entry("alpha", "sha-alpha");
    alpha.display_name = names("Alpha", "Альфа");
    alpha.auth_backend = kEly;
    // Differs from the sets in alpha's own "meta.json" (shaders and minimap), so the golden shows
    // which of the two sources a view takes.
    alpha.optional_sets = std::vector<instance::OptionalModSet>{
        {"catalog-set", std::string("Catalog set"), true, {}}};
    auto beta = entry("beta", "sha-beta-2");
    beta.display_name = names("Beta", "Бета");
    beta.optional_sets =
        std::vector<instance::OptionalModSet>{{"extras", names("Extras", "Дополнения"), true, {}}};
    auto delta = entry("delta", "sha-delta");
    // The surrounding blanks are part of the input; the golden fixes how such a name is shown.
    delta.display_name = std::string("  Delta  ");
    delta.auth_backend = kEly;
    auto future = entry("future", "sha-future");
    // The status table in the state tests gives an idle entry of format 3 its own status, ahead of
    // the ordinary not-installed one.
    future.format = 3;
    future.display_name = names("Future", "Будущее");
    auto fresh = entry("fresh", "sha-fresh");
    // There is no Russian text and the English one is blank, so neither tested language finds a
    // usable name directly.
    fresh.display_name = std::map<std::string, std::string>{{"de", "Frisch"}, {"en", " "}};
    fresh.auth_backend = kMicrosoft;
    // Joined to the instances folder, this id would name a path outside it. The goldens fix what
    // becomes of such an entry.
    auto unsafe = entry("../escape", "sha-x");
    catalog_a->instances = {alpha, beta, delta, future, fresh, unsafe};
    state_.catalogs[url(kCatalogA)] = CatalogState{catalog_a, std::nullopt, CatalogStatus::Ready};

    auto catalog_b = std::make_shared<instance::InstanceManifest>();
    auto omega = entry("omega", "sha-omega-2");
    omega.display_name = names("Omega", "Омега");
    // Clears what entry() filled in. The "meta.json" of "omega" is cut off as well, so neither the
    // catalog nor the folder can supply a version or loader.
    omega.minecraft_version = std::nullopt;
    omega.loader = std::nullopt;
    catalog_b->instances = {omega};
    state_.catalogs[url(kCatalogB)] = CatalogState{catalog_b, std::nullopt, CatalogStatus::Offline};

    // The order counts: "Ghost" comes first and has no provider, so the published list starts with
    // "Steve" and its indexes are one lower than those in the state.
    auto& accounts = state_.accounts.data;
    accounts.providers = {{kMicrosoftId, kMicrosoft}, {kElyId, kEly}, {kOfflineId, kOffline}};
    accounts.accounts = {
        account(kMissingProviderId, "Ghost", "a0000000-0000-4000-8000-00000000000a"),
        account(kMicrosoftId, "Steve", "b0000000-0000-4000-8000-00000000000b"),
        account(kElyId, "Alex", "c0000000-0000-4000-8000-00000000000c"),
        account(kOfflineId, "Player", "d0000000-0000-4000-8000-00000000000d"),
    };
  }

  // The language is global and not part of state_, so a test that switched to Russian would
  // otherwise affect the tests run after it.
  void TearDown() override { utils::set_language(utils::Language::English); }

  static constexpr std::string_view kCreateHandle = "local:7d0f5b2e-2a53-4a4e-9d36-6a1f8a2f1c01";

  // The handle of a catalog instance, for URLs with one trailing "/" and ids that need no
  // escaping (the goldens show the escaping).
  static std::string remote_handle(std::string_view id, std::string_view catalog) {
    catalog.remove_suffix(1);
    return fmt::format("remote:{}#{}", catalog, id);
  }

  // Returns an optional so that the result and std::nullopt, which marks a locally created
  // instance, fit the same add_instance parameter.
  static std::optional<instance::RemoteSource> remote(std::string id, std::string_view catalog) {
    return instance::RemoteSource{url(catalog), std::move(id)};
  }

  // Both token texts are built from the name, so they are different for each account and easy to
  // recognise in any output.
  static auth::StorageAccountEntry account(utils::Uuid provider, std::string name,
                                           std::string_view player) {
    return auth::StorageAccountEntry{provider, "token-" + name, "refresh-" + name,
                                     auth::UserInfo{uuid(player), name}};
  }

  // Writes one instance folder. The descriptor is always written, while std::nullopt for meta or
  // settings leaves that file absent, which is a different case from a file whose text does not
  // parse.
  void add_instance(const std::string& folder, std::optional<instance::RemoteSource> source,
                    LocalInstanceState state, std::optional<std::string> synced,
                    std::optional<std::string> meta, std::optional<std::string> settings) {
    LocalInstance local;
    // The handle has to be computed before source is moved into the descriptor below.
    local.handle.value = source ? remote_handle(source->id_in_manifest, source->manifest_url.href())
                                : "local:" + folder;
    local.folder_name = folder;
    local.state = state;
    local.source = std::move(source);
    local.last_synced_sha1 = std::move(synced);
    const fs::path dir = data_dir_ / "instances" / folder;
    fs::create_directories(dir);
    // A failed ASSERT returns from this helper only; SetUp goes on with the next instance.
    ASSERT_TRUE(instance::write_descriptor_file(dir / "local_instance.json", local));
    if (meta) test::write_file(dir / "meta.json", *meta);
    if (settings) test::write_file(dir / "settings.json", *settings);
  }

  // The golden's text, or the actual text written beside it when it differs (for review).
  void expect_golden(const json& actual, std::string_view name) {
    const fs::path path = kGoldens / name;
    const std::string expected = test::read_file(path);
    // The JSON type keeps insertion order, so the order of fields is compared too, along with the
    // indentation and the final newline.
    const std::string text = actual.dump(2) + "\n";
    if (text != expected) {
      // The unnamed stream is closed at the end of this statement, so the file is complete before
      // the failure is reported.
      std::ofstream(fs::path(::testing::TempDir()) / name) << text;
    }
    // EXPECT rather than ASSERT lets one run report, and write out, every golden that differs.
    EXPECT_EQ(text, expected) << "actual written to " << ::testing::TempDir() << name;
  }

  // Publishes state_ into a new bridge and returns what arrived. Draining with try_recv does not
  // wait, so this relies on all events being queued by the time publish_backend_state returns.
  std::vector<bridge::BackendEvent> publish() {
    bridge::Bridge bridge = bridge::make_bridge();
    publish_backend_state(state_, bridge.backend.events);
    std::vector<bridge::BackendEvent> events;
    while (auto event = bridge.frontend.events.try_recv()) events.push_back(std::move(*event));
    return events;
  }

  // Declared first and therefore destroyed last, after the state that refers to paths inside it.
  test::TempDir temp_;
  fs::path data_dir_;
  BackendState state_;
};

// The capture has to exist before the first publish, or the warning about beta's settings would be
// missed.
TEST_F(SnapshotTest, OnePublishSendsTheFourSnapshotsInOrder) {
  test::LogCapture logs;
  const auto events = publish();
  // An ASSERT, because the next lines index four events.
  ASSERT_EQ(events.size(), 4u);
  const auto* backends = std::get_if<bridge::BackendsChanged>(&events[0]);
  const auto* settings = std::get_if<bridge::SettingsChanged>(&events[1]);
  const auto* accounts = std::get_if<bridge::AccountsChanged>(&events[2]);
  const auto* instances = std::get_if<bridge::InstancesChanged>(&events[3]);
  ASSERT_TRUE(backends && settings && accounts && instances);

  expect_golden(to_json(backends->backends), "backends.json");
  expect_golden(to_json(settings->settings), "settings_en.json");
  expect_golden(to_json(accounts->accounts), "accounts.json");
  expect_golden(to_json(instances->instances), "instances_en.json");

  // The invalid "settings.json" of beta: one warning per publish, and nothing else logged.
  const auto warnings = logs.with_target("launcher_backend");
  // The cut-off "meta.json" of "omega" and the absent settings files add nothing under this
  // target.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, utils::log::Level::Warn);
  EXPECT_TRUE(warnings[0].message.starts_with("Failed to parse instance settings "));
  EXPECT_NE(warnings[0].message.find("beta"), std::string::npos);
  // The file is read and reported again on each publish, so the captured total goes from one to
  // two.
  publish();
  EXPECT_EQ(logs.with_target("launcher_backend").size(), 2u);
}

// Sets both the setting and the global language. The published setting is reduced from "ru-RU" to
// "ru", while the instance list is checked against its own Russian golden.
TEST_F(SnapshotTest, RussianNamesAndBlockerWithLanguageRu) {
  state_.settings.language = "ru-RU";
  utils::set_language(utils::Language::Russian);
  const auto events = publish();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(std::get<bridge::SettingsChanged>(events[1]).settings.language, "ru");
  expect_golden(to_json(std::get<bridge::InstancesChanged>(events[3]).instances),
                "instances_ru.json");
}

TEST_F(SnapshotTest, RemovingACatalogEntryTurnsExactlyThatViewUnlisted) {
  // Dereferencing copies the list, so the later change to the catalog cannot reach it.
  const auto before = *build_instance_entries(state_);
  auto catalog =
      std::make_shared<instance::InstanceManifest>(*state_.catalogs[url(kCatalogA)].manifest);
  std::erase_if(catalog->instances, [](const auto& e) { return e.id == "beta"; });
  // A changed copy of the manifest replaces the old pointer, so anyone still holding the old
  // manifest keeps seeing "beta".
  state_.catalogs[url(kCatalogA)].manifest = catalog;
  const auto after = *build_instance_entries(state_);

  ASSERT_EQ(before.size(), after.size());
  const std::string beta = remote_handle("beta", kCatalogA);
  const auto at = std::ranges::find(after, beta, &bridge::InstanceView::handle);
  ASSERT_NE(at, after.end());
  EXPECT_TRUE(std::holds_alternative<InstanceStatus::Unlisted>(at->status));
  EXPECT_TRUE(at->unlisted);
  // Unlisted views close their backend's block: only other unlisted ones follow it there.
  for (auto view = after.begin(); view != after.end(); ++view) {
    if (!view->backend_url || view->backend_url->href() != kCatalogA || view == at) continue;
    // Compares positions: views of catalog A before "beta" must be listed and those after it
    // unlisted. "gone" was already unlisted, so it has to come after "beta".
    EXPECT_EQ(view->unlisted, view > at) << view->handle;
  }

  std::vector<bridge::InstanceView> others_before, others_after;
  for (const auto& view : before) {
    if (view.handle != beta) others_before.push_back(view);
  }
  for (const auto& view : after) {
    if (view.handle != beta) others_after.push_back(view);
  }
  // Leaving "beta" out of both lists allows it to move, but requires the rest to keep their
  // content and their relative order.
  EXPECT_EQ(others_before, others_after);
}

// Uses its own default state with a data directory that does not exist, so absent folders must
// give empty lists and still four events.
TEST_F(SnapshotTest, NothingAtAllGivesEmptyListsStillInOrder) {
  BackendState empty;
  empty.data_dir = data_dir_ / "nothing";
  bridge::Bridge bridge = bridge::make_bridge();
  publish_backend_state(empty, bridge.backend.events);
  std::vector<std::size_t> kinds;
  while (auto event = bridge.frontend.events.try_recv()) {
    kinds.push_back(event->index());
    // An event of another type would pass this visitor unchecked; the comparison of kinds after
    // the loop catches it, as well as a wrong order or count.
    std::visit(
        [](const auto& changed) {
          using E = std::decay_t<decltype(changed)>;
          if constexpr (std::is_same_v<E, bridge::BackendsChanged>) {
            EXPECT_TRUE(changed.backends->empty());
          } else if constexpr (std::is_same_v<E, bridge::AccountsChanged>) {
            EXPECT_TRUE(changed.accounts->empty());
          } else if constexpr (std::is_same_v<E, bridge::InstancesChanged>) {
            EXPECT_TRUE(changed.instances->empty());
          } else if constexpr (std::is_same_v<E, bridge::SettingsChanged>) {
            EXPECT_EQ(changed.settings.language, "en");
          }
        },
        *event);
  }
  const std::vector<std::size_t> expected = {
      bridge::kind_tag<bridge::BackendsChanged, bridge::BackendEvent>,
      bridge::kind_tag<bridge::SettingsChanged, bridge::BackendEvent>,
      bridge::kind_tag<bridge::AccountsChanged, bridge::BackendEvent>,
      bridge::kind_tag<bridge::InstancesChanged, bridge::BackendEvent>};
  EXPECT_EQ(kinds, expected);
}

// "my-world" has no catalog, so its answer can come only from its "meta.json". "beta" names no
// provider in either place and gives std::nullopt, the same as an unknown handle.
TEST_F(SnapshotTest, AuthBackendLookupsOfInstancesAndAccounts) {
  EXPECT_EQ(instance_auth_backend(state_, remote_handle("alpha", kCatalogA)), kEly);
  EXPECT_EQ(instance_auth_backend(state_, "local:my-world"), kTelegram);
  EXPECT_EQ(instance_auth_backend(state_, remote_handle("beta", kCatalogA)), std::nullopt);
  EXPECT_EQ(instance_auth_backend(state_, "remote:nobody#x"), std::nullopt);

  EXPECT_EQ(account_provider_config(state_, {kElyId, "Alex"}), kEly);
  // Account names are matched with case, so "alex" does not find "Alex".
  EXPECT_EQ(account_provider_config(state_, {kElyId, "alex"}), std::nullopt);
  // This account exists, but its provider id has no config, so the lookup ends empty as well.
  EXPECT_EQ(account_provider_config(state_, {kMissingProviderId, "Ghost"}), std::nullopt);
}

// Changes the state after building the list. Entry 1 of the state is entry 0 of the list because
// "Ghost" is dropped, and "Alex" must keep the old provider config although the map entry was
// replaced.
TEST_F(SnapshotTest, SentListsAreCopiesOfTheState) {
  const auto accounts = build_account_entries(state_);
  state_.accounts.data.accounts[1].user_info.username = "Changed";
  state_.accounts.data.providers[kElyId] = kMicrosoft;
  EXPECT_EQ((*accounts)[0].user_info.username, "Steve");
  EXPECT_EQ((*accounts)[1].provider, kEly);
}

}  // namespace
}  // namespace tarvin::backend
