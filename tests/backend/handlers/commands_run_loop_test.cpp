// The stored-choice commands through the real run loop, with real files and loopback fakes.

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "backend/run_loop.hpp"
#include "backend/run_loop/running_backend.hpp"
#include "instance/instance_dir.hpp"
#include "instance/metadata.hpp"
#include "support/archives.hpp"
#include "support/digest.hpp"
#include "support/eventually.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_java_files.hpp"
#include "support/log_capture.hpp"
#include "support/system_language.hpp"
#include "support/temp_dir.hpp"
#include "utils/json/json.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::RunningBackend;
using test::write_file;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kCatalogPath = "/data/instance_manifest.json";
// One entry with no required provider and Java "21" as the required version; the Java test relies
// on that version.
constexpr std::string_view kCatalog =
    R"({"instances":[)"
    R"({"id":"vanilla","format":1,"display_name":"Vanilla","url":"https://packs.example.com/vanilla/meta.json","sha1":"9f2c5a1b7e3d4c6f8a0b1c2d3e4f5a6b7c8d9e0f","auth_backend":null,"required_java_version":"21","minecraft_version":"1.21.1"})"
    R"(]})";

// Counts restarts and answers with an error, so the test process is not replaced and the backend
// goes on serving after the call.
class RecordingRestarter final : public utils::platform::Restarter {
 public:
  utils::IoError restart() override {
    ++calls;
    return utils::IoError::custom(utils::IoError::Kind::Other, "restart refused in tests");
  }
  // Atomic because the count may be raised on another thread than the one that reads it.
  std::atomic<int> calls = 0;
};

// Runs the backend on a temporary data folder. Files a test wants to be found at start-up have to
// be written before start(); after that, commands go through round().
class Commands : public test::TempDataDirTest {
 protected:
  void SetUp() override {
    make_data_dir();
    // Fixes the language to English, because notices are compared with their English text, and
    // starts with no backends, so nothing is fetched unless a test lists one.
    write_file(data_dir() / "settings.json", R"({"backend_urls": [], "language": "en"})");
  }

  BackendOptions options() const {
    BackendOptions options;
    // Points all endpoints at one test URL, so a test does not depend on public services.
    options.endpoints = utils::Endpoints::all_at(*utils::Url::parse(test::closed_url("/")));
    // Shared with the fixture, which lets a test read the call count while the backend uses the
    // same object.
    options.restarter = restarter;
    return options;
  }

  // Starts the backend and waits until the start-up is served.
  std::unique_ptr<RunningBackend> start() {
    auto backend = std::make_unique<RunningBackend>(data_dir(), options());
    backend->expect_update_check_skipped();
    // A round without a command: it reads and drops the start-up events, so the next round returns
    // only its own.
    round(*backend, std::nullopt);
    return backend;
  }

  // Sends the command, then ProceedFromUpdate, and answers the events up to its Idle: the loop
  // handles one input at a time, so they are all the command's.
  static std::vector<bridge::BackendEvent> round(RunningBackend& backend,
                                                 std::optional<bridge::UiCommand> command) {
    if (command) backend.send(std::move(*command));
    backend.send(bridge::ProceedFromUpdate{});
    std::vector<bridge::BackendEvent> events;
    // The limit turns an endless stream of other events into a test failure instead of a hang.
    for (int i = 0; i < 200; ++i) {
      auto event = backend.next();
      // The status is the end mark and is left out of the result, so a command that sends nothing
      // gives an empty list.
      if (std::holds_alternative<bridge::UpdateStatus>(event)) return events;
      if (std::holds_alternative<bridge::BackendStopped>(event)) break;
      events.push_back(std::move(event));
    }
    // ADD_FAILURE, not an ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. The events read so far still go back to the caller.
    ADD_FAILURE() << "the round did not end";
    return events;
  }

  static std::vector<std::string> notices(const std::vector<bridge::BackendEvent>& events) {
    std::vector<std::string> texts;
    for (const auto& event : events) {
      if (const auto* notice = std::get_if<bridge::Notify>(&event)) texts.push_back(notice->text);
    }
    return texts;
  }

  fs::path instance_dir(std::string_view folder) const { return data_dir() / "instances" / folder; }

