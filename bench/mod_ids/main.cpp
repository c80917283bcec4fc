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

#include "utils/mod_id/mod_id.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/processors.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kGenerator = R"PY(
import io, random, sys, zipfile
out, count, nested_count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20261226)
DATE = (2020, 1, 1, 0, 0, 0)

def info(name, method):
    entry = zipfile.ZipInfo(name, DATE)
    entry.compress_type = method
    return entry

def metadata(kind, mod):
    if kind == 0:
        return "fabric.mod.json", '{"schemaVersion": 1, "id": "%s", "version": "1.0"}' % mod
    if kind == 1:
        return "META-INF/mods.toml", 'modLoader="javafml"\n[[mods]]\nmodId="%s"\n' % mod
    if kind == 2:
        return "META-INF/neoforge.mods.toml", '[[mods]]\nmodId="%s"\nversion="1"\n' % mod
    return "mcmod.info", '[{"modid": "%s", "name": "A mod"}]' % mod

def small_jar(mod):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as jar:
        for i in range(60):
            jar.writestr(info(f"lib/{mod}/C{i}.class", zipfile.ZIP_STORED), rng.randbytes(3000))
        name, text = metadata(0, mod)
        jar.writestr(info(name, zipfile.ZIP_DEFLATED), text)
    return buffer.getvalue()

for n in range(count):
    mod = f"mod_{n:03d}"
    entries = rng.randint(200, 2000)
    per_entry = rng.randint(512 * 1024, 8 * 1024 * 1024) // entries
    where = rng.randrange(entries)
    expected = mod
    with zipfile.ZipFile(f"{out}/{mod}.jar", "w") as jar:
        for i in range(entries):
            if i == where and n < nested_count:
                for k in range(3):
                    jar.writestr(info(f"META-INF/jarjar/{mod}-dep{k}.jar", zipfile.ZIP_DEFLATED),
                                 small_jar(f"{mod}_dep{k}"))
                expected = f"{mod}_dep0"
            elif i == where:
                name, text = metadata(n % 4, mod)
                jar.writestr(info(name, zipfile.ZIP_DEFLATED), text)
            jar.writestr(info(f"com/example/{mod}/C{i}.class", zipfile.ZIP_STORED),
                         rng.randbytes(per_entry))
    print(f"{mod}.jar\t{expected}")

def wrap(data, depth, name):
    for _ in range(depth):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as jar:
            jar.writestr(info(name, zipfile.ZIP_STORED), data)
        data = buffer.getvalue()
    return data

bottom = io.BytesIO()
with zipfile.ZipFile(bottom, "w") as jar:
    jar.writestr(info("fabric.mod.json", zipfile.ZIP_DEFLATED), '{"id": "bottom"}')
with open(f"{out}/hostile/10000-levels.jar", "wb") as deep:
    deep.write(wrap(bottom.getvalue(), 10000, "META-INF/jarjar/level.jar"))
with zipfile.ZipFile(f"{out}/hostile/1gib-bomb.jar", "w") as jar:
    block = bytes(1 << 20)
    with jar.open(info("META-INF/jarjar/bomb.jar", zipfile.ZIP_DEFLATED), "w") as bomb:
        for _ in range(1024):
            bomb.write(block)
)PY";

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

class ScratchDir {
 public:
  explicit ScratchDir(const fs::path& parent) {
    std::string pattern = (parent / "tarvin-bench-mod-ids-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string quoted(const fs::path& path) { return fmt::format("'{}'", path.string()); }

// The output of a shell command, or nullopt when it fails.
std::optional<std::string> run(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return text;
}

// Runs `work(i)` for every i below `count` on `threads` threads, each taking the next index.
void run_concurrently(std::size_t count, std::size_t threads,
                      const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next++) < count;) work(i);
    });
  }
  for (std::thread& thread : pool) thread.join();
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double best_of(int runs, const std::function<double()>& timed) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) best = std::min(best, timed());
  return best;
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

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

  ScratchDir scratch(parent);
  if (scratch.path().empty()) {
    std::fprintf(stderr, "cannot create a folder in %s\n", parent.c_str());
    return 1;
  }
  const fs::path jars = scratch.path() / "jars";
  fs::create_directories(jars / "hostile");
  std::ofstream(scratch.path() / "generate.py") << kGenerator;
  std::ofstream(scratch.path() / "peer.py") << kPeer;
  std::printf("writing %zu jars and two hostile ones under %s ...\n", jar_count, jars.c_str());
  std::fflush(stdout);
  auto manifest = run(fmt::format("python3 {} {} {} {}", quoted(scratch.path() / "generate.py"),
                                  quoted(jars), jar_count, nested_count));
  if (!manifest) {
    std::fprintf(stderr, "the generator failed\n");
    return 1;
  }
  std::vector<fs::path> files;
  std::map<std::string, std::string> expected;
  std::istringstream lines(*manifest);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t tab = line.find('\t');
    expected[line.substr(0, tab)] = line.substr(tab + 1);
    files.push_back(jars / line.substr(0, tab));
  }
  std::uintmax_t total_bytes = 0;
  std::uintmax_t largest = 0;
  for (const fs::path& file : files) {
    total_bytes += fs::file_size(file);
    largest = std::max(largest, fs::file_size(file));
  }

  // Warm the page cache without holding whole files in this process.
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }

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
