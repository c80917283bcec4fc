/*
 * Runs backend_install_instance against a loopback HTTP server and a temporary data folder, then
 * checks what lies on disk, what was requested and which messages were sent. The fixture turns a
 * real 1.16.5 version document into a small catalog instance whose files are generated bytes with
 * matching digests, and publishes its metadata. A test changes fixture fields such as metadata,
 * descriptors or account, calls publish() again if the metadata changed, and then calls install().
 * install() builds a job from those fields, runs it and drains the task channel into messages,
 * which last_stages() and provisioned() read. Nothing carries over to the next run by itself: a
 * test that wants the instance to count as installed must put the returned descriptor into
 * descriptors.
 */
#include "backend/install/install_task.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/task_message.hpp"
#include "bridge/backend_event.hpp"
#include "instance/version/overrides.hpp"
#include "instance/version/version_metadata.hpp"
#include "support/archives.hpp"
#include "support/digest.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_java_files.hpp"
#include "support/log_capture.hpp"
#include "support/microsoft_fakes.hpp"
#include "support/temp_dir.hpp"
#include "utils/json/json.hpp"
#include "utils/platform/link_status.hpp"
#include "utils/runtime.hpp"
#include "utils/uuid.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// TARVIN_FIXTURES_DIR is a path macro that must be defined when this test is compiled.
const fs::path kVersions = fs::path(TARVIN_FIXTURES_DIR) / "upstream" / "mojang" / "versions";

// Parses test JSON into the program's own types, so that settings and rules below can be written
// as JSON text and go through the same reader as other input. On failure the message holds both
// the parse error and the text.
template <class T>
T read_json(const std::string& text) {
  auto value = utils::json::read<T>(text);
  EXPECT_TRUE(value) << value.error().message() << "\n" << text;
  return std::move(*value);
}

// A loopback backend that serves every file of one catalog instance, each a stand-in with its
// true digest and size.
class FakeBackend {
 public:
  // The scratch folder is only remembered here, not created. It must exist before the first zip()
  // call, which SetUp sees to.
  explicit FakeBackend(const fs::path& scratch) : scratch_(scratch) {}

  // The bytes are copied into the server first and moved into bodies after that, so the order of
  // the two statements matters. The copy in bodies lets a test compare each served path with its
  // request count and with the files on disk. Serving a name again replaces the recorded bytes.
  utils::Url serve(const std::string& name, std::string bytes) {
    const std::string path = "/files/" + name;
    server.serve(path, {.body = bytes});
    bodies[path] = std::move(bytes);
    return *utils::Url::parse(server.url(path));
  }
  // Digest and size are taken before the bytes are moved into serve(); afterwards the string may
  // be empty and both would describe the wrong content.
  instance::Download download(const std::string& name, std::string bytes) {
    instance::Download d;
    d.sha1 = test::sha1_hex(bytes);
    d.size = bytes.size();
    d.url = serve(name, std::move(bytes));
    return d;
  }
  // Writes the archive to the scratch folder and returns its bytes, since the server and the
  // digest work on strings. The scratch folder lies outside the data folder, so these archives
  // never show up in files_by_digest(). A name used twice writes to the same path.
  std::string zip(const std::string& name, const std::vector<test::ArchiveEntry>& entries) {
    const fs::path file = scratch_ / (name + ".zip");
    test::make_archive(file, "zip", entries);
    return test::read_file(file);
  }
  // Points a library's downloads at this server while keeping its name and rules, so the installer
  // still chooses by platform as it would for the real document. The bytes contain the library
  // name, which gives each differently named library a digest of its own; without that, one file
  // on disk could pass for several.
  void stand_in(instance::Library& library) {
    const std::string name = library.name;
    // A library without downloads has nothing to serve and stays as parsed.
    if (!library.downloads) return;
    if (library.downloads->artifact) {
      library.downloads->artifact = download(name, "jar of " + name);
    }
    if (library.downloads->classifiers) {
      for (auto& [classifier, d] : *library.downloads->classifiers) {
        const std::string file = name + ":" + classifier;
        // The native file is named after library and classifier, so several archives can be
        // extracted into one folder without overwriting each other. The META-INF entry is there to
        // show that extraction leaves it out.
        d = download(file, zip(file, {{.name = file + ".so", .data = "native " + file},
                                      {.name = "META-INF/MANIFEST.MF", .data = "x"}}));
      }
    }
  }

  test::FakeHttpServer server;
  std::map<std::string, std::string> bodies;  // by path

 private:
  fs::path scratch_;
};