  // The text is joined without escaping: the handle must not contain quotes, and the source has to
  // be valid JSON by itself, such as null or an object.
  void write_instance(std::string_view folder, std::string_view handle,
                      std::string_view source_json = "null") const {
    write_file(instance_dir(folder) / "local_instance.json",
               R"({"handle": ")" + std::string(handle) + R"(", "state": "installed", "source": )" +
                   std::string(source_json) + R"(, "last_synced_sha1": null})");
  }

  std::shared_ptr<RecordingRestarter> restarter = std::make_shared<RecordingRestarter>();
};

// For results of background work such as a fetch, which may come after the round of the command
// that started it.
bool wait_for(const std::function<bool()>& done) { return test::eventually(done); }

TEST_F(Commands, AddedBackendIsStoredByItsTextFetchedAndCachedUntilRemoved) {
  test::FakeHttpServer server;
  server.serve(std::string(kCatalogPath), {.body = std::string(kCatalog)});
  const std::string url = server.url(kCatalogPath);
  std::string typed = url;
  typed.replace(0, 4, "HTTP");
  // The cache file is named by the SHA-1 of the URL text, so another spelling of the same URL
  // would give another file.
  const fs::path cache = data_dir() / "catalog_cache" / (test::sha1_hex(url) + ".json");
  auto backend = start();

  auto events = round(*backend, bridge::AddBackend{*utils::Url::parse(typed)});
  EXPECT_TRUE(notices(events).empty());
  EXPECT_THAT(read_file(data_dir() / "settings.json"), HasSubstr("\"" + url + "\""));
  EXPECT_TRUE(wait_for([&] { return fs::exists(cache); }));
  // Counted after the cache file has appeared, when the request must already have reached the
  // server.
  ASSERT_EQ(server.requests().size(), 1U);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].path, kCatalogPath);

  // Adding it again changes nothing and fetches nothing.
  const std::string settings = read_file(data_dir() / "settings.json");
  // Uses the lower-case spelling this time; it has to be recognised as the URL that was typed with
  // "HTTP".
  events = round(*backend, bridge::AddBackend{*utils::Url::parse(url)});
  EXPECT_TRUE(notices(events).empty());
  EXPECT_EQ(read_file(data_dir() / "settings.json"), settings);
  EXPECT_EQ(server.requests().size(), 1U);

  round(*backend, bridge::RemoveBackend{*utils::Url::parse(url)});
  EXPECT_THAT(read_file(data_dir() / "settings.json"), Not(HasSubstr(url)));
  // No waiting here: the file is deleted within the command's own round.
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_TRUE(backend->close());
}

TEST_F(Commands, RemovedBackendKeepsItsCacheWhileAnInstalledInstanceCameFromIt) {
  test::FakeHttpServer server;
  server.serve(std::string(kCatalogPath), {.body = std::string(kCatalog)});
  const std::string url = server.url(kCatalogPath);
  write_file(data_dir() / "settings.json",
             R"({"backend_urls": [")" + url + R"("], "language": "en"})");
  // Ties the instance to the catalog twice, by the URL inside its handle and by the manifest_url
  // of its source.
  write_instance("vanilla", "remote:" + url + "#vanilla",
                 R"({"manifest_url": ")" + url + R"(", "id_in_manifest": "vanilla"})");
  const fs::path cache = data_dir() / "catalog_cache" / (test::sha1_hex(url) + ".json");
  auto backend = start();
  // The removal must find a cache file in place, otherwise the later check that it was kept would
  // prove nothing.
  ASSERT_TRUE(wait_for([&] { return fs::exists(cache); }));

  auto events = round(*backend, bridge::RemoveBackend{*utils::Url::parse(url)});
  EXPECT_TRUE(notices(events).empty());
  EXPECT_THAT(read_file(data_dir() / "settings.json"), Not(HasSubstr(url)));
  EXPECT_TRUE(fs::exists(cache));
  // The instance's backend is still known, with its catalog.
  const auto* backends = std::get_if<bridge::BackendsChanged>(&events.at(0));
  ASSERT_NE(backends, nullptr);
  // One backend is still shown although the settings no longer list any: it comes from the
  // installed instance.
  ASSERT_EQ(backends->backends->size(), 1U);
  EXPECT_EQ((*backends->backends)[0].url.href(), url);
  EXPECT_TRUE(backend->close());
}

