// Mods stage benchmark: the mod id benchmark's 300 jars in an instance's mods folder, each named
// by a mod entry, so that a sync plans one check task per jar and deletes nothing. Timed in the
// same run (warm page cache): the bare concurrent id reads of the jars (N reads in flight, N =
// logical processors), the mods stage of a mirror launch sync, and the mods stage of a delta
// launch sync.
// Targets: the mirror stage within 1.1 x the bare reads; the delta stage under 5 ms.
//
//   bench_mod_sync [--jars N] [--runs N] [--dir PARENT]

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../mod_ids/mod_jar_set.hpp"
#include "instance/content/mods_folder_sync.hpp"
#include "utils/mod_id/mod_id.hpp"
#include "utils/platform/processors.hpp"

namespace {

namespace fs = std::filesystem;
using tarvin::bench::best_of;
using tarvin::bench::Clock;
using tarvin::bench::ScratchDir;
using tarvin::bench::seconds_since;
using tarvin::bench::verdict;
using tarvin::instance::InstanceMetadata;
using tarvin::instance::ModSyncMode;
using tarvin::instance::SyncPlan;
using tarvin::instance::SyncRequest;
using tarvin::utils::platform::TargetPlatform;

// The pack's entries for the jars: each under its file name with its read id.
std::vector<tarvin::instance::ModEntry> entries_for(const tarvin::bench::ModJarSet& set) {
  std::vector<tarvin::instance::ModEntry> entries;
  for (const fs::path& file : set.files) {
    const std::string name = file.filename().string();
    entries.push_back({.mod_id = set.expected_ids.at(name),
                       .object = {.path = "mods/" + name,
                                  .sha1 = std::string(40, '0'),
                                  .size = fs::file_size(file),
                                  .url = *tarvin::utils::Url::parse("https://cdn.example/" + name)},
                       .os = {}});
  }
  return entries;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t jar_count = 300;
  int runs = 3;
  fs::path parent = fs::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--jars") jar_count = std::stoul(argv[i + 1]);
    if (flag == "--runs") runs = std::stoi(argv[i + 1]);
    if (flag == "--dir") parent = argv[i + 1];
  }
  const std::size_t processors = tarvin::utils::platform::logical_processor_count();

  ScratchDir scratch(parent, "tarvin-bench-mod-sync");
  if (scratch.path().empty()) {
    std::fprintf(stderr, "cannot create a folder in %s\n", parent.c_str());
    return 1;
  }
  const SyncRequest base_request{.instance = {scratch.path() / "data", "pack"}, .launch = true};
  const fs::path mods = base_request.instance.minecraft_dir() / "mods";
  std::printf("writing %zu jars under %s ...\n", jar_count, mods.c_str());
  std::fflush(stdout);
  auto set = tarvin::bench::write_mod_jar_set(scratch.path(), mods, jar_count, 20);
  if (!set) {
    std::fprintf(stderr, "the generator failed\n");
    return 1;
  }
  fs::remove_all(mods / "hostile");  // not part of a pack
  tarvin::bench::warm_page_cache(set->files);

  InstanceMetadata metadata;
  metadata.mod_entries = entries_for(*set);
  bool plans_as_expected = true;
  auto time_stage = [&](ModSyncMode mode, std::size_t expected_checks) {
    metadata.mod_sync.mode = mode;
    const auto start = Clock::now();
    auto plan = tarvin::instance::sync_mods_folder(metadata, base_request, TargetPlatform::host());
    const double elapsed = seconds_since(start);
    if (!plan || plan->check_tasks.size() != expected_checks || !plan->deletes.empty() ||
        !plan->notices.empty()) {
      plans_as_expected = false;
    }
    return elapsed;
  };

  // The reads and the mirror stage in interleaved rounds, compared round by round.
  const std::vector<tarvin::bench::Variant> variants = {
      {"bare concurrent id reads",
       [&] {
         std::vector<std::optional<std::string>> got(set->files.size());
         const auto start = Clock::now();
         tarvin::bench::run_concurrently(set->files.size(), processors, [&](std::size_t i) {
           auto id = tarvin::utils::read_mod_id_from_jar_file(set->files[i]);
           if (id) got[i] = std::move(*id);
         });
         const double elapsed = seconds_since(start);
         for (std::size_t i = 0; i < got.size(); ++i) {
           if (got[i] != set->expected_ids.at(set->files[i].filename().string())) {
             plans_as_expected = false;
           }
         }
         return elapsed;
       }},
      {"mods stage, mirror launch",
       [&] { return time_stage(ModSyncMode::Mirror, set->files.size()); }},
  };
  const auto figures = tarvin::bench::interleave(variants, std::max(runs, 3));
  const double reads = tarvin::bench::median(figures[0]);
  const double mirror = tarvin::bench::median(figures[1]);
  const double ratio = tarvin::bench::median_ratio(figures[1], figures[0]);
  const double delta = best_of(runs * 10, [&] { return time_stage(ModSyncMode::Delta, 0); });

  tarvin::bench::print_load();
  std::printf("\n%zu jars, %.0f MiB in all; %zu reads in flight; median of %d interleaved rounds\n",
              set->files.size(), static_cast<double>(set->total_bytes) / (1 << 20), processors,
              std::max(runs, 3));
  std::printf("  bare concurrent id reads     %9.3f ms\n", reads * 1e3);
  std::printf("  mods stage, mirror launch    %9.3f ms  (%.2f x the reads)\n", mirror * 1e3, ratio);
  std::printf("  mods stage, delta launch     %9.4f ms\n", delta * 1e3);
  std::printf("\nplans and ids as expected: %s\n", verdict(plans_as_expected));
  std::printf("target mirror within 1.1 x the reads (%.1f ms): %s\n", 1.1 * reads * 1e3,
              verdict(ratio <= 1.1));
  std::printf("target delta under 5 ms: %s\n", verdict(delta < 0.005));
  return plans_as_expected ? 0 : 1;
}
