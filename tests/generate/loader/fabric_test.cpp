/*
 * Checks how a Fabric instance is generated on top of a vanilla version, with the Fabric metadata
 * service played by a fake. Most tests run generate_instance and follow its path: the loader list
 * is read when no loader version is requested, then the profile of the chosen loader is fetched
 * and added behind the vanilla element. Others call the list and profile fetchers directly to pin
 * how responses are read and how URLs are built. Request counts show which of these steps took
 * place.
 */
#include "generate/loader/fabric.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "generate/instance.hpp"
#include "generate/loader/version_lists.hpp"
#include "support/generate/game_services_fake.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/error_chain.hpp"
#include "utils/json/json.hpp"

namespace tarvin::generate {
namespace {

namespace fs = std::filesystem;
using test_support::GameServicesFake;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using utils::log::Level;

// Serves the manifest, the loader list and the 0.19.3 profile before each test body. A test that
// needs another answer serves the same path again before it generates.
class FabricGeneration : public ::testing::Test {
 protected:
  FabricGeneration() {
    services.serve_manifest();
    services.server().serve(GameServicesFake::fabric_list_path("1.20.1"),
                            {.body = services.fabric_loader_list()});
    services.server().serve(GameServicesFake::fabric_profile_path("1.20.1", "0.19.3"),
                            {.body = GameServicesFake::fabric_profile_0_19_3()});
  }

  // With nullopt the loader is picked from the served list; a given text is used as it stands.
  std::expected<GeneratedInstance, GenerateError> generate(
      std::optional<std::string> loader_version) {
    return generate_instance(GenerateRequest{.id = "fabric",
                                             .minecraft_version = "1.20.1",
                                             .loader = LoaderKind::Fabric,
                                             .loader_version = std::move(loader_version),
                                             .client = services.client()},
                             std::nullopt, instance::InstanceDir(data_dir, "fabric"), data_dir,
                             nullptr, services.endpoints(), {}, services.agent());
  }

  // Zero here means that generation did not need the list to choose a loader.
  std::size_t list_requests() {
    return services.server().request_count(GameServicesFake::fabric_list_path("1.20.1"));
  }
  std::size_t profile_requests(std::string_view loader) {
    return services.server().request_count(GameServicesFake::fabric_profile_path("1.20.1", loader));
  }
  // Returns the Fabric target's messages in log order, so callers can match the whole sequence.
  // The level check is non-fatal and sits in the loop, so a record at another level fails the
  // calling test while the rest are still collected.
  std::vector<std::string> fabric_lines(const test::LogCapture& logs) const {
    std::vector<std::string> lines;
    for (const auto& record : logs.with_target(kFabricLogTarget)) {
      EXPECT_EQ(record.level, Level::Info) << record.message;
      lines.push_back(record.message);
    }
    return lines;
  }