TEST_F(Commands, RemovedAccountLeavesOnlyTheSettingsThatNamedIt) {
  const std::string offline = "0f6f0e2a-2b8e-4c4f-9f62-0d5b8a1c2e01";
  const std::string telegram = "5a1d2c3b-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  write_file(
      data_dir() / "auth_data.json",
      R"({"providers":{")" + offline + R"(":{"type":"offline"},")" + telegram +
          R"(":{"type":"telegram","auth_base_url":"https://tg.example.com"}},"accounts":[)"
          R"({"provider_id":")" +
          offline +
          R"(","access_token":"Steve","refresh_token":null,"user_info":{"uuid":"8667ba71-b85a-4004-af54-457a9734eed7","username":"Steve"}},)"
          R"({"provider_id":")" +
          telegram +
          R"(","access_token":"t","refresh_token":null,"user_info":{"uuid":"61699b2e-d327-4a01-9f1e-0ea8c3f06bc6","username":"Alex"}}]})");
  // An account key is stored as a two-element array of provider id and username.
  const std::string alex = R"([")" + telegram + R"(", "Alex"])";
  const std::string steve = R"([")" + offline + R"(", "Steve"])";
  // Three situations for removing Alex: selected in "a", set as override in "b" beside another
  // selection, and not named at all in "c".
  const std::vector<std::pair<std::string, std::string>> instances = {
      {"a", R"({"selected_account": )" + alex + "}"},
      {"b", R"({"selected_account": )" + steve + R"(, "account_override": )" + alex + "}"},
      {"c", R"({"selected_account": )" + steve + "}"},
  };
  for (const auto& [folder, settings] : instances) {
    write_instance(folder, "local:" + folder);
    write_file(instance_dir(folder) / "settings.json", settings);
  }
  // Has no settings file, and the removal must not create one for it.
  write_instance("d", "local:d");
  const fs::path untouched = instance_dir("c") / "settings.json";
  // Moved back an hour so that a rewrite with identical content still shows in the time, even
  // where the file system stores times coarsely.
  const auto old_time = fs::last_write_time(untouched) - 1h;
  fs::last_write_time(untouched, old_time);
  auto backend = start();

  // Starts after the start-up round, so the line found below comes from the removal.
  test::LogCapture logs;
  auto events = round(
      *backend, bridge::RemoveAccount{utils::AccountKey{*utils::Uuid::parse(telegram), "Alex"}});
  EXPECT_TRUE(notices(events).empty());
  EXPECT_TRUE(
      logs.contains(utils::log::Level::Info, "launcher_backend", "Account removed: " + telegram));

  auto stored = nlohmann::json::parse(read_file(data_dir() / "auth_data.json"));
  // Alex was the sole account of the Telegram provider, so the provider entry goes too, while the
  // offline one stays for Steve.
  EXPECT_EQ(stored["providers"].size(), 1U);
  EXPECT_TRUE(stored["providers"].contains(offline));
  ASSERT_EQ(stored["accounts"].size(), 1U);
  EXPECT_EQ(stored["accounts"][0]["user_info"]["username"], "Steve");

  auto a = nlohmann::json::parse(read_file(instance_dir("a") / "settings.json"));
  EXPECT_TRUE(a["selected_account"].is_null());
  auto b = nlohmann::json::parse(read_file(instance_dir("b") / "settings.json"));
  // Only the field that named Alex is cleared; the selection of Steve in the same file survives.
  EXPECT_EQ(b["selected_account"], nlohmann::json::array({offline, "Steve"}));
  EXPECT_TRUE(b["account_override"].is_null());
  // Index 2 is "c". Content and time together show that the file was not written at all.
  EXPECT_EQ(read_file(untouched), instances[2].second);
  EXPECT_EQ(fs::last_write_time(untouched), old_time);
  EXPECT_FALSE(fs::exists(instance_dir("d") / "settings.json"));
  EXPECT_TRUE(backend->close());
}

