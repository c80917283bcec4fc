// Re-sync benchmark: an installed instance with the 1.20.1 libraries and client, 4,000 asset
// objects of 4 to 64 KiB and the mod id benchmark's 300 jars, every file up to date. Timed in the
// same run (warm page cache), in interleaved rounds: the file installation of a "sync" with
// resource_sync "always" against hash_files_concurrently over the same paths (the floor); then
// the file installation of a launch under on_update and delta.
// Targets: the sync within 1.3 x the floor; the launch under 50 ms.
//
//   bench_resync [--objects N] [--jars N] [--runs N] [--dir PARENT]

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../mod_ids/mod_jar_set.hpp"
#include "backend/install/install_files.hpp"
#include "backend/task_message.hpp"
#include "instance/content/content_sync.hpp"
#include "instance/version/version_metadata.hpp"
#include "utils/digest/sha1.hpp"
#include "utils/files/file_checks.hpp"
#include "utils/files/files.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/runtime.hpp"
#include "utils/text/text.hpp"

namespace {

namespace fs = std::filesystem;
namespace backend = tarvin::backend;
namespace instance = tarvin::instance;
namespace utils = tarvin::utils;
using tarvin::bench::Clock;
using tarvin::bench::ScratchDir;
using tarvin::bench::seconds_since;
using tarvin::bench::verdict;

// The standard fixes the generator's sequence, so the same seed and size give the same bytes each
// time. StandIns relies on this: it hashes the bytes first and makes them again later. Each byte
// takes one draw and keeps its low 8 bits.
std::string bytes_of(std::uint64_t seed, std::size_t size) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Every download of the metadata gets a stand-in of its declared size, keyed by its URL.
struct StandIns {
  std::map<std::string, std::function<std::string()>> by_url;
  std::uint64_t seed = 1;

  void replace(instance::Download& download) {
    // The lambda needs its own copy of the seed, since the member moves on with the next download.
    const std::uint64_t own = seed++;
    const std::size_t size = download.size;
    const std::string bytes = bytes_of(own, size);
    download.sha1 = utils::sha1_hex(bytes);
    by_url[download.url.href()] = [own, size] { return bytes_of(own, size); };
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::size_t object_count = 4000;
  std::size_t jar_count = 300;
  int runs = 5;
  fs::path parent = fs::temp_directory_path();
  // Arguments are read in pairs. An unknown flag is skipped together with its value, and a last
  // flag without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--objects") object_count = std::stoul(argv[i + 1]);
    if (flag == "--jars") jar_count = std::stoul(argv[i + 1]);
    if (flag == "--runs") runs = std::stoi(argv[i + 1]);
    if (flag == "--dir") parent = argv[i + 1];
  }
  ScratchDir scratch(parent, "tarvin-bench-resync");
  if (scratch.path().empty()) {
    std::fprintf(stderr, "cannot create a folder in %s\n", parent.c_str());
    return 1;
  }
  const fs::path data = scratch.path() / "data";
  const instance::InstanceDir dir(data, "pack");

  // The version: its libraries and client as published, each file a stand-in.
  auto version = instance::parse_version_metadata_json(
      utils::platform::read_whole_file(fs::path(TARVIN_FIXTURES_DIR) / "upstream" / "mojang" /
                                       "versions" / "1.20.1.json")
          .value_or(""));
  // An unreadable fixture was turned into empty text above, so it ends here as a parse error too.
  if (!version) {
    std::fprintf(stderr, "cannot read the 1.20.1 document: %s\n",
                 version.error().message().c_str());
    return 1;
  }
  StandIns stand_ins;
  for (instance::Library& library : version->libraries) {
    if (library.downloads && library.downloads->artifact)
      stand_ins.replace(*library.downloads->artifact);
  }
  stand_ins.replace(*version->downloads->client);