// Holds the published instance, the inputs of a job and both ends of its channels. The sender ends
// are handed to each job, while the receiver ends stay here and are read after the run.
class InstallTaskTest : public test::TempDataDirTest {
 protected:
  // The order counts: the channels must exist before a job takes their senders, and the scratch
  // folder and the fake Java must be in place before an install. build_instance() comes last
  // because it writes archives to the scratch folder.
  void SetUp() override {
    make_data_dir();
    std::tie(events_tx, events_rx) = utils::runtime::channel<bridge::BackendEvent>();
    std::tie(tasks_tx, tasks_rx) = utils::runtime::channel<BackendTaskMessage>();
    fs::create_directories(temp_root() / "scratch");
    // The Java sits outside the data folder and is passed to the job as the stored path, so a run
    // finds it there and has none to download.
    java = temp_root() / "jdk8" / "bin" / "java";
    test::place_fake_java(java, "1.8.0_392");
    build_instance();
  }

  void build_instance() {
    auto version =
        instance::parse_version_metadata_json(test::read_file(kVersions / "1.16.5.json"));
    ASSERT_TRUE(version) << version.error().message();
    // Overrides are applied before the loop below so that libraries they add or change also get
    // local downloads. Done the other way round, an override could bring back a remote URL.
    // overrides_applied is set further down to record that this step has been done.
    version->libraries = instance::apply_library_overrides(version->libraries, version->id);
    for (instance::Library& library : version->libraries) backend.stand_in(library);
    version->downloads->client = backend.download("client.jar", "the game client");

    nlohmann::json objects = nlohmann::json::object();
    // Each object is served below /assets/ at the first two digits of its hash, a slash and the
    // full hash, so a hash starting with "ab12" is found at /assets/ab/ab12... The base URL set
    // below ends at /assets/, and the installer has to build the rest. The objects go into bodies
    // by hand because serve() would put them below /files/.
    for (int i = 0; i < 3; ++i) {
      const std::string bytes = "asset object " + std::to_string(i);
      const std::string hash = test::sha1_hex(bytes);
      objects["minecraft/sounds/" + std::to_string(i) + ".ogg"] = {{"hash", hash},
                                                                   {"size", bytes.size()}};
      const std::string path = "/assets/" + hash.substr(0, 2) + "/" + hash;
      backend.server.serve(path, {.body = bytes});
      backend.bodies[path] = bytes;
    }
    // The index is built after the objects, since it lists their hashes, and its own digest is
    // then copied into the version so that the fetched index passes its check.
    const std::string index = nlohmann::json{{"objects", objects}}.dump();
    const instance::Download index_download = backend.download("1.16.json", index);
    version->asset_index->sha1 = index_download.sha1;
    version->asset_index->url = index_download.url;

    metadata.id = "pack";
    metadata.versions = {*version};
    metadata.overrides_applied = true;
    metadata.resources_url_base = *utils::Url::parse(backend.server.url("/assets/"));
    backend.stand_in(metadata.authlib_injector);

    iris = backend.zip("iris", {{.name = "fabric.mod.json",
                                 .data = R"({"schemaVersion":1,"id":"iris","version":"1"})"}});
    const utils::Url iris_url = backend.serve("iris.jar", iris);
    // iris belongs to an optional set that is on by default, so it is installed although the job
    // carries no choices. The delta mode matters too: a test that switches to mirror sees a jar
    // the catalog doesn't list removed.
    metadata.mod_sync = read_json<instance::ModSyncSettings>(
        R"({"mode":"delta","optional_sets":[{"id":"shaders","display_name":"Shaders",)"
        R"("enabled_by_default":true,"mod_ids":["iris"]}]})");
    metadata.mod_entries = {instance::ModEntry{.mod_id = "iris",
                                               .object = {.path = "mods/iris.jar",
                                                          .sha1 = test::sha1_hex(iris),
                                                          .size = iris.size(),
                                                          .url = iris_url},
                                               .os = {}}};
    const std::string pack_file = "a resource pack file";
    const utils::Url pack_url = backend.serve("pack-a.txt", pack_file);
    // The JSON library reads a braced list of key and value pairs as an object, so the extra pair
    // of braces around the option and around the file is what makes "options" and "objects" arrays
    // of one element. The first rule sets one key in a JSON file and the second fills a folder
    // with one file.
    metadata.content_rules = read_json<std::vector<instance::ContentRule>>(
        nlohmann::json::array({{{"path", "options.json"},
                                {"type", "config_options"},
                                {"config_type", "json"},
                                {"options", {{{"key", "volume"}, {"value", 0.5}}}}},
                               {{"path", "resourcepacks/pack"},
                                {"type", "directory"},
                                {"objects",
                                 {{{"path", "resourcepacks/pack/a.txt"},
                                   {"sha1", test::sha1_hex(pack_file)},
                                   {"size", pack_file.size()},
                                   {"url", pack_url.href()}}}}}})
            .dump());
    publish();
  }

