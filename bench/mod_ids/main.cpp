// Mod id benchmark: 300 jars of 0.5 to 8 MiB with 200 to 2,000 class entries each, the metadata
// entry anywhere in the directory and 20 of them naming their id only in nested jars, written by
// python3's zipfile. All ids are read with N reads in flight (N = logical processors), as the
// mods folder sync reads them, and compared in the same run (warm page cache) with the floor,
// reading the same files whole with the same concurrency, and with a peer, python3's zipfile
// opening each jar and reading its metadata entry in N processes. Two hostile jars (10,000
// levels of nesting, a nested 1 GiB deflate bomb) are timed on their own.
// Targets: within 1.5 x the floor, faster than the peer, peak RSS under N x the largest jar +
// 64 MiB; each hostile jar within a second.
//
//   bench_mod_ids [--jars N] [--nested N] [--runs N] [--dir PARENT]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include "mod_jar_set.hpp"
#include "utils/mod_id/mod_id.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/processors.hpp"

namespace {

namespace fs = std::filesystem;
using tarvin::bench::best_of;
using tarvin::bench::Clock;
using tarvin::bench::peak_rss_kib;
using tarvin::bench::quoted;
using tarvin::bench::run;
using tarvin::bench::run_concurrently;
using tarvin::bench::ScratchDir;
using tarvin::bench::seconds_since;
using tarvin::bench::verdict;
using tarvin::bench::warm_page_cache;
using tarvin::bench::write_mod_jar_set;

constexpr const char* kPeer = R"PY(
import io, sys, time, zipfile
from multiprocessing import Pool
CANDIDATES = ["fabric.mod.json", "META-INF/neoforge.mods.toml", "META-INF/mods.toml",
              "mcmod.info", "META-INF/mcmod.info", "cccmod.info", "neimod.info"]

def metadata(jar):
    names = set(jar.namelist())
    for name in CANDIDATES:
        if name in names:
            return jar.read(name)
    for name in sorted(n for n in names if n.startswith("META-INF/jarjar/") and n.endswith(".jar")):
        found = metadata(zipfile.ZipFile(io.BytesIO(jar.read(name))))
        if found is not None:
            return found
    return None

def one(path):
    with zipfile.ZipFile(path) as jar:
        return metadata(jar) is not None

if __name__ == "__main__":
    processes, paths = int(sys.argv[1]), sys.argv[2:]
    start = time.perf_counter()
    with Pool(processes) as pool:
        found = sum(pool.map(one, paths, chunksize=1))
    print(time.perf_counter() - start, found)
)PY";

}  // namespace

