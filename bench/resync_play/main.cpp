// Resync-to-Play benchmark: the real backend run loop in this process, with its catalog and every
// file of the instance on a loopback server. The instance: a Fabric pack on 1.20.1 with the mod
// id benchmark's 300 jars, the game's libraries and client as stand-ins of their published
// sizes, and 4,000 asset objects of 4 to 64 KiB. It is installed once through the run loop; then
// the resync command is sent again and again while everything is up to date, each timed from the
// command to the instance list showing the instance Installed again (the card's Play). The same
// pack is timed twice, in interleaved rounds: under the publisher's default settings, and under
// the strictest ones, where every sync checks every mod and library by size, then SHA-1.
// Target: median under 2 s on 8 cores (run it under "taskset -c 0-7" on a bigger machine).
//
//   bench_resync_play [--objects N] [--jars N] [--runs N] [--dir PARENT]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "../interleave.hpp"
#include "../mod_ids/mod_jar_set.hpp"
#include "../pack_metadata.hpp"
#include "backend/install/install_task.hpp"
#include "backend/run_loop.hpp"
#include "backend/settings_file.hpp"
#include "bridge/bridge.hpp"
#include "instance/metadata.hpp"
#include "instance/version/library_path.hpp"
#include "utils/digest/sha1.hpp"
#include "utils/files/file_checks.hpp"
#include "utils/files/files.hpp"
#include "utils/platform/processors.hpp"
#include "utils/runtime.hpp"
#include "utils/text/text.hpp"

namespace {

namespace fs = std::filesystem;
namespace bridge = tarvin::bridge;
namespace instance = tarvin::instance;
namespace utils = tarvin::utils;
using tarvin::bench::Clock;
using tarvin::bench::seconds_since;
using tarvin::bench::verdict;

std::string bytes_of(std::uint64_t seed, std::size_t size) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The loopback server's files: "<base>/files/<path>" serves "<root>/<path>".
struct World {
  fs::path root;
  std::string base;  // http://127.0.0.1:<port>
  std::uint64_t seed = 1;
  bool ok = true;