  // Serves the metadata as published now and announces it in the catalog.
  void publish(std::uint32_t format = 1, std::string id = "pack") {
    // The announced digest is computed from the very bytes that are served, so the two always
    // agree. A test that edits metadata has to call this again, or the job still sees the former
    // document. Only the catalog entry takes the id argument; metadata.id keeps its value, which
    // lets a test announce an id that the document doesn't have. The files below /files/ are not
    // served again here.
    meta.clear();
    instance::serialize_instance_metadata(metadata, meta);
    backend.server.serve("/pack/meta.json", {.body = meta});
    entry = instance::InstanceManifestEntry{};
    entry.id = std::move(id);
    entry.format = format;
    entry.url = *utils::Url::parse(backend.server.url("/pack/meta.json"));
    entry.sha1 = test::sha1_hex(meta);
  }

  std::string catalog_url() const { return backend.server.url("/catalog/"); }
  // Worked out by hand: the URL without its trailing "/", "#" and the id.
  std::string handle_for(std::string_view id_part) const {
    // The catalog URL is "/catalog/" while the handle has no trailing slash. The id part is
    // appended as it is, so a caller whose id needs percent-encoding must pass it encoded, as in
    // "Mod%20Pack".
    return "remote:" + backend.server.url("/catalog") + "#" + std::string(id_part);
  }

  // Built anew for each run from the fixture's present fields, so changes to descriptors, account
  // or endpoints must be made before the call. The handle is separate from entry.id so that a test
  // can ask for an instance the catalog doesn't list.
  InstanceJob job(std::string handle, bool launch = false, bool force = false) {
    return InstanceJob{
        .handle = {std::move(handle)},
        .data_dir = data_dir(),
        .local_instances = descriptors,
        .reserved_folders = reserved,
        .tasks = TaskList(handle_for(entry.id), tasks_tx),
        .stored_java_path = java.string(),
        .optional_set_choices = {},
        .account = account,
        .client = client,
        .endpoints = endpoints,
        .catalogs = {CatalogSnapshot{.url = *utils::Url::parse(catalog_url()),
                                     .manifest = instance::InstanceManifest{{entry}}}},
        .events = events_tx,
        .task_sender = tasks_tx,
        .launch = launch,
        .force = force,
        .platform = &utils::platform::TargetPlatform::host(),
        .java_options = {
            .places = {.registry = nullptr, .homes = {}, .install_roots = {}, .executable = "java"},
            .probe = {.path_variable = ""}}};
  }

  std::expected<InstallOutcome, utils::AnyError> install(bool launch = false, bool force = false) {
    // Clearing first makes messages, and with it last_stages() and provisioned(), speak of the
    // latest run only. The channel is drained after the job has returned, also when it failed, so
    // progress up to a failure can be checked.
    messages.clear();
    auto outcome = backend_install_instance(job(handle_for(entry.id), launch, force));
    while (auto message = tasks_rx.try_recv()) messages.push_back(std::move(*message));
    return outcome;
  }

  // The stages of the last published list, by label.
  std::map<std::string, TaskEntry> last_stages() const {
    std::map<std::string, TaskEntry> stages;
    for (const BackendTaskMessage& message : messages) {
      if (const auto* progress = std::get_if<TaskProgress>(&message.kind)) {
        // Each progress message carries a whole list of stages, so the earlier list is dropped,
        // not merged. A stage that vanished from the last list is therefore missing here too. Two
        // stages with one label would count as one.
        stages.clear();
        for (const TaskEntry& stage : *progress->stages) stages[*stage.label] = stage;
      }
    }
    return stages;
  }
  std::vector<JavaProvisioned> provisioned() const {
    std::vector<JavaProvisioned> out;
    for (const BackendTaskMessage& message : messages) {
      if (const auto* java = std::get_if<JavaProvisioned>(&message.kind)) out.push_back(*java);
    }
    return out;
  }
  // Every file below the data folder by its content's digest.
  std::map<std::string, fs::path> files_by_digest() const {
    // Files with equal content share a key and only one path is kept. That is enough for asking
    // whether some content arrived, not for counting files.
    std::map<std::string, fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(data_dir())) {
      if (entry.is_regular_file())
        found[test::sha1_hex(test::read_file(entry.path()))] = entry.path();
    }
    return found;
  }
  fs::path game() const { return data_dir() / "instances" / "pack" / "minecraft"; }

  // Members are initialized in the order they are declared, and endpoints takes its address from
  // backend.server, so backend must stay above it. temp_root() can be used here because the base
  // class is already constructed.
  FakeBackend backend{temp_root() / "scratch"};
  utils::http::Client client = *utils::http::Client::build();
  utils::Endpoints endpoints =
      utils::Endpoints::all_at(*utils::Url::parse(backend.server.base_url()));
  instance::InstanceMetadata metadata;
  // The exact bytes last published, kept so that tests can compare them with the meta.json on
  // disk.
  std::string meta;
  std::string iris;
  instance::InstanceManifestEntry entry;
  // What the job takes for the locally known instances. While it is empty, the job treats the
  // instance as new, even if an earlier run left its folder on disk.
  std::vector<instance::LocalInstance> descriptors;
  std::vector<std::string> reserved;
  std::optional<JobAccount> account;
  fs::path java;
  bridge::EventSender events_tx;
  bridge::EventReceiver events_rx;
  TaskMessageSender tasks_tx;
  utils::runtime::Receiver<BackendTaskMessage> tasks_rx;
  std::vector<BackendTaskMessage> messages;
};

