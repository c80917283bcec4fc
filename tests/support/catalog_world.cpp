#include "support/catalog_world.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "support/archives.hpp"
#include "support/digest.hpp"
#include "support/fabric_meta.hpp"
#include "support/fake_forge_installer.hpp"
#include "support/fake_game.hpp"
#include "support/temp_dir.hpp"
#include "utils/java/install.hpp"
#include "utils/json/json.hpp"
#include "utils/process/process.hpp"

namespace tarvin::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

fs::path upstream(std::string_view relative) {
  return fs::path(TARVIN_FIXTURES_DIR) / "upstream" / relative;
}

// "g.r.p:name:version[:classifier]" as its maven path.
std::string maven_path(std::string_view coordinates) {
  // Needs at least group, name and version; at() throws when one is missing.
  // "net.fabricmc:intermediary:1.20.1" gives
  // "net/fabricmc/intermediary/1.20.1/intermediary-1.20.1.jar".
  std::vector<std::string> parts;
  std::string part;
  for (const char c : coordinates) {
    if (c == ':') {
      parts.push_back(std::exchange(part, {}));
    } else {
      part += c;
    }
  }
  // The last part has no colon after it, so the loop leaves it in `part`.
  parts.push_back(part);
  std::string group = parts.at(0);
  // Only the group's dots become folders; the dots of the version stay.
  for (char& c : group) {
    if (c == '.') c = '/';
  }
  std::string file = parts.at(1) + "-" + parts.at(2);
  if (parts.size() > 3) file += "-" + parts[3];
  return group + "/" + parts.at(1) + "/" + parts.at(2) + "/" + file + ".jar";
}

// A served path as it stands in a URL: bytes other than letters, digits and "/._-" as %XX.
std::string percent_encoded_path(std::string_view path) {
  std::string encoded;
  for (const char c : path) {
    // isalnum is undefined for negative values, which a plain char can hold for bytes above 127. A
    // space comes out as %20.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '/' || c == '.' || c == '_' || c == '-') {
      encoded += c;
    } else {
      encoded += fmt::format("%{:02X}", byte);
    }
  }
  return encoded;
}

bool run_tool(const fs::path& program, std::vector<std::string> args) {
  auto finished = utils::process::run({.program = program, .args = std::move(args)});
  // True needs both: the program could be run, and it ended with a success status.
  return finished && finished->status.success();
}

// Inside single quotes a shell treats nothing as special, so a quote in the text has to close the
// string, add an escaped quote and open it again: it's becomes 'it'\''s'.
std::string single_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The Fabric launcher class: it hands over to the fake game as the real one would to the game.
constexpr std::string_view kKnotClient = R"(package net.fabricmc.loader.impl.launch.knot;

public final class KnotClient {
  public static void main(String[] args) throws Exception {
    System.out.println("loader:fabric");
    Class.forName("net.minecraft.client.main.Main").getMethod("main", String[].class)
        .invoke(null, (Object) args);
  }
}
)";

// The Fabric loader's stand-in jar, which holds its launcher class; built once per process.
std::optional<fs::path> fabric_loader_jar() {
  static std::mutex mutex;
  // The outer optional says whether a build was tried, the inner one whether it gave a jar. A
  // failed build is therefore remembered and not tried again.
  static std::optional<std::optional<fs::path>> built;
  static TempDir* root = new TempDir();  // lives as long as the process
  // Held during the whole build, so a second caller waits for the finished jar instead of
  // compiling into the same folder.
  std::lock_guard lock(mutex);
  if (built) return *built;
  // Marks the build as tried before the first early return; until the jar is made, the inner value
  // stays empty.
  built.emplace();
  auto javac = find_jdk_tool("javac");
  auto jar_tool = find_jdk_tool("jar");
  if (!javac || !jar_tool) return std::nullopt;
  const fs::path source = root->path() / "src" / "KnotClient.java";
  const fs::path classes = root->path() / "classes";
  const fs::path jar = root->path() / "loader.jar";
  write_file(source, kKnotClient);
  fs::create_directories(classes);
  if (run_tool(*javac, {"-d", classes.string(), source.string()}) &&
      run_tool(*jar_tool, {"--create", "--file", jar.string(), "-C", classes.string(), "."})) {
    *built = jar;
  }
  return *built;
}

}  // namespace

