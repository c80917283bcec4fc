// URL parse and serialise speed: 100,000 URLs of the kinds the launcher handles (library, maven,
// asset and metadata URLs), the web-platform-tests inputs, and asset URLs joined onto their base.
// items_per_second is URLs per second on one core.
//
// Then the typical URLs against curl's URL API (curl_url_set, then curl_url_get of the whole URL,
// one handle reused) in interleaved rounds. Target: twice the rate of 2.2 M URLs/s measured before
// the parser's shortcut for common URLs, that is at least 4.4 M/s; curl's API was 3.8x slower
// than ours then, so the same target in the same run reads: at least 7.6x curl's rate.
//
//   bench_url_parse [--rounds N] [Google Benchmark options]

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interleave.hpp"
#include "utils/json/json.hpp"
#include "utils/url/url.hpp"

namespace {

using tarvin::utils::Url;

// Takes one draw from the generator per digit, so a 40-digit hash advances it by 40 and shapes all
// that is drawn after it.
std::string random_hex(std::mt19937_64& random, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < digits; ++i) out += kHex[random() % 16];
  return out;
}

// Library, maven, asset and metadata URLs in the proportions an install sees: mostly assets.
std::vector<std::string> typical_urls() {
  // The fixed seed gives every call in the program the same list, so our parser and curl's are
  // timed on identical URLs.
  std::mt19937_64 random(20240611);
  const std::vector<std::string> artifacts = {"lwjgl",         "lwjgl-glfw", "lwjgl-openal",
                                              "lwjgl-opengl",  "lwjgl-stb",  "lwjgl-tinyfd",
                                              "lwjgl-jemalloc"};
  // The empty classifier yields the plain jar, the others its native variants.
  const std::vector<std::string> classifiers = {"", "-natives-windows", "-natives-linux",
                                                "-natives-macos", "-natives-windows-arm64"};
  std::vector<std::string> urls;
  urls.reserve(100000);
  // Each pass adds exactly one URL, and the last digit of `i` picks its kind. Digits 0 to 3 have a
  // case each and the other six fall to the assets, so the list holds 10,000 of each of the first
  // four kinds and 60,000 asset URLs.
  for (int i = 0; urls.size() < 100000; ++i) {
    switch (i % 10) {
      case 0: {
        const auto& artifact = artifacts[random() % artifacts.size()];
        const auto& classifier = classifiers[random() % classifiers.size()];
        // With "lwjgl-glfw", 2 and "-natives-linux" the path ends in
        // "lwjgl-glfw/3.3.2/lwjgl-glfw-3.3.2-natives-linux.jar".
        urls.push_back(
            fmt::format("https://libraries.minecraft.net/org/lwjgl/{0}/3.3.{1}/{0}-3.3.{1}{2}.jar",
                        artifact, random() % 4, classifier));
        break;
      }
      case 1:
        urls.push_back(fmt::format(
            "https://maven.minecraftforge.net/net/minecraftforge/forge/1.20.1-47.{0}.{1}/"
            "forge-1.20.1-47.{0}.{1}-installer.jar",
            random() % 4, random() % 30));
        break;
      case 2:
        urls.push_back(
            fmt::format("https://maven.fabricmc.net/net/fabricmc/fabric-loader/0.15.{0}/"
                        "fabric-loader-0.15.{0}.jar",
                        random() % 12));
        break;
      case 3:
        urls.push_back(fmt::format("https://piston-meta.mojang.com/v1/packages/{}/1.20.{}.json",
                                   random_hex(random, 40), random() % 7));
        break;
      default: {
        // The folder is the first two digits of the hash, so a hash starting "ab12" ends up as
        // "ab/ab12...".
        const std::string hash = random_hex(random, 40);
        urls.push_back(
            fmt::format("https://resources.download.minecraft.net/{}/{}", hash.substr(0, 2), hash));
      }
    }
  }
  return urls;
}

// The base is parsed ahead of time, so the benchmark times only the input against it; without a
// base the input is parsed on its own.
struct WptInput {
  std::string input;
  std::optional<Url> base;
};

std::vector<WptInput> wpt_inputs() {
  std::ifstream in(std::string(TARVIN_FIXTURES_DIR) + "/wpt-url/urltestdata.json",
                   std::ios::binary);
  // A file that cannot be opened leaves the text empty, and the JSON parser then throws instead of
  // letting the benchmark run on no inputs.
  std::stringstream text;
  text << in.rdbuf();
  std::vector<WptInput> inputs;
  for (const auto& test : nlohmann::json::parse(text.str())) {
    // The test data mixes plain strings, which are remarks, in among the test objects.
    if (!test.is_object()) continue;
    WptInput item{test.at("input").get<std::string>(), std::nullopt};
    if (!test.at("base").is_null()) {
      auto base = Url::parse(test.at("base").get<std::string>());
      // A case whose base does not parse is left out; kept without its base it would be a
      // different test.
      if (!base) continue;
      item.base = std::move(*base);
    }
    inputs.push_back(std::move(item));
  }
  return inputs;
}

void BM_ParseTypicalUrls(benchmark::State& state) {
  // Built before the timed loop, so generating the URLs does not count.
  const auto urls = typical_urls();
  std::string serialised;
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& text : urls) {
      // The result is used unchecked, so every kind of URL that `typical_urls` makes has to be one
      // the parser accepts.
      auto url = Url::parse(text);
      serialised = url->href();
      bytes += serialised.size();
    }
    // Keeps the summed lengths observable, so the compiler cannot drop the parsing as unused work.
    benchmark::DoNotOptimize(bytes);
  }
  // One iteration handles the whole list, so the items are iterations times URLs: 100,000 URLs in
  // 20 ms show as 5 M/s.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * urls.size()));
}
BENCHMARK(BM_ParseTypicalUrls)->Unit(benchmark::kMillisecond);