TEST_F(InstallTaskTest, ACatalogInstanceInstallsIntoAnEmptyDataFolderAndResyncsQuietly) {
  auto outcome = install();
  ASSERT_TRUE(outcome) << utils::error_report(outcome.error());

  // The descriptor the run loop stores, and the Java that will run it.
  EXPECT_EQ(outcome->descriptor.handle.value, handle_for("pack"));
  EXPECT_EQ(outcome->descriptor.folder_name, "pack");
  ASSERT_TRUE(outcome->descriptor.source);
  EXPECT_EQ(outcome->descriptor.source->manifest_url.href(), catalog_url());
  EXPECT_EQ(outcome->descriptor.source->id_in_manifest, "pack");
  EXPECT_EQ(outcome->descriptor.last_synced_sha1, entry.sha1);
  EXPECT_EQ(outcome->descriptor.state, instance::LocalInstanceState::Installed);
  EXPECT_EQ(outcome->java.path, java);
  EXPECT_EQ(outcome->java.version, "1.8.0_392");
  ASSERT_EQ(provisioned().size(), 1u);
  EXPECT_EQ(provisioned()[0].handle, handle_for("pack"));
  EXPECT_EQ(provisioned()[0].java_path, java.string());

  // meta.json is the published document; every fetched file lies in place with its digest.
  EXPECT_EQ(test::read_file(data_dir() / "instances" / "pack" / "meta.json"), meta);
  const auto on_disk = files_by_digest();
  std::size_t fetched = 0;
  for (const auto& [path, bytes] : backend.bodies) {
    // A path may go unrequested, for example a native library for another platform, and is then
    // skipped. A path that was requested must have been fetched exactly once and be found by its
    // digest somewhere below the data folder.
    const std::size_t requests = backend.server.request_count(path);
    EXPECT_LE(requests, 1u) << path;
    if (requests == 0) continue;
    ++fetched;
    EXPECT_TRUE(on_disk.contains(test::sha1_hex(bytes))) << path;
  }
  // Guards the loop above, which would also pass if hardly anything had been requested.
  EXPECT_GT(fetched, 40u);
  EXPECT_EQ(test::read_file(data_dir() / "versions" / "1.16.5" / "1.16.5.jar"), "the game client");
  EXPECT_EQ(test::read_file(game() / "mods" / "iris.jar"), iris);
  std::error_code names_error;  // the library's count is always 1 on Windows
  // Two names for one file mean that the jar in the mods folder is a hard link to a file kept
  // elsewhere, not a second copy.
  EXPECT_EQ(utils::platform::number_of_hard_links(game() / "mods" / "iris.jar", names_error), 2u)
      << names_error.message();
  EXPECT_EQ(nlohmann::json::parse(test::read_file(game() / "options.json")),
            nlohmann::json({{"volume", 0.5}}));
  EXPECT_TRUE(fs::is_regular_file(game() / "resourcepacks" / "pack" / ".download_complete"));
  const fs::path natives = data_dir() / "natives" / "1.16.5";
  EXPECT_TRUE(fs::is_regular_file(natives / ".extracted"));
  EXPECT_FALSE(fs::exists(natives / "META-INF"));
  // The marker file counts as one entry, so more than two means that at least two others were
  // extracted.
  EXPECT_GT(std::distance(fs::directory_iterator(natives), fs::directory_iterator()), 2);

  // The stages as the interface last saw them.
  const auto stages = last_stages();
  struct Stage {
    std::string label;
    TaskKind kind;
    TaskUnit unit;
  };
  for (const Stage& want : std::vector<Stage>{
           {"Downloading metadata", TaskKind::DownloadingMetadata, TaskUnit::Items},
           {"Checking install files", TaskKind::CheckingFiles, TaskUnit::Items},
           {"Downloading install files", TaskKind::DownloadingFiles, TaskUnit::Bytes},
           {"Java is already installed", TaskKind::CheckingJava, TaskUnit::Bytes},
           {"Extracting native libraries", TaskKind::ExtractingNatives, TaskUnit::Items}}) {
    SCOPED_TRACE(want.label);
    ASSERT_TRUE(stages.contains(want.label));
    EXPECT_EQ(stages.at(want.label).kind, want.kind);
    EXPECT_EQ(stages.at(want.label).unit, want.unit);
    EXPECT_TRUE(stages.at(want.label).done);
  }
  // With the five labels checked above, this rules out any further stage, such as a sign-in, for a
  // job without an account.
  EXPECT_EQ(stages.size(), 5u);
  EXPECT_EQ(stages.at("Downloading metadata").total, 1u);

  // A second sync asks the backend nothing and downloads nothing.
  descriptors = {outcome->descriptor};
  const std::size_t requests = backend.server.requests().size();
  {
    test::LogCapture logs;
    auto again = install();
    ASSERT_TRUE(again) << utils::error_report(again.error());
    EXPECT_EQ(backend.server.requests().size(), requests);
    EXPECT_FALSE(last_stages().contains("Downloading install files"));
    EXPECT_FALSE(last_stages().contains("Extracting native libraries"));
    EXPECT_TRUE(
        logs.contains(utils::log::Level::Debug, "launcher_backend::install",
                      "Skipping natives extraction for " + natives.string() + ": up to date"));
  }

  // An edited marker, then a forced sync, rebuild the natives.
  test::write_file(natives / ".extracted", "edited");
  // This run is not forced, so the extraction can only come from the edited marker. The forced run
  // is separate, to show that force alone also leads to one.
  ASSERT_TRUE(install());
  EXPECT_TRUE(last_stages().contains("Extracting native libraries"));
  ASSERT_TRUE(install(/*launch=*/false, /*force=*/true));
  EXPECT_TRUE(last_stages().contains("Extracting native libraries"));
  // The channel has not been read before in this test, so this covers all the runs above: none of
  // them sent an event to the interface.
  EXPECT_FALSE(events_rx.try_recv().has_value());
}

