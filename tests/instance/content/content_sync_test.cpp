/*
 * Runs sync_instance_content on whole version documents and checks the plan it returns. The
 * fixture serves one asset index from a fake HTTP server and builds instance metadata around the
 * 1.20.1 documents; the tests then set launch or force on the shared request, damage the metadata
 * or swap in other documents before they sync. PlanDump turns a plan into JSON free of the
 * temporary directory and the server's address, so it can be compared with stored goldens. The
 * request, client and data directory last for a whole test, so an index fetched by one sync is on
 * disk for the next.
 */
#include "instance/content/content_sync.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "instance/version/version_json.hpp"
#include "support/digest.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"
#include "utils/json/json.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using utils::CheckTask;
using utils::platform::TargetPlatform;

const fs::path kUpstream = fs::path(TARVIN_FIXTURES_DIR) / "upstream";
const fs::path kData = fs::path(TARVIN_SOURCE_DIR) / "tests" / "instance" / "content" / "data";

// A file that cannot be opened leaves the stream failed, and parse throws on the empty input, so a
// missing fixture ends the test instead of comparing as null. Keys keep the order of the file, and
// equality of ordered_json objects depends on that order, so goldens must list their keys as
// PlanDump writes them.
Json read_json(const fs::path& path) {
  std::ifstream in(path);
  return Json::parse(in);
}

// The records of the instance that are no published documents; plan_goldens.py holds the same.
const Json kAuthlib = Json::parse(R"({"name":"moe.yushi:authlibinjector:1.2.8","downloads":{
  "artifact":{"sha1":"5f2c1c2b3f7c4d9e8a6b0c1d2e3f405162738495","size":349681,
  "url":"https://github.com/yushijinhun/authlib-injector/releases/download/v1.2.8/authlib-injector-1.2.8.jar"}}})");
const Json kContentRules = Json::parse(R"([
  {"path":"config/fml.toml","apply_on":"always","type":"config_options","config_type":"toml",
   "options":[{"key":["earlyWindowControl"],"value":false}]},
  {"path":"options.txt","apply_on":"always","type":"file","overwrite":false,
   "object":{"path":"options.txt","sha1":"3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e","size":120,
             "url":"https://cdn.example/pack/options.txt"}},
  {"path":"servers.dat","type":"file",
   "object":{"path":"servers.dat","sha1":"0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c","size":64,
             "url":"https://cdn.example/pack/servers.dat"}}
])");

// The result is the middle of a golden's file name, "plan_<os>_<arch>.json", so renaming an os or
// arch value means renaming the goldens too.
std::string platform_label(const TargetPlatform& platform) {
  return platform.os + "_" + platform.arch;
}

// The plan as the goldens hold it: paths below the data directory with "/", the fake server's
// address as "{server}", and the asset tasks (which come in no particular order) apart, sorted.
class PlanDump {
 public:
  PlanDump(fs::path data_dir, std::string server)
      : data_dir_(std::move(data_dir)), server_(std::move(server)) {}

  // Check, config and delete lists keep the plan's order, which makes that order part of what the
  // goldens fix. The last two keys are constant empty arrays and are not read from the plan.
  Json operator()(const SyncPlan& plan) const {
    Json checks = Json::array(), assets = Json::array(), configs = Json::array();
    for (const CheckTask& task : plan.check_tasks) {
      (is_asset(task) ? assets : checks).push_back(dump(task));
    }
    std::sort(assets.begin(), assets.end(), [](const Json& a, const Json& b) {
      return a["path"].get<std::string>() < b["path"].get<std::string>();
    });
    for (const ConfigTask& task : plan.config_tasks) {
      Json options = Json::array();
      for (const ConfigOption& option : task.options) {
        Json key = Json::array();
        for (const EitherUntagged& part : option.key) {
          // A key part is a variant; visiting it pushes the held value with its own JSON type, so
          // a part that is not a string does not turn into one in the dump.
          std::visit([&](const auto& v) { key.push_back(v); }, part);
        }
        options.push_back({{"key", key}, {"value", option.value}});
      }
      // Indexed by the numeric value of the config type, so the names must stand in the order of
      // the enumerators, counted from 0. A fifth enumerator needs a fifth name here, or the lookup
      // runs past the array.
      constexpr const char* kTypes[] = {"json", "yaml", "toml", "properties"};
      configs.push_back({{"target", relative(task.target)},
                         {"config_type", kTypes[static_cast<int>(task.config_type)]},
                         {"options", options}});
    }
    Json deletes = Json::array();
    for (const fs::path& path : plan.deletes) deletes.push_back(relative(path));
    return {{"check_tasks", checks}, {"asset_tasks", assets},           {"config_tasks", configs},
            {"deletes", deletes},    {"optional_links", Json::array()}, {"notices", Json::array()}};
  }