// State shared between the world and its held request handlers through a shared_ptr, so a waiting
// handler keeps the mutex and the condition variable alive. `released` and `paths` are read and
// written under the mutex.
struct CatalogWorld::Holds {
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  std::set<std::string> paths;
};

// One catalog instance. `entry` is its line in the catalog and carries the SHA-1 of `meta_bytes`,
// the exact text served for `metadata`; publish() keeps these in step. `files` lists the served
// paths the instance uses, its metadata first.
struct CatalogWorld::Instance {
  std::string id;
  json entry;
  json metadata;
  std::string meta_bytes;
  std::vector<std::string> files;
};

// A folder passed in stays the caller's; without one the world makes and owns a temporary folder.
CatalogWorld::CatalogWorld(std::optional<fs::path> scratch) : holds_(std::make_shared<Holds>()) {
  if (scratch) {
    scratch_ = *scratch;
  } else {
    own_scratch_ = std::make_unique<TempDir>();
    scratch_ = own_scratch_->path();
  }
}

CatalogWorld::~CatalogWorld() { stop(); }

void CatalogWorld::stop() {
  // The server waits for its workers, and a held answer keeps one.
  release();
  server_.stop();
}

std::string CatalogWorld::maven_file(std::string_view coordinates) {
  return "/maven/" + maven_path(coordinates);
}

std::string CatalogWorld::handle(std::string_view id) const {
  // The catalog URL has no trailing "/" and the ids are plain: nothing to escape.
  return "remote:" + catalog_url() + "#" + std::string(id);
}

fs::path CatalogWorld::machine_java_home() const {
  // Two levels up from the program: home/bin/java gives home. Meaningful only after start() has
  // set machine_java_.
  return machine_java_.parent_path().parent_path();
}

std::string CatalogWorld::serve_file(const std::string& path, std::string bytes) {
  // The server gets a copy here, because the next line moves the bytes into served_.
  server_.serve(path, {.body = bytes});
  served_[path] = std::move(bytes);
  return server_.url(path);
}

json CatalogWorld::download(const std::string& path, std::string bytes) {
  // Hash and size are taken before the bytes are moved away below. The path also joins
  // shared_files_, from which start() builds the instances' file lists.
  json record = {{"sha1", sha1_hex(bytes)}, {"size", bytes.size()}};
  record["url"] = serve_file(path, std::move(bytes));
  shared_files_.push_back(path);
  return record;
}

CatalogWorld::Instance& CatalogWorld::find(std::string_view id) {
  for (auto& instance : instances_) {
    if (instance->id == id) return *instance;
  }
  throw std::out_of_range("no such world instance: " + std::string(id));
}
const CatalogWorld::Instance& CatalogWorld::find(std::string_view id) const {
  // The cast is sound because the non-const overload changes nothing; it only finds the instance
  // or throws.
  return const_cast<CatalogWorld*>(this)->find(id);
}

const std::vector<std::string>& CatalogWorld::instance_files(std::string_view id) const {
  return find(id).files;
}
std::string CatalogWorld::meta_path(std::string_view id) const {
  return "/instances/" + std::string(id) + "/meta.json";
}
const json& CatalogWorld::entry(std::string_view id) const { return find(id).entry; }
const json& CatalogWorld::metadata(std::string_view id) const { return find(id).metadata; }