  // data_dir is initialised from temp, so temp has to be declared before it.
  GameServicesFake services;
  test::TempDir temp;
  fs::path data_dir = temp.path() / "data";
};

TEST_F(FabricGeneration, LatestLoaderWhenNoneIsRequested) {
  test::LogCapture logs;
  auto generated = generate(std::nullopt);
  ASSERT_TRUE(generated) << generated.error().message();
  const auto& versions = generated->metadata.versions;
  // The order is part of the result: the vanilla element comes first and the loader's profile,
  // which inherits from it, second. The assertion also guards the indexing below.
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].id, "1.20.1");
  EXPECT_EQ(versions[1].id, "fabric-loader-0.19.3-1.20.1");
  EXPECT_EQ(versions[1].inherits_from, "1.20.1");
  EXPECT_EQ(versions[1].main_class, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(list_requests(), 1u);
  EXPECT_EQ(profile_requests("0.19.3"), 1u);

  // Overrides on both: the vanilla element got the LWJGL set; in the profile the patch table
  // puts text2speech 1.11.3 (for ARM macOS) right before the matched 1.11.2, which it restricts.
  test_support::expect_lwjgl_331_in_place(versions[0]);
  // names runs parallel to the profile's libraries, so a position found in it also indexes that
  // list.
  std::vector<std::string> names;
  for (const auto& library : versions[1].libraries) names.push_back(library.name);
  const auto patched = std::find(names.begin(), names.end(), "com.mojang:text2speech:1.11.2");
  ASSERT_NE(patched, names.end());
  // Without this guard, patched - 1 would step before the beginning if the patched library came
  // first.
  ASSERT_NE(patched, names.begin());
  EXPECT_EQ(*(patched - 1), "com.mojang:text2speech:1.11.3");
  const auto& restricted = versions[1].libraries[patched - names.begin()];
  ASSERT_TRUE(restricted.rules);
  EXPECT_EQ(restricted.rules->size(), 2u);
  EXPECT_EQ(names.size(), 10u);  // 6 installer libraries, intermediary, loader, text2speech x2

  EXPECT_THAT(fabric_lines(logs),
              ElementsAre("Generating Fabric <auto>, minecraft version 1.20.1",
                          "Loader version not specified, using latest version: 0.19.3",
                          "Downloading Fabric version metadata", "Fabric \"0.19.3\" generated"));
  // Nothing of the profile is stored.
  EXPECT_FALSE(fs::exists(data_dir / "versions" / "fabric-loader-0.19.3-1.20.1"));
}

// An explicit loader version skips the list altogether, so both the list request and the log line
// about the latest version are absent.
TEST_F(FabricGeneration, RequestedLoaderVersion) {
  test::LogCapture logs;
  auto generated = generate("0.19.3");
  ASSERT_TRUE(generated) << generated.error().message();
  EXPECT_EQ(generated->metadata.versions.size(), 2u);
  EXPECT_EQ(list_requests(), 0u);
  EXPECT_THAT(fabric_lines(logs),
              ElementsAre("Generating Fabric 0.19.3, minecraft version 1.20.1",
                          "Downloading Fabric version metadata", "Fabric \"0.19.3\" generated"));
}

// Since the list is not consulted, an unknown version is noticed only when its profile answers
// 404. The error text names the profile URL, with the game version and loader that were asked for.
TEST_F(FabricGeneration, UnknownRequestedLoaderVersion) {
  auto generated = generate("0.0.1-nope");
  ASSERT_FALSE(generated);
  EXPECT_EQ(
      generated.error().message(),
      "failed while generating Fabric metadata: failed while processing Fabric version "
      "metadata: network request failed while fetching version metadata: HTTP status client "
      "error (404 Not Found) for url (" +
          services.server().url(GameServicesFake::fabric_profile_path("1.20.1", "0.0.1-nope")) +
          ")");
  EXPECT_EQ(list_requests(), 0u);
}

// The blanks around the brackets keep this a valid, empty JSON array. It reads without error, and
// generation then stops for want of a loader, before any profile is requested.
TEST_F(FabricGeneration, EmptyLoaderList) {
  services.server().serve(GameServicesFake::fabric_list_path("1.20.1"), {.body = " [ ] "});
  auto generated = generate(std::nullopt);
  ASSERT_FALSE(generated);
  EXPECT_EQ(generated.error().message(),
            "failed while generating Fabric metadata: no Fabric versions found for game version "
            "1.20.1");
  EXPECT_EQ(generated.error().debug(), R"(Fabric(NoVersionsFound("1.20.1")))");
  EXPECT_EQ(profile_requests("0.19.3"), 0u);
}

// Lists that do not read are failures of the request; a key outside the records is skipped.
TEST_F(FabricGeneration, LoaderListReading) {
  // A row has either the versions expected in order or, with nullopt, a refusal text to be found
  // among the error's causes.
  struct Case {
    std::string body;
    std::optional<std::vector<std::string>> versions;  // nullopt: refused
    std::string refusal = "";
  };
  // Repeated versions are kept, so two records with "1" give two texts. A repeated key inside one
  // record is refused instead, as is one record without a loader, even when the record before it
  // is good.
  const std::vector<Case> cases = {
      {R"([{"loader": {"version": "0.16.0", "stable": false}}, {"loader": {"version": "0.15.11"},
          "intermediary": {}}])",
       std::vector<std::string>{"0.16.0", "0.15.11"}},
      {R"([{"loader": {"version": "1"}}, {"loader": {"version": "1"}}])",
       std::vector<std::string>{"1", "1"}},
      {R"([{"loader": {"version": "1"}}, {"intermediary": {}}])", std::nullopt,
       "missing field `loader`"},
      {R"([{"loader": {"version": "1"}, "loader": {"version": "2"}}])", std::nullopt,
       "duplicate field `loader`"},
      {R"({"loader": {"version": "1"}})", std::nullopt, "invalid type: map"},
  };
  const utils::Url service = services.endpoints().fabric_meta;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Each row replaces the answer for game version 9.9, which leaves the list served by the
    // constructor alone.
    services.server().serve(GameServicesFake::fabric_list_path("9.9"), {.body = c.body});
    auto list = fetch_fabric_versions(services.client(), service, "9.9");
    if (c.versions) {
      ASSERT_TRUE(list) << list.error().message();
      EXPECT_EQ(copy_version_text(*list), *c.versions);
      // The choice is by position and not by comparing version numbers: the first row gives
      // "0.16.0" because it is listed first.
      EXPECT_EQ(first_fabric_loader_version(*list), c.versions->front());
    } else {
      ASSERT_FALSE(list);
      EXPECT_TRUE(list.error().is<FabricError::Http>());
      EXPECT_THAT(list.error().message(),
                  StartsWith("network request failed while fetching Fabric metadata: error "
                             "decoding response body for url ("));
      // The parser's reason is looked up in the joined causes, because the message checked above
      // speaks of the request and its URL.
      EXPECT_THAT(utils::error_with_causes(list.error()), HasSubstr(c.refusal));
    }
  }
  // An empty list has to give nullopt, which generation turns into its own error.
  EXPECT_EQ(first_fabric_loader_version({}), std::nullopt);
  EXPECT_TRUE(copy_version_text({}).empty());
}