  // The index file itself, at "assets/indexes/5.json", is no asset by this test; only files below
  // "assets/objects/" are. Public because the tests also use it to find where the run of assets
  // starts and ends.
  bool is_asset(const CheckTask& task) const {
    return relative(task.path).starts_with("assets/objects/");
  }

 private:
  // Works on the text of the paths alone, so files that do not exist yet are fine. A path outside
  // the data directory comes out with leading "..", which makes an escape visible in a golden
  // mismatch.
  std::string relative(const fs::path& path) const {
    return path.lexically_relative(data_dir_).generic_string();
  }
  // An absent size or SHA-1 becomes JSON null, which keeps "not checked" apart from a size of 0 or
  // an empty digest.
  Json dump(const CheckTask& task) const {
    std::string url = task.url.href();
    if (url.starts_with(server_)) url = "{server}" + url.substr(server_.size());
    return {{"path", relative(task.path)},
            {"url", url},
            {"size", task.size ? Json(*task.size) : Json()},
            {"sha1", task.sha1 ? Json(*task.sha1) : Json()}};
  }

  fs::path data_dir_;
  std::string server_;
};

class RealDocumentsContentSync : public test::TempDataDirTest {
 protected:
  // Writing options.txt beforehand lets the rule with "overwrite": false meet an existing file,
  // while servers.dat stays absent. The index text is kept in index_ because metadata() has to
  // hash exactly the bytes that are served.
  void SetUp() override {
    index_ = test::read_file(kData / "asset_index_5.json");
    server_.serve("/indexes/5.json", {.body = index_});
    test::write_file(request_.instance.minecraft_dir() / "options.txt", "the player's");
  }

  // The 1.20.1 document followed by its Forge loader document, with the asset index on the fake.
  InstanceMetadata metadata(std::string_view policy) const {
    // Only the index's digest and address are replaced; the rest of the document stays as
    // published. The digest is computed from the served bytes, so the two agree even after the
    // index fixture is edited.
    Json base = read_json(kUpstream / "mojang" / "versions" / "1.20.1.json");
    base["assetIndex"]["sha1"] = test::sha1_hex(index_);
    base["assetIndex"]["url"] = server_.url("/indexes/5.json");
    Json extra = Json::array();
    const Json old = read_json(kUpstream / "mojang" / "versions" / "1.12.2.json");
    // Brings two libraries with a "natives" map from the older document into extra_forge_libs, so
    // that form of library passes through the plan as well. The name alone does not decide: a
    // record of the same name without "natives" is skipped.
    for (const Json& library : old["libraries"]) {
      const std::string name = library["name"];
      if (library.contains("natives") && (name == "net.java.jinput:jinput-platform:2.0.5" ||
                                          name == "com.mojang:text2speech:1.10.3")) {
        extra.push_back(library);
      }
    }
    // The order in "versions" matters to the tests below: versions[0] is the base document with
    // the client download and the asset index, and versions.back() is the loader document.
    Json document = {
        {"id", "pack"},
        {"mod_sync", {{"mode", "delta"}}},
        {"resource_sync", policy},
        {"overrides_applied", true},
        {"resources_url_base", server_.url("/objects/")},
        {"extra_forge_libs", extra},
        {"authlib_injector", kAuthlib},
        {"content_rules", kContentRules},
        {"versions",
         {base, read_json(kUpstream / "forge" / "version_manifests" / "1.20.1-47.4.23.json")}},
    };
    // EXPECT is used because ASSERT cannot return from a function with a result. After a parse
    // failure the caller gets empty metadata and goes on, with the parse error already reported.
    auto parsed = parse_instance_metadata(document.dump());
    EXPECT_TRUE(parsed) << parsed.error().message();
    return parsed ? std::move(*parsed) : InstanceMetadata{};
  }

  std::expected<SyncPlan, InstanceMetadataError> sync(const InstanceMetadata& m,
                                                      const TargetPlatform& platform) {
    return sync_instance_content(m, client_, request_, platform);
  }