// Leaves served_ untouched, so restore() can bring the good answer back afterwards.
void CatalogWorld::fail(std::string_view path, int status) {
  server_.serve(std::string(path), {.status = status});
}
void CatalogWorld::close_after(std::string_view path, std::size_t bytes) {
  server_.serve(std::string(path), {.body = served_.at(std::string(path)), .cut_after = bytes});
}
void CatalogWorld::delay(std::string_view path, std::chrono::milliseconds wait) {
  server_.serve(std::string(path), {.body = served_.at(std::string(path)), .delay = wait});
}
// Requests for the path wait until release(). The handler owns copies of the body and of the
// shared state and does not touch the world object itself.
void CatalogWorld::hold(std::string_view path, std::function<void(const std::string&)> arrived) {
  const std::string held(path);
  {
    std::lock_guard lock(holds_->mutex);
    // Clears the flag an earlier release() left set; without this a new hold would answer at once.
    holds_->released = false;
    holds_->paths.insert(held);
  }
  server_.route("GET", held,
                [holds = holds_, held, body = served_.at(held),
                 arrived = std::move(arrived)](const FakeHttpServer::Request&) {
                  // Called before the mutex is taken: release() locks the same mutex, so a
                  // callback leading to it would otherwise block for good.
                  if (arrived) arrived(held);
                  std::unique_lock lock(holds->mutex);
                  // The predicate covers spurious wake-ups, and also a request that comes to wait
                  // after release() has set the flag: it passes straight through.
                  holds->released_cv.wait(lock, [&] { return holds->released; });
                  return FakeHttpServer::Response{.body = body};
                });
}

void CatalogWorld::release() {
  std::set<std::string> paths;
  {
    std::lock_guard lock(holds_->mutex);
    holds_->released = true;
    // The set is taken and emptied under the lock, and the paths are restored once it is dropped,
    // so no server call is made with the mutex held.
    paths = std::exchange(holds_->paths, {});
  }
  holds_->released_cv.notify_all();
  for (const std::string& path : paths) restore(path);
}

void CatalogWorld::restore(std::string_view path) {
  server_.serve(std::string(path), {.body = served_.at(std::string(path))});
}

std::string CatalogWorld::outside_path(std::string_view url) {
  const std::size_t host_at = url.find("://") + 3;
  // Without a "/" after the host, find gives npos and min turns it into the end of the text, so
  // the path part is empty. Host h with path /a/b becomes /outside/h/a/b; keeping the host stops
  // equal paths on two hosts from meeting.
  const std::size_t path_at = std::min(url.find('/', host_at), url.size());
  return "/outside/" + std::string(url.substr(host_at, path_at - host_at)) +
         std::string(url.substr(path_at));
}

json CatalogWorld::moved_here(json value) const {
  if (value.is_string()) {
    const std::string text = value;
    const bool address = text.starts_with("http://") || text.starts_with("https://");
    // The added "/" ends the port number, so a base on port 80 does not match an address on port
    // 8080. Addresses already in this world stay as they are.
    if (address && !text.starts_with(server_.base_url() + "/"))
      return server_.url(outside_path(text));
    return value;
  }
  // A number or a boolean iterates as itself: only containers hold addresses.
  if (!value.is_structured()) return value;
  // Replaces the members of an array or object in place, at any depth; the keys of an object are
  // not changed.
  for (auto& member : value) member = moved_here(std::move(member));
  return value;
}

void CatalogWorld::publish(Instance& instance) {
  // Dumped once, so the served bytes and the hashed bytes are the same. The catalog holds a copy
  // of the entry, so serve_catalog() must follow before clients can see the new hash.
  instance.meta_bytes = instance.metadata.dump();
  serve_file(meta_path(instance.id), instance.meta_bytes);
  instance.entry["url"] = server_.url(meta_path(instance.id));
  instance.entry["sha1"] = sha1_hex(instance.meta_bytes);
}

void CatalogWorld::serve_catalog() {
  json entries = json::array();
  for (const auto& instance : instances_) entries.push_back(instance->entry);
  served_[std::string(kCatalogPath)] = json{{"instances", entries}}.dump();
  server_.serve(std::string(kCatalogPath),
                {.body = served_[std::string(kCatalogPath)], .content_type = "application/json"});
}

// Replaces the metadata and updates the URL and hash in the entry. Its other fields, such as the
// display name, and the instance's file list stay as they were.
void CatalogWorld::republish(std::string_view id, const json& metadata) {
  Instance& instance = find(id);
  instance.metadata = metadata;
  publish(instance);
  serve_catalog();
}