  // The asset index and its objects.
  std::printf("writing %zu asset objects ...\n", object_count);
  std::fflush(stdout);
  // A fixed seed, so each run of the benchmark writes objects of the same sizes.
  std::mt19937 sizes(7);
  nlohmann::json objects = nlohmann::json::object();
  for (std::size_t i = 0; i < object_count; ++i) {
    const std::string bytes = bytes_of(1'000'000 + i, 4096 + sizes() % (60 * 1024));
    // The digest is also the object's address: one starting with "ab" goes to objects/ab/ under
    // its full digest.
    const std::string hash = utils::sha1_hex(bytes);
    objects[fmt::format("minecraft/objects/{}.bin", i)] = {{"hash", hash}, {"size", bytes.size()}};
    (void)utils::write_file_atomic(data / "assets" / "objects" / hash.substr(0, 2) / hash, bytes);
  }
  const std::string index = nlohmann::json{{"objects", objects}}.dump();
  // The generated index replaces the published one, so the version has to carry the digest of
  // these bytes.
  version->asset_index->sha1 = utils::sha1_hex(index);
  (void)utils::write_file_atomic(data / "assets" / "indexes" / (version->asset_index->id + ".json"),
                                 index);

  // The mods: the jar set, each jar named by an entry with its digest.
  const fs::path mods = dir.minecraft_dir() / "mods";
  std::printf("writing %zu jars under %s ...\n", jar_count, mods.c_str());
  std::fflush(stdout);
  auto set = tarvin::bench::write_mod_jar_set(scratch.path(), mods, jar_count, 20);
  if (!set) {
    std::fprintf(stderr, "the generator failed\n");
    return 1;
  }
  // This folder of the generated set is not part of a pack.
  fs::remove_all(mods / "hostile");
  instance::InstanceMetadata metadata;
  metadata.id = "pack";
  metadata.overrides_applied = true;
  stand_ins.replace(*metadata.authlib_injector.downloads->artifact);
  for (const fs::path& file : set->files) {
    const std::string name = file.filename().string();
    // The digest is that of the real jar. The .at() throws if the generator recorded no id for a
    // file name.
    metadata.mod_entries.push_back(
        {.mod_id = set->expected_ids.at(name),
         .object = {.path = "mods/" + name,
                    .sha1 = utils::sha1_file(file).value_or(""),
                    .size = fs::file_size(file),
                    .url = *utils::Url::parse("https://cdn.example/" + name)},
         .os = {}});
  }
  // A copy: later changes to version would no longer reach the metadata.
  metadata.versions = {*version};

  // Lay the library and client stand-ins where a first sync puts them.
  auto client = utils::http::Client::build();
  instance::SyncRequest sync_request{.instance = dir};
  // Set before planning and kept for all interleaved rounds. time_install reads the metadata anew
  // on each call, so this policy holds until it is changed for the launch.
  metadata.resource_sync = instance::SyncPolicy::Always;
  auto plan = instance::sync_instance_content(metadata, *client, sync_request,
                                              utils::platform::TargetPlatform::host());
  if (!plan) {
    std::fprintf(stderr, "planning failed: %s\n", plan.error().message().c_str());
    return 1;
  }
  std::vector<fs::path> paths;
  for (const utils::CheckTask& task : plan->check_tasks) {
    paths.push_back(task.path);
    const auto stand_in = stand_ins.by_url.find(task.url.href());
    if (stand_in != stand_ins.by_url.end() && !fs::exists(task.path)) {
      (void)utils::write_file_atomic(task.path, stand_in->second());
    }
  }
  tarvin::bench::warm_page_cache(paths);

  auto [task_tx, task_rx] = utils::runtime::channel<backend::BackendTaskMessage>();
  auto [event_tx, event_rx] = utils::runtime::channel<tarvin::bridge::BackendEvent>();
  // Cleared by any failure or any download and never set again, so one bad run in any variant
  // decides the verdict and the exit code.
  bool up_to_date = true;
  // Runs one file installation with a fresh task list and returns its time alone. Afterwards it
  // inspects the task list: a DownloadingFiles stage means that some file was not up to date, and
  // the run didn't measure what it should.
  auto time_install = [&](bool launch) {
    instance::SyncRequest request{.instance = dir, .launch = launch};
    backend::TaskList tasks("pack", task_tx);
    const auto start = Clock::now();
    auto done = backend::install_instance_files(*client, metadata, request, tasks, event_tx);
    const double elapsed = seconds_since(start);
    // Emptied after the clock has stopped, so the messages of one run don't pile up into the next
    // and reading them isn't timed.
    while (task_rx.try_recv()) {
    }
    if (!done) {
      std::fprintf(stderr, "install failed: %s\n", done.error().message().c_str());
      up_to_date = false;
    }
    for (const auto& stage : *backend::snapshot_tasks(tasks)) {
      if (stage.kind == tarvin::bridge::TaskKind::DownloadingFiles) up_to_date = false;
    }
    return elapsed;
  };
  (void)time_install(false);  // builds the natives folder once

