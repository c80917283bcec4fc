#pragma once

// A whole backend world on one loopback server, enough for a real install and launch:
//
//   tarvin::test::CatalogWorld world;
//   if (!world.start()) GTEST_SKIP() << "no JDK";
//   options.endpoints = Endpoints::all_at(*Url::parse(world.base_url()));
//   settings.backend_urls = {world.catalog_url()};
//   ... install world.handle(CatalogWorld::kVanillaId) ...
//   world.fail("/files/client-1.20.1.jar", 500);     // knobs: answer a status, cut, stall
//
// It serves:
// - the catalog "/catalog.json" with two instances: "vanilla" (the real 1.20.1 version document)
//   and "fabric-pack" (the same document, then a Fabric 0.19.3 profile built from the real
//   installer JSON, the mods "sodium" and, in the optional set "shaders" that is off by default,
//   "iris", and a JSON config rule for "options.json" in the game folder);
// - each instance's "meta.json" and every file it names: the client jar is the fake game (see
//   fake_game.hpp), the agent is the fake agent, every library, mod and asset object is a small
//   stand-in, each served with its true size and SHA-1;
// - a Java runtime for this machine: a tar.gz whose bin/java is a script that runs the machine's
//   own JVM (so the installed Java reports the machine's version, 17 is what 1.20.1 needs) after
//   appending its arguments as one line to bin/java.runs (or, for a launcher on Windows, a zip
//   whose bin/java.exe is a stand-in program: serve_windows_java());
// - the game's version manifest ("/mc/game/version_manifest_v2.json", the real one with every
//   document moved here: 1.20.1 with its files, the other versions of the fixtures with their
//   addresses pointing here at nothing, the rest at a 404) and the version "world-small" for local
//   creates: the real 1.20.1 document with no libraries (which no library patch matches) and an
//   empty asset index;
// - the Fabric meta service for "world-small": the real loader list and, for its first loader
//   (0.19.3), the profile of the Fabric pack, whose libraries are served here.
//
// No address the world hands out names a host outside it. The fixtures are read in place;
// nothing is copied into the repository. A standalone program
// can use it the same way (it needs only a scratch folder and a JDK).

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_http_server.hpp"

namespace tarvin::test {

class CatalogWorld {
 public:
  static constexpr std::string_view kVanillaId = "vanilla";
  static constexpr std::string_view kFabricId = "fabric-pack";
  static constexpr std::string_view kCatalogPath = "/catalog.json";
  static constexpr std::string_view kLocalVersion = "world-small";
  static constexpr std::string_view kRuntimeName = "world-jre17";
  static constexpr std::string_view kFabricLoaderVersion = "0.19.3";

  // `scratch`: a folder the world may fill (archives, compiled classes); none: a temporary one
  // that lives as long as the world.
  explicit CatalogWorld(std::optional<std::filesystem::path> scratch = std::nullopt);
  ~CatalogWorld();
  CatalogWorld(const CatalogWorld&) = delete;
  CatalogWorld& operator=(const CatalogWorld&) = delete;

  // Builds every document and file and serves them; false when no JDK is found or a tool fails.
  bool start();
  // Before start(): the instances' Java runtime is one for Windows in place of this machine's, a
  // zip whose bin/java.exe is `java_exe` (a Windows program that stands in for Java and the game).
  void serve_windows_java(std::filesystem::path java_exe) { windows_java_ = std::move(java_exe); }

  FakeHttpServer& server() { return server_; }
  std::string base_url() const { return server_.base_url(); }  // "http://127.0.0.1:<port>"
  std::string url(std::string_view path) const { return server_.url(path); }
  std::string catalog_url() const { return server_.url(kCatalogPath); }
  // "remote:<catalog URL>#<id>": the handle the launcher gives a catalog instance.
  std::string handle(std::string_view id) const;

  // The machine's JVM the runtime's script runs; usable as a local Java too.
  const std::filesystem::path& machine_java() const { return machine_java_; }
  // The machine's JVM home (machine_java()'s folder's parent).
  std::filesystem::path machine_java_home() const;

  // Every path served, with its bytes.
  const std::map<std::string, std::string>& served() const { return served_; }
  // The served paths of one instance's "meta.json" and of its files (libraries, client, agent,
  // mods, asset index and objects, runtime), by instance id.
  const std::vector<std::string>& instance_files(std::string_view id) const;
  std::string meta_path(std::string_view id) const;
  // The catalog entry as published (its "sha1" is the served meta.json's).
  const nlohmann::json& entry(std::string_view id) const;
  // The meta.json document as served.
  const nlohmann::json& metadata(std::string_view id) const;
  // The agent library record the instances name (the fake agent, served here): what a local
  // create should record in place of the published agent.
  const nlohmann::json& agent_library() const { return agent_; }

  // Knobs. A path answers `status` from now on; restore() serves its bytes again.
  void fail(std::string_view path, int status);
  // The next answers declare the whole length but close after `bytes` bytes.
  void close_after(std::string_view path, std::size_t bytes);
  // The answers of `path` wait this long first (ended early by stop()).
  void delay(std::string_view path, std::chrono::milliseconds wait);
  void restore(std::string_view path);
  // The answers of `path` wait from now on until release() (or stop()); `arrived` is called with
  // the path, on the server's thread, as each held request comes in.
  void hold(std::string_view path, std::function<void(const std::string&)> arrived = {});
  // Lets every held answer go; the held paths are served at once from now on.
  void release();
  // Serves a changed document: meta.json again, and the catalog with its new digest.
  void republish(std::string_view id, const nlohmann::json& metadata);
  // Stops the server: every later request fails to connect.
  void stop();

  // The served path of a library's jar, by maven coordinates ("g.r.p:name:version").
  static std::string maven_file(std::string_view coordinates);
  // Where the world answers for an address outside it ("https://host/p" -> "/outside/host/p"):
  // nowhere, so every such answer is a 404.
  static std::string outside_path(std::string_view url);
  // `value` with every address that leaves the world moved to its outside_path() here.
  nlohmann::json moved_here(nlohmann::json value) const;

 private:
  struct Instance;
  struct Holds;

  std::string serve_file(const std::string& path, std::string bytes);
  nlohmann::json download(const std::string& path, std::string bytes);
  nlohmann::json world_version_document();
  void publish(Instance& instance);
  void serve_catalog();
  Instance& find(std::string_view id);
  const Instance& find(std::string_view id) const;

  FakeHttpServer server_{16};
  std::filesystem::path scratch_;
  std::unique_ptr<class TempDir> own_scratch_;
  std::filesystem::path machine_java_;
  std::optional<std::filesystem::path> windows_java_;
  std::map<std::string, std::string> served_;
  nlohmann::json agent_;
  std::vector<std::unique_ptr<Instance>> instances_;
  // Files every instance shares (the version's libraries, client, assets, agent, runtime).
  std::vector<std::string> shared_files_;
  std::shared_ptr<Holds> holds_;
};

}  // namespace tarvin::test
