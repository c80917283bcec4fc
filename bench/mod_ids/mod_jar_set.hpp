#pragma once

// The set of mod jars that the mod id and mods stage benchmarks time, and the helpers both use.
// The set: jars of 0.5 to 8 MiB with 200 to 2,000 class entries each, the metadata entry anywhere
// in the directory and the first `nested` of them naming their id only in nested jars, plus two
// hostile jars under "hostile/", written by python3's zipfile:
//
//   auto set = write_mod_jar_set(scratch.path(), jars, 300, 20);   // or nullopt
//   run_concurrently(set->files.size(), processors, [&](std::size_t i) { read(set->files[i]); });

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include "../interleave.hpp"

namespace tarvin::bench {

using Clock = std::chrono::steady_clock;

// Writes the jars into argv[1], prints "<file name>\t<expected id>" for each.
inline constexpr const char* kModJarGenerator = R"PY(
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

class ScratchDir {
 public:
  ScratchDir(const std::filesystem::path& parent, const std::string& prefix) {
    std::string pattern = (parent / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string quoted(const std::filesystem::path& path) {
  return fmt::format("'{}'", path.string());
}

// The output of a shell command, or nullopt when it fails.
inline std::optional<std::string> run(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return text;
}

// Runs `work(i)` for every i below `count` on `threads` threads, each taking the next index.
inline void run_concurrently(std::size_t count, std::size_t threads,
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

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double best_of(int runs, const std::function<double()>& timed) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) best = std::min(best, timed());
  return best;
}

inline long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct ModJarSet {
  std::vector<std::filesystem::path> files;         // in the generator's order
  std::map<std::string, std::string> expected_ids;  // by file name
  std::uintmax_t total_bytes = 0;
  std::uintmax_t largest = 0;
};

// Writes `count` jars into `dir` (and the hostile ones into dir/hostile), the generator itself
// into `scratch`.
inline std::optional<ModJarSet> write_mod_jar_set(const std::filesystem::path& scratch,
                                                  const std::filesystem::path& dir,
                                                  std::size_t count, std::size_t nested) {
  std::filesystem::create_directories(dir / "hostile");
  std::ofstream(scratch / "generate_mod_jars.py") << kModJarGenerator;
  auto manifest = run(fmt::format("python3 {} {} {} {}", quoted(scratch / "generate_mod_jars.py"),
                                  quoted(dir), count, nested));
  if (!manifest) return std::nullopt;
  ModJarSet set;
  std::istringstream lines(*manifest);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t tab = line.find('\t');
    set.expected_ids[line.substr(0, tab)] = line.substr(tab + 1);
    set.files.push_back(dir / line.substr(0, tab));
  }
  for (const std::filesystem::path& file : set.files) {
    set.total_bytes += std::filesystem::file_size(file);
    set.largest = std::max(set.largest, std::filesystem::file_size(file));
  }
  return set;
}

// Reads every file once without holding whole files in memory.
inline void warm_page_cache(const std::vector<std::filesystem::path>& files) {
  std::vector<char> block(1 << 20);
  for (const std::filesystem::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
}

}  // namespace tarvin::bench