// A catalog entry whose path names no file, or names a folder, never costs the game folder what
// it holds: a path that names no file is left out with a warning and the install goes on; a
// folder where a jar would go fails the install and stays as it was.
TEST_F(InstallTaskTest, EntriesThatNameAFolderLeaveTheGameFolderAsItWas) {
  auto first = install();
  ASSERT_TRUE(first) << utils::error_report(first.error());
  descriptors = {first->descriptor};
  // Gives the game folder things that no catalog entry put there: a world inside "saves", a file
  // inside "mods" and one at the top. They must be written before the snapshot below. "saves" also
  // has to exist as a folder for the failing cases that name it.
  test::write_file(game() / "saves" / "world" / "level.dat", "a world");
  test::write_file(game() / "mods" / "notes.txt", "my notes");
  test::write_file(game() / "options.txt", "my options");
  // The folder's own files, without the content folder's completion marker: a run that fails
  // before the markers are written leaves that one out.
  auto game_files = [this] {
    std::map<std::string, std::string> files = test::folder_tree(game());
    files.erase("resourcepacks/pack/.download_complete");
    return files;
  };
  const std::map<std::string, std::string> seeded = game_files();

  const std::string jar = backend.zip(
      "hostile",
      {{.name = "fabric.mod.json", .data = R"({"schemaVersion":1,"id":"hostile","version":"1"})"}});
  const instance::Object object{.path = "",
                                .sha1 = test::sha1_hex(jar),
                                .size = jar.size(),
                                .url = backend.serve("hostile.jar", jar)};
  enum class As { Mod, OptionalMod, FileRule };
  struct Case {
    std::string path;
    As as;
    bool installs;  // else it fails, a folder standing where the jar would go
  };
  // The first five paths end in no file name: "", "/" and "." lead to the game folder and "mods/."
  // to the mods folder. The others name a folder that exists by now, with or without a trailing
  // slash. Both groups are tried as plain and optional mods, and "saves" also as a file rule.
  const std::vector<Case> cases{
      {"", As::Mod, true},
      {"/", As::Mod, true},
      {".", As::Mod, true},
      {"mods/.", As::Mod, true},
      {"mods/.", As::OptionalMod, true},
      {"mods", As::Mod, false},
      {"mods/", As::Mod, false},
      {"saves", As::Mod, false},
      {"saves", As::OptionalMod, false},
      {"saves", As::FileRule, false},
  };
  const instance::InstanceMetadata original = metadata;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << '"' << c.path << "\" as " << static_cast<int>(c.as));
    // An id of its own each time, so that no case finds its entry in the previous install.
    const std::string id = "hostile-" + std::to_string(&c - cases.data());
    // Starts again from the untouched metadata, otherwise the entries of earlier cases would pile
    // up and one of them could decide the outcome.
    metadata = original;
    instance::Object at = object;
    at.path = c.path;
    if (c.as == As::FileRule) {
      instance::ContentRule rule;
      rule.path = c.path;
      rule.kind = instance::FileRule{.object = at, .overwrite = true};
      metadata.content_rules.push_back(std::move(rule));
    } else {
      metadata.mod_entries.push_back({.mod_id = id, .object = at, .os = {}});
      // Joining the set that is on by default makes the entry wanted without any stored choice.
      if (c.as == As::OptionalMod) metadata.mod_sync.optional_sets[0].mod_ids.push_back(id);
    }
    publish();
    test::LogCapture logs;
    auto outcome = install();
    if (c.installs) {
      ASSERT_TRUE(outcome) << utils::error_report(outcome.error());
      EXPECT_TRUE(logs.contains(utils::log::Level::Warn, "instance::mod_sync",
                                "Ignoring mod entry \"" + id + "\" at path"));
    } else {
      ASSERT_FALSE(outcome);
    }
    // Holds for both outcomes: files and contents are the same whether the entry was ignored or
    // the install failed.
    EXPECT_EQ(game_files(), seeded);
  }
}