// A game version stays one path segment: it cannot step up or add a query.
TEST_F(FabricGeneration, GameVersionIsOnePathSegment) {
  test::FakeHttpServer& server = services.server();
  const utils::Url service = services.endpoints().fabric_meta;
  // These two answers sit where a badly built URL would end up: "../x" resolved against the loader
  // folder gives /v2/versions/x, and "1.20.1?x=1" cut at the question mark gives the list of
  // 1.20.1. Reaching either would make the fetch succeed.
  server.serve("/v2/versions/x", {.body = R"([{"loader": {"version": "stepped-up"}}])"});
  server.serve("/v2/versions/loader/1.20.1", {.body = R"([{"loader": {"version": "queried"}}])"});

  auto stepped = fetch_fabric_versions(services.client(), service, "../x");
  auto queried = fetch_fabric_versions(services.client(), service, "1.20.1?x=1");
  EXPECT_EQ(server.request_count("/v2/versions/x"), 0u);
  EXPECT_EQ(server.request_count("/v2/versions/loader/1.20.1"), 0u);
  EXPECT_FALSE(stepped);
  EXPECT_FALSE(queried);
  const auto requests = server.requests();
  // Both requests were sent, each with the odd game version kept as text inside the path, and
  // failed because nothing is served there.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v2/versions/loader/../x");  // the server's decoded view
  EXPECT_EQ(requests[1].path, "/v2/versions/loader/1.20.1?x=1");
  EXPECT_EQ(requests[1].query, "");

  // These texts cannot stand as a path segment of their own, so they are refused before anything
  // is sent; the total of two requests after the loop confirms it.
  for (std::string_view unusable : {"", ".", ".."}) {
    SCOPED_TRACE(unusable);
    auto refused = fetch_fabric_versions(services.client(), service, unusable);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message(), HasSubstr("invalid request for url (" +
                                                     server.base_url() + "/v2/versions/loader/"));
    // The loader version follows the same rule as the game version, but its refusal arrives as the
    // profile step's own error kind.
    auto profile = fetch_fabric_profile(services.client(), service, "1.20.1", unusable);
    ASSERT_FALSE(profile);
    EXPECT_TRUE(profile.error().is<FabricError::VersionMetadata>());
  }
  EXPECT_EQ(server.requests().size(), 2u);
}

// The real loader list (251 versions) reads in its order.
TEST(RealDocumentsFabricLoaderList, ReadsInTheServicesOrder) {
  const std::string real =
      test::read_file(test_support::upstream_fixture("fabric/meta-v2/loader.json"));
  // Parsed with nlohmann::json, so the expected values do not come from the reader under test.
  const auto expected = nlohmann::json::parse(real);
  // The per-game-version list wraps each loader object.
  nlohmann::json wrapped = nlohmann::json::array();
  // Turns an object such as {"version": "0.19.3"} into {"loader": {"version": "0.19.3"}}, the
  // record shape that the reader requires.
  for (const auto& loader : expected) wrapped.push_back({{"loader", loader}});
  auto list = utils::json::read<std::vector<FabricVersionMeta>>(wrapped.dump());
  ASSERT_TRUE(list) << list.error().message();
  const std::vector<std::string> texts = copy_version_text(*list);
  // Equal sizes have to be certain before the loop indexes both lists with the same i.
  ASSERT_EQ(texts.size(), expected.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(texts[i], expected[i].at("version").get<std::string>());
  }
  // Pins the front entry, since that is the one chosen when no loader version is requested.
  EXPECT_EQ(texts.front(), "0.19.3");
}

}  // namespace
}  // namespace tarvin::generate
