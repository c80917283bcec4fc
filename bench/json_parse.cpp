// JSON parse speed on equal work: every version document of the fixtures (and the *.json files
// directly in $TARVIN_EXTRA_FIXTURES when it is set) parsed, then every value visited in document
// order, every key and string unescaped and every number converted to its value (unsigned, signed
// or float), by our tree and by simdjson's DOM parser (one parser reused, the documents padded
// beforehand). Two bases, the same on both sides:
//   copying strings: each key and string into a new std::string;
//   zero-copy:       each key and string as a view (ours: In::read_text, into the document
//                    unless it holds an escape, else into one scratch text; simdjson: into its
//                    string buffer).
// nlohmann::json::parse, which builds a value with every string copied and every number
// converted, reads the same bytes; then the typed read of the version records.
// bytes_per_second is the throughput.
//
// Then interleaved rounds of all four equal-work variants and the typed read, each timed in the
// thread's processor time (time given to other processes on a busy machine counts for neither
// side). Targets: ours at most 1.5x simdjson's time copying strings (median of the rounds'
// ratios); the typed read at least 600 MB/s.
//
// With --memory it prints instead, per document, the peak memory the parse allocates, counted by
// the global allocator below, as a multiple of the document's size. The counting only runs then,
// so it never slows the speed runs.
//
// The tree alone: our tokenizer building every document's tree into reused node storage (as the
// typed read does), nothing visited; its rate is printed beside the others.
//
// With --profile V it runs only variant V (ours-copying, simdjson-copying, ours-zero-copy,
// simdjson-zero-copy, typed-read, tree) for N passes, for a profiler.
//
//   bench_json_parse [--memory] [--rounds N] [--profile V [--passes N]] [Google Benchmark options]

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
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

// ---- Equal work on both sides ------------------------------------------------------------------

enum class Strings { Copied, Viewed };

// A std::string made from every text, or the text's view, kept from being optimised away.
template <Strings kStrings>
void take_text(std::string_view text, std::uint64_t& sink) {
  if constexpr (kStrings == Strings::Copied) {
    std::string copy(text);
    benchmark::DoNotOptimize(copy);
    sink += copy.size();
  } else {
    benchmark::DoNotOptimize(text.data());
    sink += text.size();
  }
}

// Our zero-copy text: In::read_text, which the typed read uses for texts it only looks at (a
// view into the document, or into `scratch` when the string holds an escape), reached through a
// codec of its own.
struct TextView {
  std::string_view text;
};
struct TextViewCodec {
  std::string* scratch;
  json::Result<TextView> read(const json::In& in) const {
    json::Result<std::string_view> text = in.read_text(*scratch);
    if (!text) return std::unexpected(std::move(text.error()));
    return TextView{*text};
  }
  void write(json::Writer& writer, const TextView& value) const { writer.string(value.text); }
};
thread_local std::string t_scratch;
[[maybe_unused]] TextViewCodec json_codec(json::For<TextView>) { return {&t_scratch}; }

template <Strings kStrings>
void take_our_text(json::Value value, std::uint64_t& sink) {
  if constexpr (kStrings == Strings::Copied) {
    std::optional<std::string> text = value.text();
    if (!text) std::abort();
    benchmark::DoNotOptimize(*text);
    sink += text->size();
  } else {
    json::Result<TextView> text = json::read<TextView>(value);
    if (!text) std::abort();
    take_text<kStrings>(text->text, sink);
  }
}

template <Strings kStrings>
void visit_ours(json::Value value, std::uint64_t& sink) {
  switch (value.kind()) {
    case json::Kind::Null: ++sink; break;
    case json::Kind::Bool: sink += value.boolean() ? 1 : 0; break;
    case json::Kind::Number:
      // Each accessor converts the number; the common class is asked first.
      if (const std::optional<std::uint64_t> u = value.as_u64()) {
        sink += *u;
      } else if (const std::optional<std::int64_t> i = value.as_i64()) {
        sink += static_cast<std::uint64_t>(*i);
      } else {
        sink += static_cast<std::uint64_t>(value.as_double().value_or(0));
      }
      break;
    case json::Kind::String: take_our_text<kStrings>(value, sink); break;
    case json::Kind::Array:
      for (const json::Value element : value.elements()) visit_ours<kStrings>(element, sink);
      break;
    case json::Kind::Object:
      for (const json::Member& member : value.members()) {
        take_our_text<kStrings>(member.key, sink);
        visit_ours<kStrings>(member.value, sink);
      }
      break;
  }
}

template <Strings kStrings>
std::uint64_t parse_and_visit_ours(const Document& document) {
  auto tree = json::parse(std::string_view(document.bytes));
  if (!tree) std::abort();
  std::uint64_t sink = 0;
  visit_ours<kStrings>(tree->root(), sink);
  return sink;
}