TEST_F(Commands, JavaPathIsStoredAsGivenOnlyForTheRequiredVersion) {
  test::FakeHttpServer server;
  server.serve(std::string(kCatalogPath), {.body = std::string(kCatalog)});
  const std::string url = server.url(kCatalogPath);
  write_file(data_dir() / "settings.json",
             R"({"backend_urls": [")" + url + R"("], "language": "en"})");
  const fs::path java17 = temp_root() / "jdk17" / "bin" / "java";
  const fs::path java21 = temp_root() / "jdk21" / "bin" / "java";
  test::place_fake_java(java17, "17.0.9");
  test::place_fake_java(java21, "21.0.2");
  auto backend = std::make_unique<RunningBackend>(data_dir(), options());
  backend->expect_update_check_skipped();
  // start() would drop the events this needs. The catalog must be Ready before the first command,
  // because both the instance and its required Java version come from it.
  backend->snapshot_where([](const RunningBackend::Snapshot& s) {
    return !s.backends->empty() &&
           std::holds_alternative<bridge::BackendFetchStatus::Ready>((*s.backends)[0].status);
  });
  // Reads the remaining start-up events, so the first command's round does not contain them.
  round(*backend, std::nullopt);

  const std::string key = "remote:" + url + "#vanilla";
  // A working Java of version 17.0.9 is refused because the entry requires 21.
  auto events = round(*backend, bridge::SetJavaPath{key, java17.string()});
  EXPECT_EQ(
      notices(events),
      std::vector<std::string>{
          "Invalid Java installation: the selected file is not a compatible Java executable"});
  // The check comes before registration, so a refused path leaves no folder for the instance.
  EXPECT_FALSE(fs::exists(instance_dir("vanilla")));

  // Joining paths keeps the "." part, so the text ends in "bin/./java". It names the same file as
  // java21 but would change if the handler normalised it.
  const std::string as_given = (temp_root() / "jdk21" / "bin" / "." / "java").string();
  events = round(*backend, bridge::SetJavaPath{key, as_given});
  EXPECT_TRUE(notices(events).empty());
  auto descriptor =
      nlohmann::json::parse(read_file(instance_dir("vanilla") / "local_instance.json"));
  EXPECT_EQ(descriptor["handle"], key);
  // Setting an option registers the catalog instance on disk without installing it.
  EXPECT_EQ(descriptor["state"], "pending_remote");
  auto settings = nlohmann::json::parse(read_file(instance_dir("vanilla") / "settings.json"));
  EXPECT_EQ(settings["java_path"], as_given);

  round(*backend, bridge::SetGcPreset{key, utils::JvmGcPreset::G1gc});
  settings = nlohmann::json::parse(read_file(instance_dir("vanilla") / "settings.json"));
  EXPECT_EQ(settings["jvm_gc_opts"], "g1gc");
  // The second command has to load the settings and change one field; writing a fresh set would
  // lose the Java path.
  EXPECT_EQ(settings["java_path"], as_given);
  EXPECT_TRUE(backend->close());
}