  test::FakeHttpServer server_;
  utils::http::Client client_ = *utils::http::Client::build();
  // Initialised while the fixture is constructed, before SetUp runs, so the base class must
  // already have its directory by then. Tests change launch and force on this object, and sync()
  // passes it on as it stands.
  SyncRequest request_{.instance = InstanceDir(data_dir(), "pack")};
  std::string index_;
};

TEST_F(RealDocumentsContentSync, PlansMatchTheReviewedGoldens) {
  struct Mode {
    std::string name;
    std::string policy;
    bool launch;
  };
  // The names are the keys inside a golden file. "install" has to come first: it is the plan that
  // fetches the asset index, which a later one then finds on disk.
  const std::vector<Mode> modes = {{"install", "on_update", false},
                                   {"launch_on_update", "on_update", true},
                                   {"launch_always_fast", "always_fast", true}};
  const PlanDump dump(data_dir(), server_.base_url());
  std::vector<const TargetPlatform*> platforms = {&TargetPlatform::windows_x86_64()};
  // Windows is planned on every host; the host's own platform is added only when it differs, so no
  // golden is compared twice.
  if (TargetPlatform::host() != TargetPlatform::windows_x86_64()) {
    platforms.push_back(&TargetPlatform::host());
  }
  for (const TargetPlatform* platform : platforms) {
    const fs::path golden_file = kData / ("plan_" + platform_label(*platform) + ".json");
    if (!fs::exists(golden_file)) {
      ADD_FAILURE() << "no golden for " << platform_label(*platform);
      continue;
    }
    const Json goldens = read_json(golden_file);
    for (const Mode& mode : modes) {
      SCOPED_TRACE(platform_label(*platform) + " " + mode.name);
      // request_ outlives the iteration, so the flag is set for each mode, including back to false
      // when the next platform starts with "install".
      request_.launch = mode.launch;
      auto plan = sync(metadata(mode.policy), *platform);
      ASSERT_TRUE(plan) << plan.error().message();
      EXPECT_EQ(dump(*plan), goldens[mode.name]);

      // Client jar, libraries and agent, then the asset objects in one run, then the rules.
      const auto& tasks = plan->check_tasks;
      // Two searches bound the run of assets. For tasks jar, library, asset, asset, options.txt
      // they stop at positions 2 and 4, and no asset may follow position 4. A plan without assets
      // puts both at the end, and the checks then hold trivially.
      const auto first_asset =
          std::ranges::find_if(tasks, [&](auto& t) { return dump.is_asset(t); });
      const auto after_assets =
          std::find_if(first_asset, tasks.end(), [&](auto& t) { return !dump.is_asset(t); });
      EXPECT_TRUE(
          std::none_of(after_assets, tasks.end(), [&](auto& t) { return dump.is_asset(t); }));
      EXPECT_TRUE(std::all_of(after_assets, tasks.end(), [&](const CheckTask& t) {
        return utils::path_is_under(request_.instance.minecraft_dir(), t.path);
      }));
    }
  }
  // The index was fetched by the first plan and read from disk ever after.
  EXPECT_EQ(server_.request_count("/indexes/5.json"), 1u);
  EXPECT_EQ(test::read_file(data_dir() / "assets" / "indexes" / "5.json"), index_);
}

TEST_F(RealDocumentsContentSync, TheVersionChainAndItsLibrariesMustBeUsable) {
  struct Case {
    std::string name;
    std::function<void(InstanceMetadata&)> change;
    std::string variant;
  };
  // Each case breaks one thing in otherwise usable metadata, so the variant named is the one that
  // this fault alone causes.
  const std::vector<Case> cases = {
      {"no versions", [](InstanceMetadata& m) { m.versions.clear(); }, "MissingVersionMetadata"},
      {"no downloads", [](InstanceMetadata& m) { m.versions[0].downloads.reset(); },
       "MissingClientDownload"},
      {"no client", [](InstanceMetadata& m) { m.versions[0].downloads->client.reset(); },
       "MissingClientDownload"},
      {"climbing id", [](InstanceMetadata& m) { m.versions.back().id = ".."; }, "VersionMetadata"},
      {"separator id", [](InstanceMetadata& m) { m.versions.back().id = "a/b"; },
       "VersionMetadata"},
      {"agent", [](InstanceMetadata& m) { m.authlib_injector.name = "../x:y:z"; }, "LibraryRemote"},
      {"climbing index id", [](InstanceMetadata& m) { m.versions[0].asset_index->id = "../5"; },
       "AssetsMetadata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, since the change is made in place and would otherwise carry over
    // into the next one.
    InstanceMetadata m = metadata("always");
    c.change(m);
    auto plan = sync(m, TargetPlatform::windows_x86_64());
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().variant_name(), c.variant) << plan.error().message();
  }
  // A launch under on_update does not look at the chain at all; the rules still run.
  request_.launch = true;
  InstanceMetadata m = metadata("on_update");
  m.versions.clear();
  auto plan = sync(m, TargetPlatform::windows_x86_64());
  ASSERT_TRUE(plan) << plan.error().message();
  // No check task is left: options.txt exists and may not be overwritten, and the servers.dat
  // rule, which has no apply_on, adds nothing at this launch. The one config task is the
  // config/fml.toml rule.
  EXPECT_TRUE(plan->check_tasks.empty());
  EXPECT_EQ(plan->config_tasks.size(), 1u);
  // The count covers the loop above too, so each of those refusals came before any request for the
  // index, including the one for the index id "../5".
  EXPECT_EQ(server_.request_count("/indexes/5.json"), 0u);
}