// A mods folder that is a link to a folder is synced through that link, as it was listed; a
// "Removed mod" notice is shown only once its jar is gone.
TEST_F(InstallTaskTest, ALinkedModsFolderIsSyncedThroughAndNoticesFollowTheirChange) {
  auto first = install();
  ASSERT_TRUE(first) << utils::error_report(first.error());
  descriptors = {first->descriptor};
  const std::string own = backend.zip(
      "own",
      {{.name = "fabric.mod.json", .data = R"({"schemaVersion":1,"id":"own","version":"1"})"}});
  const fs::path shared = temp_root() / "shared-mods";
  // Moves the mods out of the game folder and leaves a link in their place, so own.jar can be
  // reached by two paths. Mirror mode then has a jar to remove that the catalog doesn't list.
  fs::rename(game() / "mods", shared);
  fs::create_directory_symlink(shared, game() / "mods");
  test::write_file(shared / "own.jar", own);
  metadata.mod_sync.mode = instance::ModSyncMode::Mirror;
  publish();
  auto notices = [this] {
    std::vector<std::string> texts;
    // Reading empties the channel, so the second call below sees only what the second run sent.
    while (auto event = events_rx.try_recv()) {
      if (const auto* notify = std::get_if<bridge::Notify>(&*event)) texts.push_back(notify->text);
    }
    return texts;
  };
  // The notice names the jar by its path through the link, not by the folder the link leads to.
  const std::string removed = "Removed mod own (" + (game() / "mods" / "own.jar").string() + ")";

  auto synced = install();
  ASSERT_TRUE(synced) << utils::error_report(synced.error());
  EXPECT_FALSE(fs::exists(shared / "own.jar"));
  EXPECT_EQ(test::read_file(shared / "iris.jar"), iris);
  EXPECT_TRUE(fs::is_symlink(game() / "mods"));
  EXPECT_EQ(notices(), std::vector<std::string>{removed});

  // A game folder that is a link is not passed through: the removal is refused, so nothing is
  // removed and nothing is announced.
  descriptors = {synced->descriptor};
  test::write_file(shared / "own.jar", own);
  // Removes only the link; the jars stay in the shared folder, which is then moved back. After
  // this the mods folder is a real one again, and the only link on the way to own.jar is the game
  // folder itself.
  fs::remove(game() / "mods");
  fs::rename(shared, game() / "mods");
  const fs::path moved = temp_root() / "moved-game";
  fs::rename(game(), moved);
  fs::create_directory_symlink(moved, game());
  auto refused = install();
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("refusing to change"));
  EXPECT_TRUE(fs::exists(moved / "mods" / "own.jar"));
  EXPECT_THAT(notices(), IsEmpty());
}

TEST_F(InstallTaskTest, JavaIsReportedBeforeMetaJsonIsWritten) {
  // A folder where meta.json goes: the metadata is fetched, the steps run, the Java is
  // reported, and only the final write fails.
  fs::create_directories(data_dir() / "instances" / "pack" / "meta.json");
  auto outcome = install();
  ASSERT_FALSE(outcome);
  EXPECT_THAT(outcome.error().message(), HasSubstr("failed to write instance metadata JSON file"));
  EXPECT_EQ(provisioned().size(), 1u);
}