// An installed instance "pack" whose metadata offers three sets: "shaders" (one plain jar),
// "hostile" (entries that try to leave the game folder) and "dots" (a path naming no jar).
class OptionalModSets : public Commands {
 protected:
  void SetUp() override {
    // Has to come first, as it creates the data folder the instance is written into.
    Commands::SetUp();
    write_instance("pack", "local:pack");
    instance::InstanceMetadata metadata;
    metadata.id = "pack";
    auto entry = [](std::string id, std::string path) {
      instance::ModEntry mod;
      mod.mod_id = std::move(id);
      mod.object.path = std::move(path);
      mod.object.sha1 = std::string(40, '0');
      mod.object.url = *utils::Url::parse("https://mods.example.com/x.jar");
      return mod;
    };
    // Each path tries another way out. "../x.jar" climbs directly; "a/../../x.jar" goes into a,
    // back, then one level above the game folder; the backslash form is a single file name on
    // POSIX systems but a path on Windows. "escape/x.jar" passes through a linked folder, while
    // file.jar and dir.jar are themselves links at the target. "mods/.." ends in no file name.
    metadata.mod_entries = {
        entry("iris", "mods/iris.jar"),     entry("up", "../x.jar"),
        entry("deep", "a/../../x.jar"),     entry("back", "a\\..\\x.jar"),
        entry("abs", "/abs/x.jar"),         entry("through", "escape/x.jar"),
        entry("filelink", "mods/file.jar"), entry("dirlink", "mods/dir.jar"),
        entry("dots", "mods/.."),
    };
    auto set = [](std::string id, std::vector<std::string> mods) {
      instance::OptionalModSet s;
      s.id = std::move(id);
      s.mod_ids = std::move(mods);
      return s;
    };
    metadata.mod_sync.optional_sets = {
        set("shaders", {"iris"}),
        set("hostile", {"up", "deep", "back", "abs", "through", "filelink", "dirlink"}),
        set("dots", {"dots"}),
    };
    ASSERT_TRUE(instance::write_instance_metadata(pack, metadata));
    // A kept jar exists for the sets "shaders" and "hostile", so an entry is not skipped merely
    // because its source is missing.
    for (const char* jar : {"iris.jar", "x.jar", "file.jar", "dir.jar", "a\\..\\x.jar"}) {
      write_file(pack.optional_mods_dir() / jar, std::string("kept ") + jar);
    }
    // Has the same name as the jar behind "escape", so writing or deleting through that link would
    // change or remove this file.
    write_file(outside() / "x.jar", "outside jar");
    write_file(outside() / "inner" / "keep.txt", "outside folder");
    fs::create_directories(pack.minecraft_dir() / "mods");
  }

  fs::path outside() const { return temp_root() / "outside"; }
  fs::path game() const { return pack.minecraft_dir(); }

  // What stands outside the game folder; the instance's settings file may change.
  std::map<std::string, std::string> outside_game() const {
    // The game folder is left out because links and jars are meant to change there. The kept jars
    // lie outside it and so are part of the comparison.
    return test::tree_snapshot(temp_root(), {game(), pack.settings_file_path()});
  }

  void place_links() const {
    // Clears what an earlier pass left, since creating a link fails where something stands. On a
    // symlink, remove_all takes the link and does not enter its target.
    fs::remove_all(game() / "escape");
    fs::remove(game() / "mods" / "file.jar");
    fs::remove(game() / "mods" / "dir.jar");
    fs::create_directory_symlink(outside(), game() / "escape");
    fs::create_symlink(outside() / "x.jar", game() / "mods" / "file.jar");
    fs::create_directory_symlink(outside() / "inner", game() / "mods" / "dir.jar");
  }

  // symlink_status looks at the entry itself; fs::status would follow the link and report its
  // target.
  static bool is_link(const fs::path& path) { return fs::is_symlink(fs::symlink_status(path)); }

  instance::InstanceDir pack{data_dir(), "pack"};
};