int main(int argc, char** argv) {
  std::size_t jar_count = 300;
  std::size_t nested_count = 20;
  int runs = 3;
  fs::path parent = fs::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--jars") jar_count = std::stoul(argv[i + 1]);
    if (flag == "--nested") nested_count = std::stoul(argv[i + 1]);
    if (flag == "--runs") runs = std::stoi(argv[i + 1]);
    if (flag == "--dir") parent = argv[i + 1];
  }
  const std::size_t processors = tarvin::utils::platform::logical_processor_count();

  ScratchDir scratch(parent, "tarvin-bench-mod-ids");
  if (scratch.path().empty()) {
    std::fprintf(stderr, "cannot create a folder in %s\n", parent.c_str());
    return 1;
  }
  const fs::path jars = scratch.path() / "jars";
  std::ofstream(scratch.path() / "peer.py") << kPeer;
  std::printf("writing %zu jars and two hostile ones under %s ...\n", jar_count, jars.c_str());
  std::fflush(stdout);
  auto set = write_mod_jar_set(scratch.path(), jars, jar_count, nested_count);
  if (!set) {
    std::fprintf(stderr, "the generator failed\n");
    return 1;
  }
  const std::vector<fs::path>& files = set->files;
  std::map<std::string, std::string>& expected = set->expected_ids;
  const std::uintmax_t total_bytes = set->total_bytes;
  const std::uintmax_t largest = set->largest;
  warm_page_cache(files);

  // Ours first, so that the peak RSS is the reads' own.
  bool all_ids = true;
  const double ours = best_of(runs, [&] {
    std::vector<std::string> got(files.size());
    const auto start = Clock::now();
    run_concurrently(files.size(), processors, [&](std::size_t i) {
      auto id = tarvin::utils::read_mod_id_from_jar_file(files[i]);
      got[i] = id ? id->value_or("<none>") : fmt::format("<error {}>", id.error().message());
    });
    const double elapsed = seconds_since(start);
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (got[i] != expected[files[i].filename().string()]) {
        all_ids = false;
        std::fprintf(stderr, "%s: got %s\n", files[i].c_str(), got[i].c_str());
      }
    }
    return elapsed;
  });
  const long ours_rss_kib = peak_rss_kib();

  const double floor = best_of(runs, [&] {
    std::atomic<std::uintmax_t> read_bytes{0};
    const auto start = Clock::now();
    run_concurrently(files.size(), processors, [&](std::size_t i) {
      auto bytes = tarvin::utils::platform::read_whole_file(files[i]);
      if (bytes) read_bytes += bytes->size();
    });
    const double elapsed = seconds_since(start);
    if (read_bytes != total_bytes) all_ids = false;
    return elapsed;
  });

  std::string peer_command =
      fmt::format("python3 {} {}", quoted(scratch.path() / "peer.py"), processors);
  for (const fs::path& file : files) {
    peer_command += ' ';
    peer_command += quoted(file);
  }
  std::optional<double> peer;
  for (int i = 0; i < runs; ++i) {
    auto text = run(peer_command);
    if (!text) break;
    const double seconds = std::strtod(text->c_str(), nullptr);
    peer = peer ? std::min(*peer, seconds) : seconds;
  }

  std::vector<std::pair<std::string, double>> hostile;
  bool hostile_none = true;
  for (const char* name : {"10000-levels.jar", "1gib-bomb.jar"}) {
    const fs::path path = jars / "hostile" / name;
    const auto start = Clock::now();
    auto id = tarvin::utils::read_mod_id_from_jar_file(path);
    hostile.emplace_back(name, seconds_since(start));
    if (!id || *id) hostile_none = false;
  }

  const double rss_target_mib =
      static_cast<double>(processors) * static_cast<double>(largest) / (1 << 20) + 64;
  const double ours_rss_mib = static_cast<double>(ours_rss_kib) / 1024;
  std::printf("\n%zu jars, %.0f MiB in all, largest %.1f MiB; %zu reads in flight; best of %d\n",
              files.size(), static_cast<double>(total_bytes) / (1 << 20),
              static_cast<double>(largest) / (1 << 20), processors, runs);
  std::printf("  read_mod_id_from_jar_file   %8.1f ms  (%.2f x the floor)\n", ours * 1e3,
              ours / floor);
  std::printf("  floor: read_whole_file      %8.1f ms\n", floor * 1e3);
  if (peer) {
    std::printf("  peer: python3 zipfile       %8.1f ms  (%.2f x ours)\n", *peer * 1e3,
                *peer / ours);
  } else {
    std::printf("  peer: python3 zipfile       failed\n");
  }
  std::printf("  peak RSS after our reads    %8.1f MiB\n", ours_rss_mib);
  for (const auto& [name, seconds] : hostile) {
    std::printf("  hostile %-18s  %8.1f ms\n", name.c_str(), seconds * 1e3);
  }
  std::printf("\nevery id as written: %s; hostile jars give no id: %s\n", verdict(all_ids),
              verdict(hostile_none));
  std::printf("target within 1.5 x the floor (%.1f ms): %s\n", 1.5 * floor * 1e3,
              verdict(ours <= 1.5 * floor));
  std::printf("target faster than the peer: %s\n", verdict(peer && ours < *peer));
  std::printf("target peak RSS under %zu x %.1f MiB + 64 MiB (%.1f MiB): %s\n", processors,
              static_cast<double>(largest) / (1 << 20), rss_target_mib,
              verdict(ours_rss_mib < rss_target_mib));
  bool hostile_fast = true;
  for (const auto& entry : hostile) hostile_fast = hostile_fast && entry.second < 1.0;
  std::printf("target each hostile jar within 1 s: %s\n", verdict(hostile_fast));
  return all_ids && hostile_none ? 0 : 1;
}
