// Publishing the backend state with 200 installed instances from one catalog: each instance has a
// real-size "meta.json" (the game version document of the fixtures and a loader profile) and a
// "settings.json". The floor is reading and parsing the same 400 files once, in the same run; the
// publish builds all four snapshots and sends them.
//
// Interleaved rounds of the floor and the publish. Targets: the publish at most 1.5x the floor
// (median of the rounds' ratios) and under 100 ms.
//
//   bench_publish [--rounds N]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../interleave.hpp"
#include "backend/instance_snapshot.hpp"
#include "backend/publish.hpp"
#include "backend/state.hpp"
#include "bridge/bridge.hpp"
#include "instance/metadata.hpp"
#include "instance/storage.hpp"
#include "instance/user_settings.hpp"
#include "instance/version/version_metadata.hpp"
#include "utils/platform/file_io.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvin;

// Sets the folder count, the "%d instances" of the report and the view count checked after the
// timing. Two files are timed per instance, so 200 gives the 400 files the first variant's label
// states.
constexpr int kInstances = 200;
constexpr std::string_view kCatalog = "http://catalog.bench.test/";

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// Returns the whole file as text. A file that can't be opened gives an empty string, not an error,
// so a missing fixture shows up as a parse error in bench_metadata.
std::string read_fixture(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Removes the scratch folder however main ends.
struct Scratch {
  fs::path path;
  ~Scratch() {
    // The overload with an error code is used so that a failed removal doesn't throw out of the
    // destructor. A folder that was never created is no error either.
    std::error_code error;
    fs::remove_all(path, error);
  }
};

// Builds the metadata every instance shares: the fixture's game version first, then a small loader
// profile that inherits from it by id.
instance::InstanceMetadata bench_metadata() {
  const fs::path versions = fs::path(TARVIN_FIXTURES_DIR) / "upstream/mojang/versions";
  auto game = instance::parse_version_metadata_json(read_fixture(versions / "1.20.1.json"));
  if (!game) {
    std::fprintf(stderr, "cannot read the 1.20.1 version document: %s\n",
                 game.error().message().c_str());
    // std::exit skips the destructors of main's locals, the Scratch among them. That leaves
    // nothing behind, because main calls this before it creates its first folder.
    std::exit(1);
  }
  instance::InstanceMetadata metadata;
  metadata.id = "bench-pack";
  metadata.display_name = std::string("Bench pack");
  metadata.default_xmx = "6G";
  metadata.versions.push_back(*game);
  instance::VersionMetadata loader;
  loader.id = "fabric-loader-0.15.11-1.20.1";
  loader.inherits_from = "1.20.1";
  loader.main_class = "net.fabricmc.loader.impl.launch.knot.KnotClient";
  // A loader profile carries a few dozen libraries of its own.
  loader.libraries.assign(
      game->libraries.begin(),
      game->libraries.begin() +
          static_cast<std::ptrdiff_t>(std::min<std::size_t>(30, game->libraries.size())));
  metadata.versions.push_back(std::move(loader));
  return metadata;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  // Looks at each argument in turn and reads the one after it. Text that atoi can't read counts as
  // 0, which the lower bound turns into 1 round.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }

  // The process id in the name keeps two benchmarks running at once out of each other's folders.
  Scratch scratch{fs::temp_directory_path() / fmt::format("tarvin-bench-publish-{}", ::getpid())};
  const fs::path data_dir = scratch.path / "data";
  // Serialized once; the same bytes go into each instance's folder, so the parse cost is equal for
  // all 200.
  std::string meta;
  instance::serialize_instance_metadata(bench_metadata(), meta);
  const std::string settings =
      R"({"xmx_mb": 4096, "jvm_opts": "-XX:+UseG1GC", "optional_mod_sets": {"shaders": true}})";

  backend::BackendState state;
  state.data_dir = data_dir;
  const auto catalog_url = utils::Url::parse(kCatalog).value();
  state.settings.backend_urls = {catalog_url};
  auto manifest = std::make_shared<instance::InstanceManifest>();
  std::vector<fs::path> files;
  for (int i = 0; i < kInstances; ++i) {
    const std::string id = fmt::format("pack-{:03}", i);
    // One installed instance and, further down, its catalog entry. Both carry the same id and the
    // same digest, so the local copy matches what the catalog lists.
    instance::LocalInstance local;
    local.handle.value = fmt::format("remote:http://catalog.bench.test#{}", id);
    local.folder_name = id;
    local.source = instance::RemoteSource{catalog_url, id};
    local.last_synced_sha1 = "0123456789abcdef0123456789abcdef01234567";
    const fs::path dir = data_dir / "instances" / id;
    fs::create_directories(dir);
    if (!instance::write_descriptor_file(dir / "local_instance.json", local)) return 1;
    std::ofstream(dir / "meta.json", std::ios::binary) << meta;
    std::ofstream(dir / "settings.json", std::ios::binary) << settings;
    // The order matters: the floor walks this list in steps of two and takes the even index as
    // metadata, the odd one as settings. For pack-001 these are files[2] and files[3].
    files.push_back(dir / "meta.json");
    files.push_back(dir / "settings.json");

    instance::InstanceManifestEntry entry;
    entry.id = id;
    entry.display_name = std::string("Pack ") + id;
    entry.sha1 = *local.last_synced_sha1;
    entry.required_java_version = "17";
    entry.minecraft_version = "1.20.1";
    entry.loader = "Fabric";
    manifest->instances.push_back(std::move(entry));
  }
  // The descriptors are read back from the disk, so the state holds what the loader makes of the
  // files and not the structs built above. A failed load ends the program through value().
  state.local_instances = instance::load_instance_descriptors(data_dir).value().instances;
  state.catalogs[catalog_url] =
      backend::CatalogState{manifest, std::nullopt, backend::CatalogStatus::Ready};

  // Shared by both variants and never set back to true. Once it is false, the && chains below skip
  // their parsing, so later timings mean nothing; main therefore checks it before it uses any
  // figure.
  bool ok = true;
  const std::vector<bench::Variant> variants = {
      {"read and parse 400 files",
       [&] {
         return bench::seconds_of([&] {
           for (std::size_t i = 0; i < files.size(); i += 2) {
             auto meta_bytes = utils::platform::read_whole_file(files[i]);
             auto settings_bytes = utils::platform::read_whole_file(files[i + 1]);
             ok = ok && meta_bytes && settings_bytes &&
                  instance::parse_instance_metadata(*meta_bytes).has_value() &&
                  instance::deserialize_instance_user_settings(*settings_bytes).has_value();
           }
         });
       }},
      {"publish_backend_state",
       [&] {
         return bench::seconds_of([&] {
           // A new bridge for each run lets the event count start at zero. Making it and draining
           // its events are part of the timed work.
           bridge::Bridge bridge = bridge::make_bridge();
           backend::publish_backend_state(state, bridge.backend.events);
           std::size_t events = 0;
           while (bridge.frontend.events.try_recv()) ++events;
           // One event is expected for each of the four snapshots; more or fewer fails the run.
           ok = ok && events == 4;
         });
       }},
  };
  bench::print_load();
  const auto figures = bench::interleave(variants, rounds);
  if (!ok) {
    std::fprintf(stderr, "a timed run failed\n");
    return 1;
  }
  // Built once more outside the timing, to prove that the publish had all 200 instances to show
  // and wasn't fast because some were dropped.
  const auto views = backend::build_instance_entries(state);
  if (views->size() != kInstances) {
    std::fprintf(stderr, "expected %d views, got %zu\n", kInstances, views->size());
    return 1;
  }

  const double floor = bench::median(figures[0]);
  const double publish = bench::median(figures[1]);
  // Ratios are taken within a round, then the median. With floors of 10, 20 and 30 ms and
  // publishes of 12, 30 and 33 ms, the ratios are 1.2, 1.5 and 1.1, so the result is 1.2, while
  // the two medians alone would give 30 / 20 = 1.5.
  const double ratio = bench::median_ratio(figures[1], figures[0]);
  std::printf("%d instances, meta.json %zu bytes each, %d interleaved rounds\n", kInstances,
              meta.size(), rounds);
  std::printf("  read and parse %zu files   %8.2f ms\n", files.size(), floor * 1e3);
  std::printf("  publish_backend_state      %8.2f ms  (%.2f x the floor)\n", publish * 1e3, ratio);
  std::printf("\ntarget publish <= 1.5 x the floor: %.2f x %s\n", ratio, verdict(ratio <= 1.5));
  std::printf("target publish < 100 ms: %.2f ms %s\n", publish * 1e3, verdict(publish < 0.1));
  // A missed target is only printed. The exit code tells whether the runs worked, not whether they
  // were fast enough.
  return 0;
}