TEST_F(OptionalModSets, AnEnabledSetIsAHardLinkToTheKeptJarAndDisablingRemovesIt) {
  auto backend = start();
  const fs::path target = game() / "mods" / "iris.jar";
  // A file already stands at the target, so enabling has to replace it and not fail or skip it.
  write_file(target, "the user's own file");

  auto events = round(*backend, bridge::SetOptionalMods{"local:pack", "shaders", true});
  EXPECT_TRUE(notices(events).empty());
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
  // The check above ruled out a symlink, so being the same file as the kept jar means a hard link.
  EXPECT_TRUE(fs::equivalent(target, pack.optional_mods_dir() / "iris.jar"));
  auto settings = nlohmann::json::parse(read_file(pack.settings_file_path()));
  EXPECT_EQ(settings["optional_mod_sets"]["shaders"], true);

  events = round(*backend, bridge::SetOptionalMods{"local:pack", "shaders", false});
  EXPECT_TRUE(notices(events).empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  // Deleting one hard link leaves the other name and the content, so the set can be enabled again
  // without a download.
  EXPECT_EQ(read_file(pack.optional_mods_dir() / "iris.jar"), "kept iris.jar");
  settings = nlohmann::json::parse(read_file(pack.settings_file_path()));
  EXPECT_EQ(settings["optional_mod_sets"]["shaders"], false);

  // A set no one offers changes nothing at all.
  const std::string stored = read_file(pack.settings_file_path());
  events = round(*backend, bridge::SetOptionalMods{"local:pack", "unknown", true});
  // Not even a publish: the round held nothing before its end mark.
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(read_file(pack.settings_file_path()), stored);
  EXPECT_TRUE(backend->close());
}

TEST_F(OptionalModSets, HostileEntriesChangeNothingOutsideTheGameFolder) {
  auto backend = start();
  // Disabling comes first and so meets the links before anything was enabled; it deletes at the
  // targets, whereas enabling also places jars there.
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "enabled" : "disabled");
    place_links();
    // Taken again in each pass, after the links are placed, so the comparison covers this one
    // command.
    const auto before = outside_game();
    auto events = round(*backend, bridge::SetOptionalMods{"local:pack", "hostile", enabled});
    // Entries that lead outside are passed over without a notice, and the rest of the set is still
    // carried out.
    EXPECT_TRUE(notices(events).empty());
    EXPECT_EQ(outside_game(), before);
    // The links standing at targets went as links; the one on the way was not used.
    for (const char* jar : {"file.jar", "dir.jar"}) {
      const fs::path target = game() / "mods" / jar;
      EXPECT_FALSE(is_link(target)) << jar;
      // Disabled leaves the place empty; enabled leaves a real file there, which the next check
      // identifies as the kept jar.
      EXPECT_EQ(fs::exists(target), enabled) << jar;
      if (enabled) {
        EXPECT_TRUE(fs::equivalent(target, pack.optional_mods_dir() / jar)) << jar;
      }
    }
    EXPECT_TRUE(is_link(game() / "escape"));
  }
  EXPECT_EQ(read_file(outside() / "x.jar"), "outside jar");
  EXPECT_EQ(read_file(outside() / "inner" / "keep.txt"), "outside folder");

  // A path that names no jar fails the set after the choice was saved.
  auto events = round(*backend, bridge::SetOptionalMods{"local:pack", "dots", true});
  EXPECT_EQ(notices(events), std::vector<std::string>{"Failed to sync optional mods: optional mod "
                                                      "entry has no jar filename: dots"});
  auto settings = nlohmann::json::parse(read_file(pack.settings_file_path()));
  // The choice stays true on disk even though its files could not be placed.
  EXPECT_EQ(settings["optional_mod_sets"]["dots"], true);
  EXPECT_TRUE(backend->close());
}

TEST_F(Commands, DeleteAllRemovesOnlyOwnEntriesAndLinksAsLinksThenRestarts) {
  const fs::path outside = temp_root() / "outside";
  write_file(outside / "world.dat", "not the launcher's");
  write_file(data_dir() / "logs" / "launcher.log", "log");
  write_file(data_dir() / "notes.txt", "the user's");
  write_file(data_dir() / "libraries" / "a.jar", "own");
  write_instance("pack", "local:pack");
  // Both links lead to the same outside folder but differ in name: "versions" is one of the
  // launcher's own entries and must go, "shared" is not and must stay.
  fs::create_directory_symlink(outside, data_dir() / "versions");
  fs::create_directory_symlink(outside, data_dir() / "shared");
  auto backend = start();

  test::LogCapture logs;
  // The round can end normally because the restarter refuses, so the loop is still there to answer
  // the end mark.
  round(*backend, bridge::DeleteAllLauncherData{});
  EXPECT_EQ(restarter->calls, 1);
  EXPECT_TRUE(
      logs.contains(utils::log::Level::Warn, "launcher_backend", "Deleting all launcher data in "));
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(data_dir())) {
    left.insert(entry.path().filename().string());
  }
  // Gone are settings.json, instances, libraries and the "versions" link. The logs folder stays,
  // as do the two entries that are not the launcher's own.
  EXPECT_EQ(left, (std::set<std::string>{"logs", "notes.txt", "shared"}));
  // The "versions" link was deleted without following it, otherwise this file would be gone.
  EXPECT_EQ(read_file(outside / "world.dat"), "not the launcher's");
  EXPECT_EQ(read_file(data_dir() / "logs" / "launcher.log"), "log");
  EXPECT_TRUE(backend->close());
}

}  // namespace
}  // namespace tarvin::backend