void BM_ParseWptInputs(benchmark::State& state) {
  const auto inputs = wpt_inputs();
  std::string serialised;
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& item : inputs) {
      auto url = Url::parse(item.input, item.base ? &*item.base : nullptr);
      // Many of these inputs are invalid on purpose. A rejected one adds no bytes but still counts
      // as an item, since refusing it takes time too.
      if (url) {
        serialised = url->href();
        bytes += serialised.size();
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * inputs.size()));
}
BENCHMARK(BM_ParseWptInputs)->Unit(benchmark::kMicrosecond);

void BM_JoinAssetObjects(benchmark::State& state) {
  // The slash at the end makes the root the folder that references resolve against, so
  // "ab/ab12..." becomes "/ab/ab12..." on this host.
  const Url base = *Url::parse("https://resources.download.minecraft.net/");
  std::mt19937_64 random(7);
  std::vector<std::string> references;
  for (int i = 0; i < 100000; ++i) {
    const std::string hash = random_hex(random, 40);
    references.push_back(hash.substr(0, 2) + "/" + hash);
  }
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& reference : references) bytes += base.join(reference)->href().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * references.size()));
}
BENCHMARK(BM_JoinAssetObjects)->Unit(benchmark::kMillisecond);

void BM_CurlUrlApiTypicalUrls(benchmark::State& state) {
  const auto urls = typical_urls();
  // One handle serves all URLs. Each is absolute, so setting it replaces the previous one whole
  // and nothing carries over.
  CURLU* handle = curl_url();
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& text : urls) {
      char* href = nullptr;
      if (curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
          curl_url_get(handle, CURLUPART_URL, &href, 0) == CURLUE_OK) {
        bytes += std::char_traits<char>::length(href);
        // The text was allocated by curl and belongs to the caller, so it is released for each
        // URL; that cost is part of the measured time.
        curl_free(href);
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  curl_url_cleanup(handle);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * urls.size()));
}
BENCHMARK(BM_CurlUrlApiTypicalUrls)->Unit(benchmark::kMillisecond);

// Interleaved rounds of ours and curl's API over the typical URLs; returns whether the target
// was met.
bool compare_with_curl(int rounds) {
  namespace bench = tarvin::bench;
  const auto urls = typical_urls();
  std::string serialised;
  std::size_t sink = 0;
  CURLU* handle = curl_url();
  // The order matters: the figures come back by position and are read below as 0 for ours and 1
  // for curl. Both lambdas use the handle, the buffer and the sum by reference, so the handle may
  // be cleaned up only after the rounds.
  const std::vector<bench::Variant> variants = {
      {"ours",
       [&] {
         return bench::seconds_of([&] {
           for (const auto& text : urls) {
             auto url = Url::parse(text);
             serialised = url->href();
             sink += serialised.size();
           }
         });
       }},
      {"curl_url",
       [&] {
         return bench::seconds_of([&] {
           for (const auto& text : urls) {
             char* href = nullptr;
             if (curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
                 curl_url_get(handle, CURLUPART_URL, &href, 0) == CURLUE_OK) {
               sink += std::char_traits<char>::length(href);
               curl_free(href);
             }
           }
         });
       }},
  };
  const auto figures = bench::interleave(variants, rounds);
  curl_url_cleanup(handle);
  benchmark::DoNotOptimize(sink);

  const double count = static_cast<double>(urls.size());
  // Figures are seconds per pass over the list, so 100,000 URLs in a median of 0.02 s make 5 M/s.
  const double ours_rate = count / bench::median(figures[0]) / 1e6;
  const double curl_rate = count / bench::median(figures[1]) / 1e6;
  // Curl's time is divided by ours, so a larger figure means ours is faster: 0.16 s against 0.02 s
  // is 8x and meets the target.
  const double times_curl = bench::median_ratio(figures[1], figures[0]);
  std::printf("\n%zu typical URLs, parse + href, %d interleaved rounds\n", urls.size(), rounds);
  bench::print_load();
  std::printf("  ours              %6.2f M/s (median)\n", ours_rate);
  std::printf("  curl URL API      %6.2f M/s (median)\n", curl_rate);
  std::printf("  ours / curl       %6.2fx (median of the rounds' ratios)\n", times_curl);
  const bool rate_met = ours_rate >= 4.4;
  const bool ratio_met = times_curl >= 7.6;
  std::printf("target >= 4.4 M/s: %s; the same against the peer, >= 7.6x curl's rate: %s\n",
              bench::verdict(rate_met), bench::verdict(ratio_met));
  // Only the ratio decides the result. The absolute rate depends on the machine and its load, and
  // its verdict is just printed.
  return ratio_met;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    // Our own option is taken out before Google Benchmark sees the arguments, as it would be
    // reported as unrecognised. A final "--rounds" without a value stays in the list and ends the
    // program that way.
    if (std::string_view(argv[i]) == "--rounds" && i + 1 < argc) {
      // Text that is not a number reads as 0 and is raised to 1, so at least one round runs.
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  // Removes the options it knows from the list and lowers the count, so whatever is left besides
  // the program name is an error.
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The verdicts are for reading only; the exit status does not depend on them.
  compare_with_curl(rounds);
  return 0;
}