TEST_F(InstallTaskTest, RefusalsComeWithTheirTexts) {
  struct Case {
    std::string name;
    // Runs after publish(), so it can replace the catalog entry, the descriptors or a served file
    // for its case.
    std::function<void()> prepare;
    std::string handle_suffix;
    std::string message;
    bool folder_made = false;
  };
  const std::string catalog = backend.server.url("/catalog/");
  const std::vector<Case> cases{
      {"a newer format", [&] { publish(3); }, "pack",
       "Update the launcher to install this instance"},
      {"an id that is no folder name", [&] { publish(1, "Mod Pack"); }, "Mod%20Pack",
       "invalid instance id 'Mod Pack' in catalog " + catalog +
           ": instance id must start with a lowercase letter and contain only lowercase letters, "
           "digits, hyphens, and underscores"},
      {"an unknown handle", [] {}, "other",
       "instance remote:" + backend.server.url("/catalog") +
           "#other was not found in local "
           "storage or fetched catalogs"},
      {"a local-only instance synced",
       [&] { descriptors = {{.handle = {handle_for("pack")}, .folder_name = "pack"}}; }, "pack",
       "local-only instance cannot be updated from a backend"},
      {"a backend that is gone",
       [&] {
         descriptors = {{.handle = {handle_for("pack")},
                         .folder_name = "pack",
                         .source = instance::RemoteSource{
                             .manifest_url = *utils::Url::parse("https://gone.example/catalog/"),
                             .id_in_manifest = "pack"}}};
       },
       "pack", "backend has not been fetched"},
      {"an entry no longer published",
       [&] {
         descriptors = {
             {.handle = {handle_for("pack")},
              .folder_name = "pack",
              .source = instance::RemoteSource{.manifest_url = *utils::Url::parse(catalog),
                                               .id_in_manifest = "old"}}};
       },
       "pack", "instance is no longer published by its backend"},
      {"a file step that fails beside a good Java step",
       [&] {
         // Overrides the client jar for the rest of the test, because publish() only serves the
         // metadata again. That is why this case has to come last. The text is left empty, which
         // matches any error, and the 404 is checked separately below.
         backend.server.serve("/files/client.jar", {.status = 404});
         test::write_file(data_dir() / "instances" / "pack" / "meta.json", "previous");
       },
       "pack", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh data folder for each case, so that the check for the instance folder says something
    // about this run alone.
    fs::remove_all(data_dir());
    make_data_dir();
    descriptors.clear();
    publish();
    c.prepare();
    messages.clear();
    // Calls the job directly because install() always asks for the handle of the published entry,
    // while some cases need another.
    auto outcome = backend_install_instance(job(handle_for(c.handle_suffix)));
    while (auto message = tasks_rx.try_recv()) messages.push_back(std::move(*message));
    ASSERT_FALSE(outcome);
    EXPECT_THAT(outcome.error().message(), HasSubstr(c.message));
    EXPECT_THAT(provisioned(), IsEmpty());
    // The early refusals must not leave an instance folder behind. In the last case the folder
    // comes from prepare, which put a meta.json there; its text must survive the failed run.
    EXPECT_EQ(fs::exists(data_dir() / "instances" / "pack"), c.folder_made);
    if (c.folder_made) {
      EXPECT_THAT(outcome.error().message(), HasSubstr("404"));
      EXPECT_EQ(test::read_file(data_dir() / "instances" / "pack" / "meta.json"), "previous");
      // The Java stage has finished, yet no JavaProvisioned message was sent: Java is reported
      // only when the file step beside it succeeds as well.
      EXPECT_TRUE(last_stages().contains("Java is already installed"));
      EXPECT_TRUE(last_stages().at("Java is already installed").done);
    } else {
      EXPECT_TRUE(last_stages().empty());
    }
  }
}

// A link planted where a config file goes is refused as by the other writers of the install:
// the file it leads to, outside the data folder, stays as it was.
TEST_F(InstallTaskTest, ALinkAtAConfigPathIsRefused) {
  ASSERT_TRUE(install());
  const fs::path outside = temp_root() / "outside" / "options.json";
  // The value differs from the 0.5 the rule sets, so a write through the link would show in the
  // file.
  test::write_file(outside, "{\"volume\": 1}");
  fs::remove(game() / "options.json");
  fs::create_symlink(outside, game() / "options.json");
  auto outcome = install(/*launch=*/false, /*force=*/true);
  ASSERT_FALSE(outcome);
  EXPECT_THAT(outcome.error().message(),
              HasSubstr("refusing to change " + (game() / "options.json").string() +
                        ": it is outside the instance's game folder and optional mod store, or "
                        "reached through a link"));
  EXPECT_EQ(test::read_file(outside), "{\"volume\": 1}");
  EXPECT_TRUE(fs::is_symlink(game() / "options.json"));
}

TEST_F(InstallTaskTest, NewFoldersAvoidTakenAndReservedNames) {
  // "pack" and "pack-2" belong to other instances and "pack-3" is reserved, so the first free name
  // is "pack-4". None of these folders exists on disk; the names are taken from the two lists
  // alone.
  descriptors = {{.handle = {"local:a"}, .folder_name = "pack"},
                 {.handle = {"local:b"}, .folder_name = "pack-2"}};
  reserved = {"pack-3"};
  auto outcome = install();
  ASSERT_TRUE(outcome) << utils::error_report(outcome.error());
  EXPECT_EQ(outcome->descriptor.folder_name, "pack-4");
  EXPECT_TRUE(fs::is_regular_file(data_dir() / "instances" / "pack-4" / "meta.json"));
}

TEST_F(InstallTaskTest, ALaunchOfAnInstanceWithoutADescriptorSyncsThenFails) {
  ASSERT_TRUE(install());
  // With the file gone, finding it again below proves that the launch run wrote it before failing.
  // descriptors is left empty on purpose, since the first run's result is what a launch would
  // need.
  fs::remove(data_dir() / "instances" / "pack" / "meta.json");
  auto outcome = install(/*launch=*/true);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "attempting to run an instance that is not installed");
  EXPECT_EQ(test::read_file(data_dir() / "instances" / "pack" / "meta.json"), meta);
  EXPECT_EQ(provisioned().size(), 1u);
}

