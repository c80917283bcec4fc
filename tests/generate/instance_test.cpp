/*
 * Runs generate_instance from request to result against a fake of the game services and a
 * temporary data folder, and checks the returned metadata, the files left on disk, the requests
 * the fake counted and the log. The fixture tests share their fake, folder and agent between the
 * helpers, so a second generation in one test sees what the first one stored. The table test does
 * without the fixture and builds a new fake and folder per row, because rows edit the manifest and
 * compare request counts. Responses and disk content have to be in place before generation starts.
 */
#include "generate/instance.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "instance/metadata.hpp"
#include "support/digest.hpp"
#include "support/generate/game_services_fake.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/error_chain.hpp"

namespace tarvin::generate {
namespace {

namespace fs = std::filesystem;
using test_support::expect_lwjgl_331_in_place;
using test_support::GameServicesFake;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using utils::log::Level;

// Holds one fake, one data folder and one agent library per test. GoogleTest constructs the
// fixture anew for every test, so request counts start at zero and no stored document carries over
// from another test.
class GenerateInstance : public ::testing::Test {
 protected:
  // Builds the smallest request; a test sets further fields on the returned value. The id has to
  // stay equal to the one generate() gives InstanceDir, since both describe the same instance.
  GenerateRequest request(std::string version, LoaderKind loader = LoaderKind::Vanilla,
                          std::optional<std::string> loader_version = std::nullopt) {
    return GenerateRequest{.id = "my-instance",
                           .minecraft_version = std::move(version),
                           .loader = loader,
                           .loader_version = std::move(loader_version),
                           .client = services.client()};
  }

  // Forwards to generate_instance with the fixture's folder, endpoints and agent. A default
  // stop_token has no stop state, so a test that passes none can never be cancelled. With prebuilt
  // left at nullopt no mod entries are handed in, which is different from handing in an empty
  // list.
  std::expected<GeneratedInstance, GenerateError> generate(
      GenerateRequest request, std::stop_token stop = {},
      std::optional<std::vector<instance::ModEntry>> prebuilt = std::nullopt) {
    return generate_instance(std::move(request), std::move(prebuilt),
                             instance::InstanceDir(data_dir, "my-instance"), data_dir, nullptr,
                             services.endpoints(), stop, agent);
  }

  // Counts how often the document of this version was asked for; a zero shows that the result came
  // from disk.
  std::size_t version_requests(std::string_view id) {
    return services.server().request_count(GameServicesFake::version_path(id));
  }
  // For "1.20.1" this gives data_dir/versions/1.20.1/1.20.1.json. The id is turned into a
  // std::string first because a string_view cannot be joined to a literal with +.
  fs::path stored_version(std::string_view id) const {
    return data_dir / "versions" / id / (std::string(id) + ".json");
  }