template <Strings kStrings>
void visit_simdjson(simdjson::dom::element element, std::uint64_t& sink) {
  using Type = simdjson::dom::element_type;
  switch (element.type()) {
    case Type::NULL_VALUE: ++sink; break;
    case Type::BOOL: sink += element.get_bool().value_unsafe() ? 1 : 0; break;
    case Type::UINT64: sink += element.get_uint64().value_unsafe(); break;
    case Type::INT64: sink += static_cast<std::uint64_t>(element.get_int64().value_unsafe()); break;
    case Type::DOUBLE:
      sink += static_cast<std::uint64_t>(element.get_double().value_unsafe());
      break;
    case Type::STRING: take_text<kStrings>(element.get_string().value_unsafe(), sink); break;
    case Type::ARRAY: {
      const simdjson::dom::array array = element.get_array().value_unsafe();
      for (const simdjson::dom::element child : array) visit_simdjson<kStrings>(child, sink);
      break;
    }
    case Type::OBJECT: {
      const simdjson::dom::object object = element.get_object().value_unsafe();
      for (const simdjson::dom::key_value_pair field : object) {
        take_text<kStrings>(field.key, sink);
        visit_simdjson<kStrings>(field.value, sink);
      }
      break;
    }
  }
}

template <Strings kStrings>
std::uint64_t parse_and_visit_simdjson(simdjson::dom::parser& parser, const Document& document) {
  simdjson::dom::element root;
  if (parser.parse(document.padded).get(root) != simdjson::SUCCESS) std::abort();
  std::uint64_t sink = 0;
  visit_simdjson<kStrings>(root, sink);
  return sink;
}

// Our tree alone, written into the storage the typed read reuses, then handed back.
std::uint64_t build_tree(const Document& document) {
  namespace detail = json::detail;
  detail::Tree tree =
      detail::parse_tree(std::string_view(document.bytes), detail::take_node_storage());
  if (tree.failed()) std::abort();
  const std::uint64_t nodes = tree.nodes.size();
  detail::give_back_node_storage(std::move(tree.nodes));
  return nodes;
}

void read_records(const Document& document) {
  auto version = tarvin::instance::parse_version_metadata_json(document.bytes);
  if (!version) std::abort();
  benchmark::DoNotOptimize(version);
}

// ---- Google Benchmark runs ----------------------------------------------------------------------