TEST_F(InstallTaskTest, HandlesAndOptionalSets) {
  // Both trailing slashes are dropped. The characters ".", "_", "~" and "-" stay as they are,
  // while "é" is encoded by its two UTF-8 bytes, giving %C3%A9.
  EXPECT_EQ(remote_instance_handle("https://h.example/c//", "a.b_c~d-é"),
            "remote:https://h.example/c#a.b_c~d-%C3%A9");
  EXPECT_EQ(remote_instance_handle("https://h.example/c", "Mod Pack"),
            "remote:https://h.example/c#Mod%20Pack");
  const std::vector<instance::OptionalModSet> sets = {
      {"a", instance::LocalizedString{"A"}, true, {}},
      {"b", instance::LocalizedString{"B"}, false, {}}};
  EXPECT_EQ(resolve_optional_sets(sets, {}),
            (std::unordered_map<std::string, bool>{{"a", true}, {"b", false}}));
  // A stored choice wins over the set's default, so "a" turns false; "b" has no choice and keeps
  // its default; "gone" names no existing set and is left out of the result.
  EXPECT_EQ(resolve_optional_sets(sets, {{"a", false}, {"gone", true}}),
            (std::unordered_map<std::string, bool>{{"a", false}, {"b", false}}));
}

// The install command of an instance with an auth backend signs in first.
TEST_F(InstallTaskTest, ARefreshedAccountIsReportedBeforeTheMetadataStage) {
  auth::test_fakes::FakeMicrosoftServices services;
  // The first profile request is answered with 401, so the stored token counts as expired and has
  // to be refreshed; the second request gets the profile. The endpoints set below send the sign-in
  // to these services, while the instance's files still come from backend.
  services.script("GET", auth::test_fakes::kProfilePath,
                  {auth::test_fakes::json_answer("{}", 401), auth::test_fakes::profile_answer()});
  endpoints = services.endpoints();
  account =
      JobAccount{.data = {.access_token = "mc-stored",
                          .refresh_token = "ms-refresh-0",
                          .user_info = {.uuid = *utils::Uuid::parse(auth::test_fakes::kPlayerId),
                                        .username = "Notch"}},
                 .provider = instance::MicrosoftProviderConfig{}};
  auto outcome = install();
  ASSERT_TRUE(outcome) << utils::error_report(outcome.error());

  // refreshed_at keeps the last refresh and metadata_at the first list that shows the metadata
  // stage, so the comparison below means that every refresh came before that stage appeared.
  std::optional<std::size_t> refreshed_at, metadata_at;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (const auto* refreshed = std::get_if<AccountRefreshed>(&messages[i].kind)) {
      refreshed_at = i;
      EXPECT_EQ(refreshed->account.access_token, "mc-access-1");
      EXPECT_EQ(refreshed->provider,
                instance::AuthProviderConfig(instance::MicrosoftProviderConfig{}));
    }
    const auto* progress = std::get_if<TaskProgress>(&messages[i].kind);
    if (progress && !metadata_at) {
      for (const TaskEntry& stage : *progress->stages) {
        if (*stage.label == "Downloading metadata") metadata_at = i;
      }
    }
  }
  ASSERT_TRUE(refreshed_at && metadata_at);
  EXPECT_LT(*refreshed_at, *metadata_at);
  const auto stages = last_stages();
  ASSERT_TRUE(stages.contains("Signing in"));
  EXPECT_EQ(stages.at("Signing in").kind, TaskKind::SigningIn);
  EXPECT_TRUE(stages.at("Signing in").done);
}

}  // namespace
}  // namespace tarvin::backend