TEST_F(RealDocumentsContentSync, AForcedSyncGivesAssetObjectsTheirDigests) {
  request_.force = true;
  auto plan = sync(metadata("always_fast"), TargetPlatform::windows_x86_64());
  ASSERT_TRUE(plan) << plan.error().message();
  const PlanDump dump(data_dir(), server_.base_url());
  std::size_t assets = 0;
  for (const CheckTask& task : plan->check_tasks) {
    // Applies to the libraries and jars as well as the assets, so under force no task may rest on
    // size alone, even with the always_fast policy.
    ASSERT_TRUE(task.sha1) << task.path;
    if (!dump.is_asset(task)) continue;
    ++assets;
    // An asset object is stored under its own SHA-1, so the file name gives the expected digest.
    EXPECT_EQ(*task.sha1, task.path.filename().string());
  }
  // Keeps the loop from passing without having met an asset.
  EXPECT_EQ(assets, 6u);
}

// Every version document of the fixtures (and *.json of $TARVIN_EXTRA_FIXTURES) as a chain of its
// own plans its client jar first and every file below the data directory, for both profiles, or
// fails with the error of the stage that cannot use it.
TEST_F(RealDocumentsContentSync, EveryVersionDocumentPlansInsideTheDataDirectory) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kUpstream / "mojang" / "versions")) {
    files.push_back(entry.path());
  }
  // Files before this index are the fixtures and must parse and plan; files from it on come from
  // the environment's directory and may be refused.
  const std::size_t real = files.size();
  if (const char* extra = std::getenv("TARVIN_EXTRA_FIXTURES"); extra != nullptr && *extra != 0) {
    for (const auto& entry : fs::directory_iterator(extra)) {
      if (entry.is_regular_file() && entry.path().extension() == ".json") {
        files.push_back(entry.path());
      }
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].string());
    auto version = parse_version_metadata_json(test::read_file(files[i]));
    if (!version) {
      EXPECT_GE(i, real) << version.error().message();
      continue;
    }
    version->asset_index.reset();  // no network here; the asset stage has its own tests
    InstanceMetadata m;
    m.versions = {*version};
    // The agent goes into every plan, which is why a successful one holds at least two tasks: the
    // client jar and the agent.
    m.authlib_injector = *utils::json::read<Library>(kAuthlib.dump());
    for (const TargetPlatform* platform :
         {&TargetPlatform::windows_x86_64(), &TargetPlatform::host()}) {
      auto plan = sync(m, *platform);
      if (!plan) {
        EXPECT_GE(i, real) << plan.error().message();
        // Even an extra document may fail only in these three ways; another variant would mean
        // that a later stage failed on input it should not have received.
        EXPECT_TRUE(plan.error().is<InstanceMetadataError::MissingClientDownload>() ||
                    plan.error().is<InstanceMetadataError::VersionMetadata>() ||
                    plan.error().is<InstanceMetadataError::LibraryRemote>())
            << plan.error().debug();
        continue;
      }
      // ASSERT, because front() below is undefined on an empty list.
      ASSERT_GE(plan->check_tasks.size(), 2u);
      EXPECT_EQ(plan->check_tasks.front().path,
                data_dir() / "versions" / version->id / (version->id + ".jar"));
      EXPECT_EQ(plan->check_tasks.front().url, version->downloads->client->url);
      for (const CheckTask& task : plan->check_tasks) {
        EXPECT_TRUE(utils::path_is_under(data_dir(), task.path)) << task.path;
      }
    }
  }
}

}  // namespace
}  // namespace tarvin::instance
