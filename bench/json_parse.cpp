// JSON parse speed: every version document of the fixtures read into the node tree, against
// nlohmann::json::parse on the same bytes in the same run; bytes_per_second is the throughput.
// Before the runs it prints, per document, the peak memory the parse allocates (counted by the
// global allocator below) as a multiple of the document's size.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "instance/version/version_metadata.hpp"
#include "utils/json/json.hpp"

namespace {

std::atomic<std::size_t> g_current{0};
std::atomic<std::size_t> g_peak{0};

void note_allocation(std::size_t size) {
  const std::size_t now = g_current.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

// Every allocation carries its size in front, so that frees can be counted too.
void* operator new(std::size_t size) {
  void* block = std::malloc(size + 16);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  note_allocation(size);
  return static_cast<char*>(block) + 16;
}
void operator delete(void* pointer) noexcept {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - 16;
  g_current.fetch_sub(*static_cast<std::size_t*>(block), std::memory_order_relaxed);
  std::free(block);
}
void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* pointer) noexcept { operator delete(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { operator delete(pointer); }

namespace {

namespace json = tarvin::utils::json;

struct Document {
  std::string name;
  std::string bytes;
};

const std::vector<Document>& documents() {
  static const std::vector<Document> all = [] {
    std::vector<Document> out;
    const std::filesystem::path folder =
        std::filesystem::path(TARVIN_FIXTURES_DIR) / "upstream" / "mojang" / "versions";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() != ".json") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      out.push_back({entry.path().filename().string(), bytes.str()});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return out;
  }();
  return all;
}

std::size_t total_bytes() {
  std::size_t total = 0;
  for (const Document& document : documents()) total += document.bytes.size();
  return total;
}

// The most memory allocated at once while `parse` runs, beyond what was allocated before.
template <class F>
std::size_t peak_during(F&& parse) {
  const std::size_t base = g_current.load();
  g_peak.store(base);
  parse();
  return g_peak.load() - base;
}

void report_memory() {
  std::printf("%-18s %9s %8s %14s %14s\n", "document", "bytes", "nodes", "tree peak",
              "nlohmann peak");
  double worst = 0;
  for (const Document& document : documents()) {
    std::size_t nodes = 0;
    const std::size_t ours = peak_during([&] {
      auto tree = json::parse(std::string_view(document.bytes));
      if (!tree) std::abort();
      nodes = tree->node_count();
    });
    const std::size_t theirs = peak_during([&] {
      auto value = nlohmann::json::parse(document.bytes);
      benchmark::DoNotOptimize(value);
    });
    const double size = static_cast<double>(document.bytes.size());
    worst = std::max(worst, static_cast<double>(ours) / size);
    std::printf("%-18s %9zu %8zu %8zu %4.2fx %8zu %4.2fx\n", document.name.c_str(),
                document.bytes.size(), nodes, ours, static_cast<double>(ours) / size, theirs,
                static_cast<double>(theirs) / size);
  }
  std::printf("worst tree peak: %.2fx the document (%.2fx with the document's own bytes)\n\n",
              worst, worst + 1);
}

void BM_TreeParse(benchmark::State& state) {
  for (auto _ : state) {
    for (const Document& document : documents()) {
      auto tree = json::parse(std::string_view(document.bytes));
      benchmark::DoNotOptimize(tree);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_TreeParse);

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    for (const Document& document : documents()) {
      auto value = nlohmann::json::parse(document.bytes);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_NlohmannParse);

void BM_ReadRecords(benchmark::State& state) {
  for (auto _ : state) {
    for (const Document& document : documents()) {
      auto version = tarvin::instance::parse_version_metadata_json(document.bytes);
      if (!version) std::abort();
      benchmark::DoNotOptimize(version);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_ReadRecords);

// The tree converted to the free-form value, for comparison with nlohmann's own parse.
void BM_TreeToFreeValue(benchmark::State& state) {
  for (auto _ : state) {
    for (const Document& document : documents()) {
      auto tree = json::parse(std::string_view(document.bytes));
      auto value = tree->root().to_free();
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_TreeToFreeValue);

}  // namespace

int main(int argc, char** argv) {
  report_memory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