template <class F>
void over_documents(benchmark::State& state, F&& one) {
  for (auto _ : state) {
    for (const Document& document : documents()) one(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}

void BM_OursCopying(benchmark::State& state) {
  over_documents(state, [](const Document& document) {
    benchmark::DoNotOptimize(parse_and_visit_ours<Strings::Copied>(document));
  });
}
BENCHMARK(BM_OursCopying);

void BM_SimdjsonCopying(benchmark::State& state) {
  simdjson::dom::parser parser;
  over_documents(state, [&](const Document& document) {
    benchmark::DoNotOptimize(parse_and_visit_simdjson<Strings::Copied>(parser, document));
  });
}
BENCHMARK(BM_SimdjsonCopying);

void BM_OursZeroCopy(benchmark::State& state) {
  over_documents(state, [](const Document& document) {
    benchmark::DoNotOptimize(parse_and_visit_ours<Strings::Viewed>(document));
  });
}
BENCHMARK(BM_OursZeroCopy);

void BM_SimdjsonZeroCopy(benchmark::State& state) {
  simdjson::dom::parser parser;
  over_documents(state, [&](const Document& document) {
    benchmark::DoNotOptimize(parse_and_visit_simdjson<Strings::Viewed>(parser, document));
  });
}
BENCHMARK(BM_SimdjsonZeroCopy);

void BM_NlohmannParse(benchmark::State& state) {
  over_documents(state, [](const Document& document) {
    auto value = nlohmann::json::parse(document.bytes);
    benchmark::DoNotOptimize(value);
  });
}
BENCHMARK(BM_NlohmannParse);

void BM_ReadRecords(benchmark::State& state) { over_documents(state, read_records); }
BENCHMARK(BM_ReadRecords);

void BM_Tree(benchmark::State& state) {
  over_documents(state,
                 [](const Document& document) { benchmark::DoNotOptimize(build_tree(document)); });
}
BENCHMARK(BM_Tree);

// The tree converted to the free-form value, for comparison with nlohmann's own parse.
void BM_TreeToFreeValue(benchmark::State& state) {
  over_documents(state, [](const Document& document) {
    auto tree = json::parse(std::string_view(document.bytes));
    auto value = json::to_free(tree->root());
    benchmark::DoNotOptimize(value);
  });
}
BENCHMARK(BM_TreeToFreeValue);

}  // namespace

namespace {

// The thread's processor time for `work`: on a busy machine the time the scheduler hands to other
// processes does not count against either side.
double cpu_seconds_of(const std::function<void()>& work) {
  timespec start{};
  timespec end{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  work();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
  return static_cast<double>(end.tv_sec - start.tv_sec) +
         static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
}

// The variants of the comparison, each one run of `passes` passes over every document; named as
// --profile takes them.
std::vector<tarvin::bench::Variant> variants(int passes, simdjson::dom::parser& parser,
                                             std::uint64_t& sink) {
  auto over = [passes](auto one) {
    return [passes, one] {
      return cpu_seconds_of([&] {
        for (int pass = 0; pass < passes; ++pass) {
          for (const Document& document : documents()) one(document);
        }
      });
    };
  };
  // Pointers, so that the runs may outlive this call.
  std::uint64_t* total = &sink;
  simdjson::dom::parser* peer = &parser;
  return {
      {"ours-copying",
       over([total](const Document& d) { *total += parse_and_visit_ours<Strings::Copied>(d); })},
      {"simdjson-copying", over([total, peer](const Document& d) {
         *total += parse_and_visit_simdjson<Strings::Copied>(*peer, d);
       })},
      {"ours-zero-copy",
       over([total](const Document& d) { *total += parse_and_visit_ours<Strings::Viewed>(d); })},
      {"simdjson-zero-copy", over([total, peer](const Document& d) {
         *total += parse_and_visit_simdjson<Strings::Viewed>(*peer, d);
       })},
      {"typed-read", over(read_records)},
      {"tree", over([total](const Document& d) { *total += build_tree(d); })},
  };
}

// One variant alone, for a profiler (valgrind --tool=callgrind counts the same on a busy machine).
bool profile(std::string_view name, int passes) {
  simdjson::dom::parser parser;
  std::uint64_t sink = 0;
  for (const tarvin::bench::Variant& variant : variants(passes, parser, sink)) {
    if (variant.name != name) continue;
    std::printf("%s: %.3f s for %d passes\n", variant.name.c_str(), variant.run(), passes);
    benchmark::DoNotOptimize(sink);
    return true;
  }
  std::fprintf(stderr, "no variant %.*s\n", static_cast<int>(name.size()), name.data());
  return false;
}

// Interleaved rounds; each round reads every document a few times. Returns whether both targets
// were met.
bool compare(int rounds) {
  namespace bench = tarvin::bench;
  // Short rounds, many of them: each ratio pairs runs taken moments apart.
  constexpr int kPasses = 40;
  simdjson::dom::parser parser;
  std::uint64_t sink = 0;
  const std::vector<bench::Variant> all = variants(kPasses, parser, sink);
  const char* const labels[] = {"ours, copying strings",
                                "simdjson, copying strings",
                                "ours, zero-copy",
                                "simdjson, zero-copy",
                                "typed read",
                                "tree alone"};
  const auto figures = bench::interleave(all, rounds);
  benchmark::DoNotOptimize(sink);
  const double bytes = static_cast<double>(total_bytes()) * kPasses;
  auto rate = [&](std::size_t v) { return bytes / bench::median(figures[v]) / 1e6; };
  const double copying = bench::median_ratio(figures[0], figures[1]);
  const double zero_copy = bench::median_ratio(figures[2], figures[3]);
  std::printf(
      "\n%zu documents, %zu bytes, %d interleaved rounds of %d passes, timed in this "
      "thread's processor time\n",
      documents().size(), total_bytes(), rounds, kPasses);
  bench::print_load();
  std::printf(
      "Equal work, both sides: parse the document, then visit every value in document order,\n"
      "unescape every key and string, convert every number to its value.\n"
      "  copying strings: each key and string into a new std::string\n"
      "  zero-copy:       each key and string as a view (ours: In::read_text, into the document\n"
      "                   or a scratch text when it holds an escape; simdjson: into its string\n"
      "                   buffer)\n");
  for (std::size_t v = 0; v < 4; ++v) {
    std::printf("  %-26s %8.1f MB/s (median)\n", labels[v], rate(v));
  }
  std::printf("  ours / simdjson, copying strings %6.2fx the time (median of the rounds' ratios)\n",
              copying);
  std::printf("  ours / simdjson, zero-copy       %6.2fx the time\n", zero_copy);
  std::printf("Typed read: the version records with every field in place, our reader alone.\n");
  std::printf("  %-26s %8.1f MB/s (median)\n", labels[4], rate(4));
  std::printf("Tree alone: our tokenizer building each tree, nothing visited.\n");
  std::printf("  %-26s %8.1f MB/s (median)\n", labels[5], rate(5));
  const bool copying_met = copying <= 1.5;
  const bool records_met = rate(4) >= 600;
  std::printf("target ours <= 1.5x simdjson's time, copying strings: %s\n",
              bench::verdict(copying_met));
  std::printf("target typed read >= 600 MB/s: %s\n", bench::verdict(records_met));
  return copying_met && records_met;
}

}  // namespace

int main(int argc, char** argv) {
  bool memory = false;
  int rounds = 21;
  std::string_view profiled;
  int passes = 20;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--memory") {
      memory = true;
    } else if (arg == "--profile" && i + 1 < argc) {
      profiled = argv[++i];
    } else if (arg == "--passes" && i + 1 < argc) {
      passes = std::max(1, std::atoi(argv[++i]));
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
  if (!profiled.empty()) return profile(profiled, passes) ? 0 : 1;
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  compare(rounds);
  return 0;
}