  // Declaration order matters here: data_dir is initialised from temp and agent from services, so
  // both sources have to be declared before them.
  GameServicesFake services;
  test::TempDir temp;
  fs::path data_dir = temp.path() / "data";
  instance::Library agent = services.agent();
};

TEST_F(GenerateInstance, VanillaInstance) {
  services.serve_manifest();
  test::LogCapture logs;
  GenerateRequest vanilla = request("1.20.1");
  vanilla.display_name = instance::LocalizedString(std::string("My world"));
  vanilla.default_xmx = "4G";
  vanilla.mod_sync.mode = instance::ModSyncMode::Mirror;
  vanilla.resource_sync = instance::SyncPolicy::Always;

  // The request is passed as an lvalue, so generate() works on a copy and the fields set above can
  // still be compared with the metadata below.
  auto generated = generate(vanilla);
  // A fatal assertion is needed, because the next line dereferences the result and that is
  // undefined when it holds an error.
  ASSERT_TRUE(generated) << generated.error().message();
  const instance::InstanceMetadata& metadata = generated->metadata;

  EXPECT_EQ(metadata.id, "my-instance");
  EXPECT_EQ(metadata.display_name, vanilla.display_name);
  EXPECT_EQ(metadata.auth_backend, std::nullopt);
  EXPECT_EQ(metadata.default_xmx, "4G");
  EXPECT_EQ(metadata.mod_sync, vanilla.mod_sync);
  EXPECT_EQ(metadata.resource_sync, instance::SyncPolicy::Always);
  EXPECT_EQ(metadata.resources_url_base.href(), "https://resources.download.minecraft.net/");
  EXPECT_EQ(metadata.authlib_injector, agent);
  EXPECT_TRUE(metadata.overrides_applied);
  EXPECT_TRUE(metadata.content_rules.empty());
  EXPECT_TRUE(metadata.mod_entries.empty());
  EXPECT_TRUE(metadata.extra_forge_libs.empty());
  EXPECT_TRUE(metadata.java_runtimes.empty());
  ASSERT_EQ(metadata.versions.size(), 1u);
  EXPECT_EQ(metadata.versions[0].id, "1.20.1");
  EXPECT_EQ(metadata.versions[0].main_class, "net.minecraft.client.main.Main");
  expect_lwjgl_331_in_place(metadata.versions[0]);

  // Only the agent's file is left to fetch; the fake serves it with that digest.
  ASSERT_EQ(generated->file_entries.size(), 1u);
  const utils::CheckTask& jar = generated->file_entries[0];
  // The path follows the Maven layout below "libraries": group folders, artifact, version, then
  // artifact-version.jar.
  EXPECT_EQ(jar.path, data_dir / "libraries" / "moe" / "yushi" / "authlibinjector" / "1.2.8" /
                          "authlibinjector-1.2.8.jar");
  EXPECT_EQ(jar.url, agent.downloads->artifact->url);
  // The test downloads the jar itself, so digest and size are compared with the bytes really
  // served and not with constants copied into the test.
  auto served = services.client().get(jar.url.href());
  ASSERT_TRUE(served);
  EXPECT_EQ(jar.sha1, test::sha1_hex(served->body));
  EXPECT_EQ(jar.size, served->body.size());
  EXPECT_TRUE(generated->local_copies.empty());
  EXPECT_TRUE(generated->asset_index_paths.empty());

  // The stored document is the served one, byte for byte.
  EXPECT_EQ(test::read_file(stored_version("1.20.1")), services.version_body("1.20.1"));
  // The data folder held no document at the start, so exactly one download is expected.
  EXPECT_EQ(version_requests("1.20.1"), 1u);

  EXPECT_TRUE(logs.contains(Level::Info, kGenerateLogTarget, "Fetching version manifest"));
  // Looks at records of the generate target alone; a warning logged under another target does not
  // fail the test.
  for (const auto& record : logs.with_target(kGenerateLogTarget)) {
    EXPECT_NE(record.level, Level::Warn) << record.message;
  }

  // The caller stores the metadata; it reads back as it was generated.
  std::string stored;
  // The round trip compares the whole struct, so a field that is written but not read back, or the
  // reverse, shows up here even if no expectation above names it.
  instance::serialize_instance_metadata(metadata, stored);
  auto reread = instance::parse_instance_metadata(stored);
  ASSERT_TRUE(reread) << reread.error().message();
  EXPECT_EQ(*reread, metadata);
}

// A vanilla request that still carries "0.19.3" succeeds with a single version element, and the
// fabric list is not consulted.
TEST_F(GenerateInstance, VanillaIgnoresALoaderVersionWithOneWarning) {
  services.serve_manifest();
  test::LogCapture logs;
  auto generated = generate(request("1.20.1", LoaderKind::Vanilla, "0.19.3"));
  ASSERT_TRUE(generated) << generated.error().message();
  EXPECT_EQ(generated->metadata.versions.size(), 1u);
  // Collecting every warning and matching the full list makes a repeated or additional warning
  // fail, which a plain contains() check would let through.
  std::vector<std::string> warnings;
  for (const auto& record : logs.with_target(kGenerateLogTarget)) {
    if (record.level == Level::Warn) warnings.push_back(record.message);
  }
  EXPECT_THAT(warnings, ElementsAre("Ignoring loader version for vanilla version"));
  EXPECT_EQ(services.server().request_count(GameServicesFake::fabric_list_path("1.20.1")), 0u);
}

// The version document against the disk and the fake's request log. In the texts, "{manifest}"
// and "{version}" stand for the URLs of the manifest and of the 1.20.1 document.
TEST(GenerateInstanceVersionDocument, Cases) {
  using Response = test::FakeHttpServer::Response;
  // One row of the table. The defaults describe a success that leaves the served document on disk
  // without a download, so a row states just its differences. A failing row that leaves no file
  // has to set stored_after to "" itself.
  struct Case {
    std::string name;
    // The manifest and the disk before generation; the manifest is served after it.
    std::function<void(GameServicesFake&, const fs::path& stored)> arrange{};
    // When set, this answer takes the manifest's path and the regular manifest is not served at
    // all.
    std::optional<Response> manifest_answer{};  // instead of the manifest
    std::string requested = "1.20.1";
    std::string failure = "";  // empty: success; else the start of the message
    // Text expected inside the error's debug() output; it is looked at for failing rows only.
    std::string_view variant = "";
    // An exact count, compared for failing rows too, so a failure before the download must leave
    // it at 0.
    std::size_t version_requests = 0;
    std::string stored_after = "served";  // "served", "edited", "unparsable" or "" (no file)
  };
  const std::string http_prefix =
      "failed to fetch vanilla version manifest: network request failed while fetching manifest: ";
  const std::string not_found = "requested minecraft version does not exist in vanilla manifest";
  // Drops the last two bytes and appends three (blank, newline, brace). The text grows by one
  // byte, so its digest no longer matches the manifest's.
  auto edited = [](const GameServicesFake& fake) {
    const std::string& served = fake.version_body("1.20.1");
    return served.substr(0, served.size() - 2) + " \n}";
  };
  // The first half of the document: cut off in the middle, its outermost object is never closed.
  auto unparsable = [](const GameServicesFake& fake) {
    const std::string& served = fake.version_body("1.20.1");
    return served.substr(0, served.size() / 2);
  };
  const std::vector<Case> cases = {
      {.name = "matching file: read from disk",
       .arrange =
           [](GameServicesFake& fake, const fs::path& stored) {
             test::write_file(stored, fake.version_body("1.20.1"));
           }},
      {.name = "no file: downloaded", .version_requests = 1},
      {.name = "mismatching file: downloaded and replaced",
       .arrange = [&](GameServicesFake& fake,
                      const fs::path& stored) { test::write_file(stored, edited(fake)); },
       .version_requests = 1},
      {.name = "matching but unparsable file: refused, not fetched",
       .arrange =
           [&](GameServicesFake& fake, const fs::path& stored) {
             // The broken text goes to disk and its digest goes into the manifest entry. The
             // digest check therefore passes and reading fails at the parse, with version_requests
             // left at 0 to show that no download is tried in its place.
             test::write_file(stored, unparsable(fake));
             fake.entry("1.20.1")["sha1"] = test::sha1_hex(unparsable(fake));
           },
       .failure = "failed while reading/downloading version metadata: failed to read local "
                  "version metadata JSON: failed to parse JSON file from disk: ",
       .variant = "ReadFileParsed",
       .stored_after = "unparsable"},
      {.name = "served body that is no version document: old file kept",
       .arrange =
           [&](GameServicesFake& fake, const fs::path& stored) {
             // The mismatching file forces a download, and the answer is valid JSON whose id is a
             // number, so it fails by its shape and not its syntax. The old file survives because
             // a body has to parse before it may replace anything.
             test::write_file(stored, edited(fake));
             fake.server().serve(GameServicesFake::version_path("1.20.1"),
                                 {.body = R"({"id": 1})"});
           },
       .failure = "failed while reading/downloading version metadata: failed to parse downloaded "
                  "version metadata JSON: failed to parse downloaded JSON: ",
       .variant = "DownloadFileParsed",
       .version_requests = 1,
       .stored_after = "edited"},
      {.name = "served error status: nothing written",
       .arrange =
           [](GameServicesFake& fake, const fs::path&) {
             fake.server().serve(GameServicesFake::version_path("1.20.1"), {.status = 500});
           },
       .failure = "failed while reading/downloading version metadata: failed to parse downloaded "
                  "version metadata JSON: network request failed while fetching JSON file: HTTP "
                  "status server error (500 Internal Server Error) for url ({version})",
       .variant = "DownloadFileParsed",
       .version_requests = 1,
       .stored_after = ""},
      {.name = "a trailing blank",
       .requested = "1.20.1 ",
       .failure = not_found,
       .variant = "VanillaVersionNotFound",
       .stored_after = ""},
      {.name = "latest",
       .requested = "latest",
       .failure = not_found,
       .variant = "VanillaVersionNotFound",
       .stored_after = ""},
      {.name = "the first of two entries wins",
       .arrange =
           [](GameServicesFake& fake, const fs::path&) {
             // This copies the entry, so changing the url leaves the first one as it was. Both
             // entries now carry the id "1.20.1", and the request counts after generation tell
             // which url was used.
             auto second = fake.entry("1.20.1");
             second["url"] = fake.server().url("/elsewhere.json");
             auto& versions = fake.manifest()["versions"];
             versions.push_back(second);
           },
       .version_requests = 1},
      {.name = "an id that would leave the versions folder",
       .arrange =
           [](GameServicesFake& fake, const fs::path&) {
             // The copied entry puts ".." into the manifest, so the lookup finds it and the
             // refusal has to come from the check of the id as a path component. Without the entry
             // the row would end as a version that was not found.
             auto evil = fake.entry("1.20.1");
             evil["id"] = "..";
             fake.manifest()["versions"].push_back(evil);
           },
       .requested = "..",
       .failure = "failed while reading/downloading version metadata: invalid version id: unsafe "
                  "path component \"..\"",
       .variant = "InvalidVersionId",
       .stored_after = ""},
      {.name = "manifest 404",
       .manifest_answer = Response{.status = 404},
       .failure = http_prefix + "HTTP status client error (404 Not Found) for url ({manifest})",
       .variant = "Manifest",
       .stored_after = ""},
      {.name = "manifest 503",
       .manifest_answer = Response{.status = 503},
       .failure =
           http_prefix + "HTTP status server error (503 Service Unavailable) for url ({manifest})",
       .variant = "Manifest",
       .stored_after = ""},
      {.name = "manifest that does not read",
       .manifest_answer = Response{.body = R"({"versions": []})"},
       .failure = http_prefix +
                  "error decoding response body for url ({manifest}): missing field `latest`",
       .variant = "Manifest",
       .stored_after = ""},
  };
  // Fake and folder are created inside the loop, so an edited manifest, a replaced response or a
  // request count cannot leak into the next row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameServicesFake fake;
    test::TempDir temp;
    const fs::path data_dir = temp.path() / "data";
    // This path stays that of 1.20.1 even for rows that request another id; those rows expect it
    // not to exist.
    const fs::path stored = data_dir / "versions" / "1.20.1" / "1.20.1.json";
    if (c.arrange) c.arrange(fake, stored);
    if (c.manifest_answer) {
      fake.server().serve("/mc/game/version_manifest_v2.json", *c.manifest_answer);
    } else {
      fake.serve_manifest();
    }

    auto generated = generate_instance(
        GenerateRequest{.id = "x", .minecraft_version = c.requested, .client = fake.client()},
        std::nullopt, instance::InstanceDir(data_dir, "x"), data_dir, nullptr, fake.endpoints(), {},
        fake.agent());
    if (c.failure.empty()) {
      // A fatal assertion leaves the whole test, so rows after a failing one do not run; the
      // scoped trace names the row.
      ASSERT_TRUE(generated) << generated.error().message();
      EXPECT_EQ(generated->metadata.versions.at(0).id, "1.20.1");
    } else {
      ASSERT_FALSE(generated);
      std::string expected = c.failure;
      // The URLs are known only once this row's fake exists, so the table carries markers that are
      // filled in here. The first occurrence of each marker is replaced, and a text without
      // markers stays as it is.
      for (auto [marker, url] :
           {std::pair{std::string("{manifest}"),
                      fake.server().url("/mc/game/version_manifest_v2.json")},
            std::pair{std::string("{version}"),
                      fake.server().url(GameServicesFake::version_path("1.20.1"))}}) {
        if (auto at = expected.find(marker); at != std::string::npos) {
          expected.replace(at, marker.size(), url);
        }
      }
      // Only the start is compared, because several expected texts end at a colon, after which the
      // parser's own wording follows.
      EXPECT_THAT(utils::error_with_causes(generated.error()), StartsWith(expected));
      EXPECT_THAT(generated.error().debug(), HasSubstr(std::string(c.variant)));
    }
    EXPECT_EQ(fake.server().request_count(GameServicesFake::version_path("1.20.1")),
              c.version_requests);
    // Checked for all rows, though only the one with two entries could lead there.
    EXPECT_EQ(fake.server().request_count("/elsewhere.json"), 0u);
    if (c.stored_after.empty()) {
      EXPECT_FALSE(fs::exists(stored));
    } else {
      // Any word besides "served" and "edited" falls through to the unparsable text, so a new
      // state needs its own branch here.
      const std::string expected = c.stored_after == "served"   ? fake.version_body("1.20.1")
                                   : c.stored_after == "edited" ? edited(fake)
                                                                : unparsable(fake);
      EXPECT_EQ(test::read_file(stored), expected);
    }
    // Nothing is ever written beside the versions tree.
    if (fs::exists(data_dir)) {
      // The exists() check comes first because directory_iterator throws on a folder that is
      // absent, as it can be after an early failure.
      for (const auto& entry : fs::directory_iterator(data_dir)) {
        EXPECT_EQ(entry.path().filename(), "versions");
      }
    }
  }
}

// The manifest answer is held back for 20 seconds and the stop comes after about 200 ms. Finishing
// within 10 seconds thus shows that the wait itself was interrupted, not that the answer arrived.
TEST_F(GenerateInstance, AStopRequestEndsGenerationWithCancelled) {
  services.server().serve("/mc/game/version_manifest_v2.json",
                          {.body = services.manifest().dump(), .delay = std::chrono::seconds(20)});
  std::stop_source stop;
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  auto generated = generate(request("1.20.1"), stop.get_token());
  // The join has to come before the first fatal assertion: returning from the test with a joinable
  // std::thread would call std::terminate.
  stopper.join();
  ASSERT_FALSE(generated);
  EXPECT_TRUE(generated.error().is<GenerateError::Cancelled>()) << generated.error().debug();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(fs::exists(stored_version("1.20.1")));

  // A stop state cannot be reset, so this second run starts with the stop already requested and
  // has to report the same error.
  auto already = generate(request("1.20.1"), stop.get_token());
  ASSERT_FALSE(already);
  EXPECT_TRUE(already.error().is<GenerateError::Cancelled>());
}

// Prebuilt entries stand for the pack's mods: ordered by mod id and checked like any pack.
TEST_F(GenerateInstance, PrebuiltModEntriesAreOrderedAndChecked) {
  services.serve_manifest();
  // Builds an entry whose digest merely has the right length of 40 hex digits. Only the id, the
  // jar path and the OS list differ between entries.
  auto mod = [](std::string id, std::string jar, std::vector<std::string> os) {
    return instance::ModEntry{
        .mod_id = std::move(id),
        .object = instance::Object{.path = "mods/" + jar,
                                   .sha1 = std::string(40, 'a'),
                                   .size = 1,
                                   .url = *utils::Url::parse("https://pack.example/mods/" + jar)},
        .os = std::move(os)};
  };
  // The input order is sodium, fabric-api, sodium. Sorting by id moves f.jar to the front, while
  // the two sodium jars keep their order, s-win before s-unix. Sharing an id is allowed here
  // because {windows} and {linux, osx} do not overlap.
  auto ordered =
      generate(request("1.20.1"), {},
               std::vector{mod("sodium", "s-win.jar", {"windows"}), mod("fabric-api", "f.jar", {}),
                           mod("sodium", "s-unix.jar", {"linux", "osx"})});
  ASSERT_TRUE(ordered) << ordered.error().message();
  // The jar paths are compared because the ids could not tell the two sodium entries apart.
  std::vector<std::string> jars;
  for (const auto& entry : ordered->metadata.mod_entries) jars.push_back(entry.object.path);
  EXPECT_THAT(jars, ElementsAre("mods/f.jar", "mods/s-win.jar", "mods/s-unix.jar"));

  // Both jars list windows, and that one shared OS is enough for a refusal, although linux appears
  // in just one of them.
  auto duplicate = generate(request("1.20.1"), {},
                            std::vector{mod("sodium", "a.jar", {"windows"}),
                                        mod("sodium", "b.jar", {"linux", "windows"})});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().message(),
            "mod id appears in more than one jar for the same OS: sodium");
}

}  // namespace
}  // namespace tarvin::generate