  // The order is fixed by the indexes used below: figures[0] is the floor, figures[1] the sync,
  // figures[2] and figures[3] its two parts.
  const std::vector<tarvin::bench::Variant> variants = {
      {"hash_files_concurrently",
       [&] {
         const auto start = Clock::now();
         auto digests = utils::hash_files_concurrently(paths);
         const double elapsed = seconds_since(start);
         if (!digests) up_to_date = false;
         return elapsed;
       }},
      {"sync, resource_sync always", [&] { return time_install(false); }},
      {"its plan alone",
       [&] {
         const auto start = Clock::now();
         auto planned = instance::sync_instance_content(metadata, *client, sync_request,
                                                        utils::platform::TargetPlatform::host());
         const double elapsed = seconds_since(start);
         if (!planned) up_to_date = false;
         return elapsed;
       }},
      {"its check alone",
       [&] {
         // The check takes its tasks by move, and the plan is needed again in the next round. The
         // copy is made before the clock starts.
         auto checks = plan->check_tasks;
         const auto start = Clock::now();
         backend::TaskList tasks("pack", task_tx);
         backend::TaskHandle progress =
             backend::add_task(tasks, tarvin::bridge::TaskKind::CheckingFiles,
                               tarvin::bridge::TaskUnit::Items, "check");
         auto stale = utils::check_local_files(std::move(checks), progress);
         const double elapsed = seconds_since(start);
         // The result lists the files that would have to be fetched, so it must be empty here.
         if (!stale || !stale->empty()) up_to_date = false;
         return elapsed;
       }},
  };
  const auto figures = tarvin::bench::interleave(variants, std::max(runs, 3));
  const double floor = tarvin::bench::median(figures[0]);
  const double sync = tarvin::bench::median(figures[1]);
  const double ratio = tarvin::bench::median_ratio(figures[1], figures[0]);

  // Switches the shared metadata to the launch's policies. This must come after the interleaved
  // rounds, which read the same object by reference.
  metadata.resource_sync = instance::SyncPolicy::OnUpdate;
  metadata.mod_sync.mode = instance::ModSyncMode::Delta;
  // Twice as many runs as asked for, 10 by default.
  const double launch = tarvin::bench::best_of(runs * 2, [&] { return time_install(true); });

  // Counts the checked files only, not all that lies in the data folder.
  std::uintmax_t total = 0;
  for (const fs::path& path : paths) total += fs::file_size(path);
  tarvin::bench::print_load();
  std::printf("\n%zu files, %.0f MiB in all; median of %d interleaved rounds\n", paths.size(),
              static_cast<double>(total) / (1 << 20), std::max(runs, 3));
  std::printf("  hash_files_concurrently        %9.1f ms\n", floor * 1e3);
  std::printf("  sync, resource_sync always     %9.1f ms  (%.2f x the floor)\n", sync * 1e3, ratio);
  std::printf("    of which the plan            %9.1f ms\n",
              tarvin::bench::median(figures[2]) * 1e3);
  std::printf("    and the check of its files   %9.1f ms\n",
              tarvin::bench::median(figures[3]) * 1e3);
  std::printf("  launch, on_update and delta    %9.2f ms\n", launch * 1e3);
  std::printf("\nnothing downloaded, nothing failed: %s\n", verdict(up_to_date));
  std::printf("target sync within 1.3 x the floor: %s\n", verdict(ratio <= 1.3));
  std::printf("target launch under 50 ms: %s\n", verdict(launch < 0.050));
  // As the targets are only printed, a slow run still exits with 0; a failed or downloading one
  // exits with 1.
  return up_to_date ? 0 : 1;
}
