// URL parse and serialise speed: 100,000 URLs of the kinds the launcher handles (library, maven,
// asset and metadata URLs), the web-platform-tests inputs, and asset URLs joined onto their base.
// items_per_second is URLs per second on one core.

#include <cstdint>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/url/url.hpp"

namespace {

using tarvin::utils::Url;

std::string random_hex(std::mt19937_64& random, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < digits; ++i) out += kHex[random() % 16];
  return out;
}

// Library, maven, asset and metadata URLs in the proportions an install sees: mostly assets.
std::vector<std::string> typical_urls() {
  std::mt19937_64 random(20240611);
  const std::vector<std::string> artifacts = {"lwjgl",         "lwjgl-glfw", "lwjgl-openal",
                                              "lwjgl-opengl",  "lwjgl-stb",  "lwjgl-tinyfd",
                                              "lwjgl-jemalloc"};
  const std::vector<std::string> classifiers = {"", "-natives-windows", "-natives-linux",
                                                "-natives-macos", "-natives-windows-arm64"};
  std::vector<std::string> urls;
  urls.reserve(100000);
  for (int i = 0; urls.size() < 100000; ++i) {
    switch (i % 10) {
      case 0: {
        const auto& artifact = artifacts[random() % artifacts.size()];
        const auto& classifier = classifiers[random() % classifiers.size()];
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
        const std::string hash = random_hex(random, 40);
        urls.push_back(
            fmt::format("https://resources.download.minecraft.net/{}/{}", hash.substr(0, 2), hash));
      }
    }
  }
  return urls;
}

struct WptInput {
  std::string input;
  std::optional<Url> base;
};

std::vector<WptInput> wpt_inputs() {
  std::ifstream in(std::string(TARVIN_FIXTURES_DIR) + "/wpt-url/urltestdata.json",
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<WptInput> inputs;
  for (const auto& test : nlohmann::json::parse(text.str())) {
    if (!test.is_object()) continue;
    WptInput item{test.at("input").get<std::string>(), std::nullopt};
    if (!test.at("base").is_null()) {
      auto base = Url::parse(test.at("base").get<std::string>());
      if (!base) continue;
      item.base = std::move(*base);
    }
    inputs.push_back(std::move(item));
  }
  return inputs;
}

void BM_ParseTypicalUrls(benchmark::State& state) {
  const auto urls = typical_urls();
  std::string serialised;
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& text : urls) {
      auto url = Url::parse(text);
      serialised = url->href();
      bytes += serialised.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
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

}  // namespace

BENCHMARK_MAIN();
