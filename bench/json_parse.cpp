// JSON parse speed: every version document of the fixtures (and the *.json files directly in
// $TARVIN_EXTRA_FIXTURES when it is set) read into the node tree, against simdjson's DOM parser
// (one parser reused, the documents padded beforehand) and nlohmann::json::parse on the same bytes;
// then the typed read of the version records. bytes_per_second is the throughput.
//
// Then interleaved rounds of the tree parse, simdjson and the typed read. Targets: the tree parse
// at most 1.5x simdjson's time (median of the rounds' ratios); the typed read at least 600 MB/s.
//
// With --memory it prints instead, per document, the peak memory the parse allocates, counted by
// the global allocator below, as a multiple of the document's size. The counting only runs then,
// so it never slows the speed runs.
//
//   bench_json_parse [--memory] [--rounds N] [Google Benchmark options]

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "instance/version/version_metadata.hpp"
#include "interleave.hpp"
#include "utils/json/free_value.hpp"
#include "utils/json/json.hpp"

namespace {

bool g_counting = false;
std::atomic<std::size_t> g_current{0};
std::atomic<std::size_t> g_peak{0};

void note_allocation(std::size_t size) {
  const std::size_t now = g_current.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

// Counted by the size malloc gave each block, so that blocks taken before the counting started
// can be freed at any time.
void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  if (g_counting) note_allocation(malloc_usable_size(block));
  return block;
}
void operator delete(void* pointer) noexcept {
  if (pointer == nullptr) return;
  if (g_counting) g_current.fetch_sub(malloc_usable_size(pointer), std::memory_order_relaxed);
  std::free(pointer);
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
  simdjson::padded_string padded;
};

void add_documents(const std::filesystem::path& folder, std::vector<Document>& out) {
  std::error_code code;
  for (const auto& entry : std::filesystem::directory_iterator(folder, code)) {
    if (entry.path().extension() != ".json" || !entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string text = bytes.str();
    // Only documents that read as version records count, so every side reads the same bytes.
    if (!tarvin::instance::parse_version_metadata_json(text)) continue;
    simdjson::padded_string padded(text);
    out.push_back({entry.path().filename().string(), std::move(text), std::move(padded)});
  }
}

const std::vector<Document>& documents() {
  static const std::vector<Document> all = [] {
    std::vector<Document> out;
    add_documents(std::filesystem::path(TARVIN_FIXTURES_DIR) / "upstream" / "mojang" / "versions",
                  out);
    if (const char* extra = std::getenv("TARVIN_EXTRA_FIXTURES"); extra != nullptr && *extra) {
      add_documents(extra, out);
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
  g_counting = true;
  const std::size_t base = g_current.load();
  g_peak.store(base);
  parse();
  g_counting = false;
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

void BM_SimdjsonDom(benchmark::State& state) {
  simdjson::dom::parser parser;
  for (auto _ : state) {
    for (const Document& document : documents()) {
      simdjson::dom::element root;
      if (parser.parse(document.padded).get(root) != simdjson::SUCCESS) std::abort();
      benchmark::DoNotOptimize(root);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_SimdjsonDom);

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
      auto value = json::to_free(tree->root());
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_TreeToFreeValue);

}  // namespace

namespace {

// Interleaved rounds; each round reads every document a few times. Returns whether both targets
// were met.
bool compare(int rounds) {
  namespace bench = tarvin::bench;
  constexpr int kPasses = 200;
  simdjson::dom::parser parser;
  auto passes = [&](auto&& one) {
    return bench::seconds_of([&] {
      for (int pass = 0; pass < kPasses; ++pass) {
        for (const Document& document : documents()) one(document);
      }
    });
  };
  const std::vector<bench::Variant> variants = {
      {"tree",
       [&] {
         return passes([](const Document& document) {
           auto tree = json::parse(std::string_view(document.bytes));
           benchmark::DoNotOptimize(tree);
         });
       }},
      {"simdjson",
       [&] {
         return passes([&](const Document& document) {
           simdjson::dom::element root;
           if (parser.parse(document.padded).get(root) != simdjson::SUCCESS) std::abort();
           benchmark::DoNotOptimize(root);
         });
       }},
      {"records",
       [&] {
         return passes([](const Document& document) {
           auto version = tarvin::instance::parse_version_metadata_json(document.bytes);
           if (!version) std::abort();
           benchmark::DoNotOptimize(version);
         });
       }},
  };
  const auto figures = bench::interleave(variants, rounds);
  const double bytes = static_cast<double>(total_bytes()) * kPasses;
  auto rate = [&](std::size_t v) { return bytes / bench::median(figures[v]) / 1e6; };
  const double tree_vs_simdjson = bench::median_ratio(figures[0], figures[1]);
  const double records_vs_tree = bench::median_ratio(figures[2], figures[0]);
  std::printf("\n%zu documents, %zu bytes, %d interleaved rounds of %d passes\n",
              documents().size(), total_bytes(), rounds, kPasses);
  bench::print_load();
  std::printf("  tree parse        %8.1f MB/s (median)\n", rate(0));
  std::printf("  simdjson DOM      %8.1f MB/s (median)\n", rate(1));
  std::printf("  typed read        %8.1f MB/s (median)\n", rate(2));
  std::printf("  tree / simdjson   %8.2fx the time (median of the rounds' ratios)\n",
              tree_vs_simdjson);
  std::printf("  typed read / tree %8.2fx the time\n", records_vs_tree);
  const bool tree_met = tree_vs_simdjson <= 1.5;
  const bool records_met = rate(2) >= 600;
  std::printf("target tree parse <= 1.5x simdjson: %s\n", bench::verdict(tree_met));
  std::printf("target typed read >= 600 MB/s: %s\n", bench::verdict(records_met));
  return tree_met && records_met;
}

}  // namespace

int main(int argc, char** argv) {
  bool memory = false;
  int rounds = 7;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--memory") {
      memory = true;
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (documents().empty()) {
    std::fprintf(stderr, "no version documents found\n");
    return 1;
  }
  if (memory) {
    report_memory();
    return 0;
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  compare(rounds);
  return 0;
}