// Returns false when Java, the game jars, the loader jar or the archives cannot be had. The order
// matters: documents hold hashes and URLs of files, so files are served first, then metadata, then
// the catalog.
bool CatalogWorld::start() {
  auto java = find_test_java();
  auto jars = fake_game_jars();
  if (!java || !jars) return false;
  machine_java_ = *java;
  fs::create_directories(scratch_);

  auto loader_jar = fabric_loader_jar();
  if (!loader_jar) return false;

  // Every other stand-in archive in one run of the independent producer.
  json version = json::parse(read_file(upstream("mojang/versions/1.20.1.json")));
  const json installer =
      json::parse(read_file(upstream("fabric/loader-installer-json/0.19.3.json")));
  json fabric_libraries = json::array();
  for (const char* side : {"common", "client"}) {
    for (const json& library : installer["libraries"][side]) {
      fabric_libraries.push_back({{"name", library["name"]}});
    }
  }
  fabric_libraries.push_back({{"name", "net.fabricmc:intermediary:1.20.1"}});

  json archives = json::array();
  // The library's name is written into the jar, so jars for different names differ in content and
  // in SHA-1.
  auto stand_in_jar = [&](const std::string& file, const std::string& what) {
    archives.push_back(
        {{"file", file},
         {"entries",
          json::array({{{"name", "META-INF/MANIFEST.MF"}, {"data", "Manifest-Version: 1.0\n"}},
                       {{"name", "stand-in.txt"}, {"data", "stand-in for " + what}}})}});
  };
  // The position names the file, lib-0.jar for the first library. The loop that serves them reads
  // by the same position, so the list must keep its order until then.
  for (std::size_t i = 0; i < version["libraries"].size(); ++i) {
    stand_in_jar("lib-" + std::to_string(i) + ".jar", version["libraries"][i]["name"]);
  }
  for (std::size_t i = 0; i < fabric_libraries.size(); ++i) {
    stand_in_jar("fabric-" + std::to_string(i) + ".jar", fabric_libraries[i]["name"]);
  }
  for (const char* mod : {"sodium", "iris"}) {
    archives.push_back(
        {{"file", std::string(mod) + ".jar"},
         {"entries",
          json::array(
              {{{"name", "fabric.mod.json"},
                {"data", json{{"schemaVersion", 1}, {"id", mod}, {"version", "1.0"}}.dump()}}})}});
  }
  const std::string runtime_top(kRuntimeName);
  // The runtime's java is a shell script: it appends its arguments to a file beside itself, named
  // with ".runs" at the end, and then becomes the machine's real Java through exec, so the exit
  // status is Java's own.
  archives.push_back(
      {{"file", runtime_top + ".tar.gz"},
       {"format", "tar.gz"},
       {"entries",
        json::array({{{"name", runtime_top + "/"}, {"kind", "dir"}, {"mode", 0755}},
                     {{"name", runtime_top + "/bin/java"},
                      {"data", "#!/bin/sh\necho \"$*\" >> \"$0.runs\"\nexec " +
                                   single_quoted(machine_java_.string()) + " \"$@\"\n"},
                      {"mode", 0755}},
                     {{"name", runtime_top + "/release"}, {"data", "JAVA_VERSION=\"17\"\n"}}})}});
  const fs::path made = scratch_ / "archives";
  make_archives(archives, made);
  // A fatal assertion under make_archives returns only from the function it stands in, so start()
  // has to look for the result itself before reading from the folder.
  if (!fs::exists(made / (runtime_top + ".tar.gz"))) return false;

  // The version document with every download moved here.
  for (std::size_t i = 0; i < version["libraries"].size(); ++i) {
    json& library = version["libraries"][i];
    if (!library.contains("downloads") || !library["downloads"].contains("artifact")) continue;
    json& artifact = library["downloads"]["artifact"];
    // Copied out before the artifact is replaced: download() returns only hash, size and URL, so
    // the path is put back afterwards.
    const std::string path = artifact["path"];
    json moved =
        download("/libraries/" + path, read_file(made / ("lib-" + std::to_string(i) + ".jar")));
    moved["path"] = path;
    artifact = moved;
  }
  version["downloads"]["client"] = download("/files/client-1.20.1.jar", read_file(jars->game));
  // Nothing the launcher fetches: gone, so that no address outside the world is left.
  for (const char* other : {"client_mappings", "server", "server_mappings"}) {
    version["downloads"].erase(other);
  }
  version.erase("logging");

  json objects = json::object();
  for (const char* name : {"minecraft/lang/en_us.json", "icons/icon_16x16.png",
                           "minecraft/sounds/ambient/cave/cave1.ogg"}) {
    const std::string bytes = std::string("asset ") + name;
    // An asset is served under its own hash, below a folder named by the first two digits: a hash
    // starting "ab12" goes to /assets/ab/ab12 and so on.
    const std::string hash = sha1_hex(bytes);
    objects[name] = {{"hash", hash}, {"size", bytes.size()}};
    (void)download("/assets/" + hash.substr(0, 2) + "/" + hash, bytes);
  }
  const json index = download("/files/asset-index-5.json", json{{"objects", objects}}.dump());
  // Only the hash, size and URL change; the index keeps its other fields from the fixture.
  version["assetIndex"]["sha1"] = index["sha1"];
  version["assetIndex"]["size"] = index["size"];
  version["assetIndex"]["url"] = index["url"];

  json& agent = agent_;
  agent = {{"name", "moe.yushi:authlibinjector:1.2.8"},
           {"downloads",
            {{"artifact", download("/files/authlib-injector.jar", read_file(jars->agent))}}}};
  // Drops the first ten characters of kFakeAgentPath, so this number must follow any change to the
  // front of that path; substr throws if the path is shorter.
  agent["downloads"]["artifact"]["path"] = std::string(kFakeAgentPath).substr(10);

  utils::JavaPlatformNames runtime_platform = utils::host_java_platform();
  std::string runtime_kind = "tar.gz";
  // With a Windows Java set, the runtime is a zip with java.exe and carries the Windows platform
  // names, whatever the host is; otherwise the tar.gz made above is used.
  if (windows_java_) {
    runtime_platform = utils::host_java_platform(utils::platform::TargetPlatform::windows_x86_64());
    runtime_kind = "zip";
    make_archive(
        made / (runtime_top + ".zip"), runtime_kind,
        {{.name = runtime_top + "/bin/java.exe", .data_file = *windows_java_, .mode = 0755},
         {.name = runtime_top + "/release", .data = "JAVA_VERSION=\"17\"\n"}});
  }
  const std::string runtime_file = runtime_top + "." + runtime_kind;
  const json runtime = {
      {"name", runtime_file},
      {"version", "17"},
      {"os", runtime_platform.os},
      {"arch", runtime_platform.arch},
      {"archive_type", runtime_kind},
      {"url", serve_file("/runtimes/" + runtime_file, read_file(made / runtime_file))}};
  // The runtime record has no hash or size, so it goes through serve_file, which does not list the
  // path; it is added by hand.
  shared_files_.push_back("/runtimes/" + runtime_file);

  // Captures by reference, so it may be called only once the agent, runtime and version are
  // complete. The JSON it returns holds copies, and later changes to those do not reach it.
  auto base_metadata = [&](std::string_view id, std::string display_name) {
    return json{{"id", id},
                {"display_name", std::move(display_name)},
                {"auth_backend", nullptr},
                {"content_rules", json::array()},
                {"mod_entries", json::array()},
                {"mod_sync", {{"mode", "delta"}}},
                {"resource_sync", "on_update"},
                {"resources_url_base", server_.url("/assets/")},
                {"extra_forge_libs", json::array()},
                {"authlib_injector", agent},
                {"java_runtimes", json::array({runtime})},
                {"default_xmx", nullptr},
                {"versions", json::array({version})},
                {"overrides_applied", true}};
  };
  // Has no URL or SHA-1 yet; publish() adds both once the metadata text is fixed.
  auto base_entry = [&](std::string_view id, std::string display_name) {
    return json{{"id", id},
                {"format", 1},
                {"display_name", std::move(display_name)},
                {"auth_backend", nullptr},
                {"required_java_version", "17"},
                {"minecraft_version", "1.20.1"}};
  };
  // A snapshot of what both instances use: libraries, client, assets, agent and runtime. The list
  // is then cleared to collect the Fabric pack's own files, and set back to this copy afterwards.
  const std::vector<std::string> shared = shared_files_;

  auto vanilla = std::make_unique<Instance>();
  vanilla->id = kVanillaId;
  vanilla->metadata = base_metadata(kVanillaId, "Vanilla 1.20.1");
  vanilla->entry = base_entry(kVanillaId, "Vanilla 1.20.1");
  vanilla->files = shared;

  // The Fabric pack: the profile's libraries in maven form, its mods and a config rule.
  auto fabric = std::make_unique<Instance>();
  fabric->id = kFabricId;
  shared_files_.clear();
  json profile_libraries = json::array();
  auto maven = [&](const std::string& name, std::string bytes) {
    const std::string path = maven_path(name);
    const json served = download("/maven/" + path, std::move(bytes));
    // The URL is the repository's root, not the file's address; together with the maven path of
    // the name it leads to the file just served.
    profile_libraries.push_back({{"name", name},
                                 {"url", server_.url("/maven/")},
                                 {"sha1", served["sha1"]},
                                 {"size", served["size"]}});
  };
  for (std::size_t i = 0; i < fabric_libraries.size(); ++i) {
    maven(fabric_libraries[i]["name"], read_file(made / ("fabric-" + std::to_string(i) + ".jar")));
  }
  maven("net.fabricmc:fabric-loader:0.19.3", read_file(*loader_jar));
  const json profile = {
      {"id", "fabric-loader-0.19.3-1.20.1"},
      {"inheritsFrom", "1.20.1"},
      {"releaseTime", "2026-08-20T10:00:00+0000"},
      {"time", "2026-08-20T10:00:00+0000"},
      {"type", "release"},
      {"mainClass", installer["mainClass"]["client"]},
      {"arguments",
       {{"game", json::array()}, {"jvm", {"-DFabricMcEmu= net.minecraft.client.main.Main "}}}},
      {"libraries", profile_libraries}};
  json mods = json::array();
  for (const char* mod : {"sodium", "iris"}) {
    json object = download(std::string("/mods/") + mod + ".jar",
                           read_file(made / (std::string(mod) + ".jar")));
    // Where the file belongs in the instance, separate from the URL it is fetched from.
    object["path"] = std::string("mods/") + mod + ".jar";
    mods.push_back({{"mod_id", mod}, {"object", object}});
  }
  // One value used in both the metadata and the catalog entry, so the two agree. Only iris is in
  // the set, which is off by default; sodium belongs to no set.
  const json optional_sets = json::array({{{"id", "shaders"},
                                           {"display_name", "Shaders"},
                                           {"enabled_by_default", false},
                                           {"mod_ids", {"iris"}}}});
  fabric->metadata = base_metadata(kFabricId, "Fabric Pack");
  // Added after the base version, which its inheritsFrom names.
  fabric->metadata["versions"].push_back(profile);
  fabric->metadata["mod_entries"] = mods;
  fabric->metadata["mod_sync"]["optional_sets"] = optional_sets;
  fabric->metadata["content_rules"] =
      json::array({{{"path", "options.json"},
                    {"type", "config_options"},
                    {"config_type", "json"},
                    {"options", {{{"key", "quality"}, {"value", "high"}}}}}});
  fabric->entry = base_entry(kFabricId, "Fabric Pack");
  fabric->entry["loader"] = "fabric 0.19.3";
  fabric->entry["optional_sets"] = optional_sets;
  fabric->files = shared;
  fabric->files.insert(fabric->files.end(), shared_files_.begin(), shared_files_.end());
  shared_files_ = shared;

  for (Instance* instance : {vanilla.get(), fabric.get()}) {
    // Fills in the entry's URL and hash, so it has to come before serve_catalog() below.
    publish(*instance);
    instance->files.insert(instance->files.begin(), meta_path(instance->id));
  }
  instances_.push_back(std::move(vanilla));
  instances_.push_back(std::move(fabric));
  serve_catalog();

  // The game's version manifest: 1.20.1 moved here, and the small version for local creates.
  json manifest = json::parse(read_file(upstream("mojang/version_manifest_v2.json")));
  // The same text is served and hashed, so the manifest's SHA-1 matches the bytes.
  const std::string version_bytes = version.dump();
  json small = version;
  small["id"] = kLocalVersion;
  // With no libraries and an empty asset index, the client jar is the one download the small
  // version still shares with 1.20.1.
  small["libraries"] = json::array();
  // Generation fetches asset objects from the public host: this version names none.
  const json empty_index = download("/files/asset-index-world-small.json", R"({"objects":{}})");
  small["assetIndex"] = {{"id", kLocalVersion},
                         {"sha1", empty_index["sha1"]},
                         {"size", empty_index["size"]},
                         {"totalSize", 0},
                         {"url", empty_index["url"]}};
  small["assets"] = kLocalVersion;
  const std::string small_bytes = small.dump();
  // Every other version is listed here too, so that no address of the manifest leaves the world:
  // the documents the fixtures hold are served with their own addresses moved here (where
  // nothing answers), the rest answer 404.
  json extra;
  for (json& listed : manifest["versions"]) {
    const std::string id = listed["id"];
    if (id == "1.20.1") {
      listed["url"] = serve_file("/mc/versions/1.20.1.json", version_bytes);
      listed["sha1"] = sha1_hex(version_bytes);
      // Copied after the URL and hash were changed, then given the small version's own id, URL and
      // hash; fields such as the type stay those of 1.20.1.
      extra = listed;
      extra["id"] = kLocalVersion;
      extra["url"] = serve_file("/mc/versions/world-small.json", small_bytes);
      extra["sha1"] = sha1_hex(small_bytes);
      continue;
    }
    const std::string path = "/mc/versions/" + id + ".json";
    // The listed URL is escaped while serve_file below takes the plain path: an id "a b" is listed
    // as a%20b.json and served as "a b.json".
    listed["url"] = server_.url(percent_encoded_path(path));
    const fs::path fixture = upstream("mojang/versions/" + id + ".json");
    if (!fs::exists(fixture)) continue;
    const std::string bytes = moved_here(json::parse(read_file(fixture))).dump();
    serve_file(path, bytes);
    // Moving the addresses changed the text, so the hash from the original manifest no longer fits
    // and is worked out again.
    listed["sha1"] = sha1_hex(bytes);
  }
  // Inserted after the loop, since growing the array during it would invalidate its iterators. The
  // entry relies on the manifest listing 1.20.1; without that `extra` would still be null.
  manifest["versions"].insert(manifest["versions"].begin(), extra);
  // Recorded in served_ as well, so that hold(), delay() and close_after() work on the manifest
  // too.
  served_["/mc/game/version_manifest_v2.json"] = manifest.dump();
  server_.serve(
      "/mc/game/version_manifest_v2.json",
      {.body = served_["/mc/game/version_manifest_v2.json"], .content_type = "application/json"});

  // The Fabric meta service for the small version: the real loader list, and the first loader's
  // profile, whose libraries are the Fabric pack's.
  const std::string list_path = fabric_list_path(kLocalVersion);
  served_[list_path] = fabric_loader_list(upstream("fabric/meta-v2/loader.json"));
  server_.serve(list_path, {.body = served_[list_path], .content_type = "application/json"});
  // Keeps the Fabric pack's libraries, already served above, and changes only the id and the
  // parent version.
  json small_profile = profile;
  small_profile["id"] =
      "fabric-loader-" + std::string(kFabricLoaderVersion) + "-" + std::string(kLocalVersion);
  small_profile["inheritsFrom"] = kLocalVersion;
  const std::string profile_path = fabric_profile_path(kLocalVersion, kFabricLoaderVersion);
  served_[profile_path] = small_profile.dump();
  server_.serve(profile_path, {.body = served_[profile_path], .content_type = "application/json"});
  return true;
}

}  // namespace tarvin::test