  utils::Url put(const std::string& path, std::string_view bytes) {
    if (!utils::write_file_atomic(root / path, bytes)) ok = false;
    return *utils::Url::parse(base + "/files/" + path);
  }
  // A stand-in of the download's size in its place, its digest and address in the document.
  void stand_in(instance::Download& download, const std::string& path) {
    const std::string bytes = bytes_of(seed++, download.size);
    download.sha1 = utils::sha1_hex(bytes);
    download.url = put(path, bytes);
  }
};

// Every file the chain names moved onto the world.
void serve_chain(World& world, std::vector<instance::VersionMetadata>& chain,
                 std::size_t object_count) {
  for (instance::VersionMetadata& version : chain) {
    for (instance::Library& library : version.libraries) {
      if (library.downloads && library.downloads->artifact) {
        world.stand_in(
            *library.downloads->artifact,
            "libraries/" + std::string(library.downloads->artifact->url.path().substr(1)));
      } else if (library.url) {
        // Maven-style: the repository base, the path from the coordinates.
        const auto path = instance::maven_path_from_name(library.name);
        if (!path) continue;
        const std::string bytes = bytes_of(world.seed++, library.size.value_or(150'000));
        library.sha1 = utils::sha1_hex(bytes);
        library.size = bytes.size();
        world.put("maven/" + *path, bytes);
        library.url = *utils::Url::parse(world.base + "/files/maven/");
      }
    }
    if (version.downloads && version.downloads->client) {
      world.stand_in(*version.downloads->client, "versions/" + version.id + "/client.jar");
    }
    if (version.asset_index) {
      std::mt19937 sizes(7);
      nlohmann::json objects = nlohmann::json::object();
      for (std::size_t i = 0; i < object_count; ++i) {
        const std::string bytes = bytes_of(1'000'000 + i, 4096 + sizes() % (60 * 1024));
        const std::string hash = utils::sha1_hex(bytes);
        objects[fmt::format("minecraft/sounds/{}.ogg", i)] = {{"hash", hash},
                                                              {"size", bytes.size()}};
        world.put("assets/" + hash.substr(0, 2) + "/" + hash, bytes);
      }
      const std::string index = nlohmann::json{{"objects", objects}}.dump();
      version.asset_index->sha1 = utils::sha1_hex(index);
      version.asset_index->url = world.put("indexes/" + version.asset_index->id + ".json", index);
    }
  }
}

// The interface's ends of the bridge around the real run loop on a runtime of its own.
class Backend {
 public:
  Backend(fs::path data_dir, tarvin::backend::BackendOptions options) {
    bridge::Bridge pipes = bridge::make_bridge();
    commands_ = std::move(pipes.frontend.commands);
    events_ = std::move(pipes.frontend.events);
    task_ =
        tasks_.spawn("backend", [data_dir, options = std::move(options),
                                 handle = std::move(pipes.backend)](std::stop_token stop) mutable {
          auto ended =
              tarvin::backend::run_backend(data_dir, std::move(options), std::move(handle.commands),
                                           std::move(handle.events), stop);
          if (!ended)
            std::fprintf(stderr, "the backend failed: %s\n", ended.error().message().c_str());
        });
  }
  ~Backend() {
    commands_ = {};
    task_.join();
  }

  void send(bridge::UiCommand command) { bridge::send_ui_command(commands_, std::move(command)); }

  // The instance's status in each instance list until `done` holds; false after the patience.
  // Progress of its job is handed to `progress`.
  template <class Done>
  bool wait(const std::string& handle, Done done,
            const std::function<void(const bridge::TaskStages&)>& progress = {}) {
    const auto deadline = utils::runtime::Clock::now() + std::chrono::minutes(10);
    while (true) {
      auto event = events_.recv_until(deadline);
      if (!event) return false;
      if (auto* moved = std::get_if<bridge::InstanceProgress>(&*event)) {
        if (moved->handle == handle && progress) progress(moved->tasks);
        continue;
      }
      const auto* changed = std::get_if<bridge::InstancesChanged>(&*event);
      if (changed == nullptr) continue;
      for (const bridge::InstanceView& view : *changed->instances) {
        if (view.handle != handle) continue;
        if (const auto* installing = std::get_if<bridge::InstanceStatus::Installing>(&view.status);
            installing && progress) {
          progress(installing->tasks);
        }
        if (const auto* failed = std::get_if<bridge::InstanceStatus::Failed>(&view.status)) {
          std::fprintf(stderr, "the install failed: %s\n", failed->text.c_str());
          return false;
        }
        if (done(view.status)) return true;
      }
    }
  }

 private:
  utils::runtime::Runtime tasks_;
  bridge::CommandSender commands_;
  bridge::EventReceiver events_;
  utils::runtime::JoinHandle task_;
};

struct Pack {
  std::string id;
  std::string settings;  // what its publisher chose, for the report
  std::string handle{};
  std::vector<double> figures{};
  bridge::TaskStages last_stages{};
};

template <class S>
bool is(const bridge::InstanceStatus& status) {
  return std::holds_alternative<S>(status);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t object_count = 4000;
  std::size_t jar_count = 300;
  int runs = 7;
  fs::path parent = fs::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--objects") object_count = std::stoul(argv[i + 1]);
    if (flag == "--jars") jar_count = std::stoul(argv[i + 1]);
    if (flag == "--runs") runs = std::max(1, std::stoi(argv[i + 1]));
    if (flag == "--dir") parent = argv[i + 1];
  }
  tarvin::bench::ScratchDir scratch(parent, "tarvin-bench-resync-play");
  if (scratch.path().empty()) {
    std::fprintf(stderr, "cannot create a folder in %s\n", parent.c_str());
    return 1;
  }
  // As under the developer tool: no self-update check at the backend's start.
  ::setenv("TARVIN_LAUNCHER_DEV_RUN", "1", 1);

  httplib::Server server;
  const int port = server.bind_to_any_port("127.0.0.1");
  std::error_code error;
  fs::create_directories(scratch.path() / "world", error);
  if (port <= 0 || !server.set_mount_point("/files", (scratch.path() / "world").string())) {
    std::fprintf(stderr, "cannot serve on loopback\n");
    return 1;
  }
  World world{.root = scratch.path() / "world", .base = fmt::format("http://127.0.0.1:{}", port)};

  auto chain = tarvin::bench::fabric_pack_chain();
  if (!chain) {
    std::fprintf(stderr, "%s\n", chain.error().c_str());
    return 1;
  }
  std::printf("writing the game's files and %zu asset objects ...\n", object_count);
  std::fflush(stdout);
  serve_chain(world, *chain, object_count);

  std::printf("writing %zu mod jars ...\n", jar_count);
  std::fflush(stdout);
  const fs::path mods = world.root / "mods";
  auto set = tarvin::bench::write_mod_jar_set(scratch.path(), mods, jar_count, 20);
  if (!set) {
    std::fprintf(stderr, "the jar generator failed\n");
    return 1;
  }
  fs::remove_all(mods / "hostile");
  instance::InstanceMetadata metadata;
  metadata.overrides_applied = true;
  metadata.resources_url_base = *utils::Url::parse(world.base + "/files/assets/");
  metadata.versions = std::move(*chain);
  world.stand_in(*metadata.authlib_injector.downloads->artifact, "agent/authlib-injector.jar");
  std::uintmax_t mod_bytes = 0;
  for (const fs::path& file : set->files) {
    const std::string name = file.filename().string();
    mod_bytes += fs::file_size(file);
    metadata.mod_entries.push_back(
        {.mod_id = set->expected_ids.at(name),
         .object = {.path = "mods/" + name,
                    .sha1 = utils::sha1_file(file).value_or(""),
                    .size = fs::file_size(file),
                    .url = *utils::Url::parse(world.base + "/files/mods/" + name)},
         .os = {}});
  }

  // The same files twice: under the publisher's defaults, and under the strictest settings, where
  // every sync checks every file the settings name by size, then SHA-1.
  std::vector<Pack> packs = {
      {.id = "pack", .settings = "mod sync delta, resource sync on_update"},
      {.id = "strict-pack", .settings = "mod sync mirror, resource sync always"}};
  instance::InstanceManifest catalog;
  for (Pack& pack : packs) {
    instance::InstanceMetadata published = metadata;
    published.id = pack.id;
    published.display_name = instance::LocalizedString(pack.id);
    if (pack.id == "strict-pack") {
      published.mod_sync.mode = instance::ModSyncMode::Mirror;
      published.resource_sync = instance::SyncPolicy::Always;
    }
    std::string meta;
    instance::serialize_instance_metadata(published, meta);
    catalog.instances.push_back({.id = pack.id,
                                 .format = 2,
                                 .display_name = published.display_name,
                                 .url = world.put(pack.id + "/meta.json", meta),
                                 .sha1 = utils::sha1_hex(meta),
                                 .required_java_version = "17",
                                 .minecraft_version = "1.20.1",
                                 .loader = "fabric"});
  }
  const utils::Url catalog_url =
      world.put("catalog.json", instance::serialize_instance_manifest(catalog));
  if (!world.ok) {
    std::fprintf(stderr, "cannot write the world's files\n");
    return 1;
  }
  std::thread serving([&] { server.listen_after_bind(); });

  const fs::path data_dir = scratch.path() / "data";
  if (!tarvin::backend::save_launcher_settings(data_dir,
                                               {.backend_urls = {catalog_url}, .language = "en"})) {
    std::fprintf(stderr, "cannot write settings.json\n");
    return 1;
  }
  for (Pack& pack : packs) {
    pack.handle = tarvin::backend::remote_instance_handle(catalog_url.href(), pack.id);
  }

  tarvin::backend::BackendOptions options;
  options.endpoints = utils::Endpoints::all_at(*utils::Url::parse(world.base + "/"));
  bool up_to_date = true;
  {
    Backend backend(data_dir, std::move(options));
    // One catalog lists both.
    if (!backend.wait(packs.back().handle, is<bridge::InstanceStatus::Available>)) {
      std::fprintf(stderr, "the catalog never listed the packs\n");
      up_to_date = false;
    }
    for (Pack& pack : packs) {
      if (!up_to_date) break;
      std::printf("installing %s through the run loop ...\n", pack.id.c_str());
      std::fflush(stdout);
      const auto installing = Clock::now();
      backend.send(bridge::Install{.handle = pack.handle, .mode = bridge::InstallMode::Resync});
      if (!backend.wait(pack.handle, is<bridge::InstanceStatus::Installed>)) up_to_date = false;
      std::printf("first install: %.1f s\n", seconds_since(installing));
    }

    // Interleaved rounds, so that a drift of the machine's load moves both alike.
    for (int run = 0; up_to_date && run < runs; ++run) {
      for (Pack& pack : packs) {
        bool downloaded = false;
        auto watch = [&](const bridge::TaskStages& stages) {
          if (!stages) return;
          pack.last_stages = stages;
          for (const bridge::TaskEntry& stage : *stages) {
            if (stage.kind == bridge::TaskKind::DownloadingFiles && stage.current > 0) {
              downloaded = true;
            }
          }
        };
        const auto start = Clock::now();
        backend.send(bridge::Install{.handle = pack.handle, .mode = bridge::InstallMode::Resync});
        const bool started =
            backend.wait(pack.handle, is<bridge::InstanceStatus::Installing>, watch);
        const bool done =
            started && backend.wait(pack.handle, is<bridge::InstanceStatus::Installed>, watch);
        const double elapsed = seconds_since(start);
        if (!done || downloaded) up_to_date = false;
        std::printf("run %2d: %-12s resync to Play %7.1f ms%s\n", run + 1, pack.id.c_str(),
                    elapsed * 1e3, downloaded ? "  (downloaded files)" : "");
        std::fflush(stdout);
        pack.figures.push_back(elapsed);
      }
    }
  }
  server.stop();
  serving.join();

  std::size_t files = 0;
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(data_dir)) {
    if (entry.is_regular_file()) {
      ++files;
      bytes += entry.file_size();
    }
  }
  tarvin::bench::print_load();
  std::printf(
      "\n%zu processors to run on (of %u); the data directory: %zu files, %.0f MiB (mods %.0f MiB "
      "a pack)\n",
      utils::platform::logical_processor_count(), std::thread::hardware_concurrency(), files,
      static_cast<double>(bytes) / (1 << 20), static_cast<double>(mod_bytes) / (1 << 20));
  bool met = up_to_date;
  for (const Pack& pack : packs) {
    const double median = tarvin::bench::median(pack.figures);
    std::printf(
        "\n%s (%s): resync of the up-to-date instance, command to Play: median %.1f ms "
        "over %zu runs\n",
        pack.id.c_str(), pack.settings.c_str(), median * 1e3, pack.figures.size());
    if (pack.last_stages) {
      std::printf("  its last resync's stages as last reported:\n");
      for (const bridge::TaskEntry& stage : *pack.last_stages) {
        std::printf("    %-28s %llu / %llu%s\n", stage.label ? stage.label->c_str() : "",
                    static_cast<unsigned long long>(stage.current),
                    static_cast<unsigned long long>(stage.total), stage.done ? ", done" : "");
      }
    }
    std::printf("  target under 2 s: %s\n", verdict(up_to_date && median < 2.0));
    met = met && median < 2.0;
  }
  std::printf("\nnothing downloaded, nothing failed: %s\n", verdict(up_to_date));
  return met ? 0 : 1;
}
