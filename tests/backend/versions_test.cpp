/*
 * Exercises the version-list fetches against a local fake HTTP server. Each test serves a body at
 * the upstream path, runs a fetch, and compares the one event it sends with a list the test
 * derives from the same fixture data. The fetches report through a channel whose two ends the test
 * class holds. Reading the event gives up the sending end, so a channel is good for one fetch and
 * a further one needs a new channel. The last test starts the task versions together instead and
 * reads answers until the channel closes.
 */
#include "backend/versions.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "generate/loader/fabric.hpp"
#include "generate/loader/forge.hpp"
#include "instance/version/version_manifest.hpp"
#include "support/fake_http_server.hpp"
#include "support/neoforge_metadata_xml.hpp"
#include "support/temp_dir.hpp"
#include "utils/json/json.hpp"
#include "utils/runtime.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
namespace runtime = utils::runtime;
using namespace std::chrono_literals;
using bridge::LoaderKind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const fs::path kFixtures = fs::path(TARVIN_FIXTURES_DIR) / "upstream";

std::string fixture(const fs::path& relative) { return test::read_file(kFixtures / relative); }

// The loader list of one game version as the Fabric meta service answers it: each loader of the
// fixture with the intermediary beside it.
std::string fabric_answer() {
  nlohmann::json answer = nlohmann::json::array();
  for (const auto& loader : nlohmann::json::parse(fixture("fabric/meta-v2/loader.json"))) {
    // The intermediary is the same for every loader, so only the loader element differs between
    // entries, and the order is that of the fixture.
    answer.push_back({{"loader", loader},
                      {"intermediary", {{"version", "1.20.1"}, {"stable", true}}},
                      {"launcherMeta", {{"version", 2}}}});
  }
  return answer.dump();
}

class VersionLists : public ::testing::Test {
 protected:
  // The one event a fetch sent.
  bridge::BackendEvent only_event() {
    // Dropping the fixture's sender leaves the channel open only as long as the fetch kept a copy.
    // The second try_recv can then tell "closed, nothing more" from "empty for now", which proves
    // that exactly one event was sent and that no sender outlived the fetch. The fixture cannot
    // send again until a new channel is put in place.
    events_tx = {};
    auto event = events_rx.try_recv();
    EXPECT_TRUE(event.has_value());
    EXPECT_EQ(events_rx.try_recv().error(), runtime::TryRecvError::Closed);
    // When nothing arrived, the caller gets an event of another kind, so its get_if yields null
    // and the test fails without reading an empty value.
    return event ? std::move(*event) : bridge::BackendEvent{bridge::BackendStopped{}};
  }

  // Uses the channel SetUp opened and closes it through only_event, so it works once per SetUp. On
  // an event of the wrong kind it returns a default value after recording the failure.
  bridge::GameVersionsLoaded game_versions() {
    fetch_vanilla_versions(client, endpoints, events_tx);
    bridge::BackendEvent event = only_event();
    EXPECT_TRUE(std::holds_alternative<bridge::GameVersionsLoaded>(event));
    auto* loaded = std::get_if<bridge::GameVersionsLoaded>(&event);
    return loaded ? std::move(*loaded) : bridge::GameVersionsLoaded{};
  }

  // Opens its own channel, so unlike game_versions it can be called repeatedly within a test. It
  // also checks that the answer repeats the requested game version and loader, which is how a
  // receiver matches answers to requests.
  bridge::LoaderVersionsLoaded loader_versions(std::string game_version, LoaderKind loader) {
    auto [tx, rx] = runtime::channel<bridge::BackendEvent>();
    events_tx = std::move(tx);
    events_rx = std::move(rx);
    fetch_loader_versions(client, endpoints, events_tx, game_version, loader);
    bridge::BackendEvent event = only_event();
    auto* loaded = std::get_if<bridge::LoaderVersionsLoaded>(&event);
    EXPECT_NE(loaded, nullptr);
    if (!loaded) return {};
    EXPECT_EQ(loaded->game_version, game_version);
    EXPECT_EQ(loaded->loader, loader);
    EXPECT_NE(loaded->versions, nullptr);
    return std::move(*loaded);
  }

  test::FakeHttpServer server;
  // Reads the server's address, so it must stay declared after server: members are initialized in
  // declaration order.
  utils::Endpoints endpoints = utils::Endpoints::all_at(*utils::Url::parse(server.base_url()));
  utils::http::Client client = *utils::http::Client::build();
  bridge::EventSender events_tx;
  bridge::EventReceiver events_rx;

  // Called by the framework before each test, and again by hand where one test runs game_versions
  // several times.
  void SetUp() override {
    auto [tx, rx] = runtime::channel<bridge::BackendEvent>();
    events_tx = std::move(tx);
    events_rx = std::move(rx);
  }
};

TEST_F(VersionLists, GameVersionsOfTheRealManifestInItsOrder) {
  const std::string manifest = fixture("mojang/version_manifest_v2.json");
  server.serve(std::string(instance::kVersionManifestPath),
               {.body = manifest, .content_type = "application/json"});
  std::vector<bridge::GameVersion> expected;
  const nlohmann::json document = nlohmann::json::parse(manifest);
  for (const auto& entry : document["versions"]) {
    expected.push_back({entry["id"].get<std::string>(), entry["type"].get<std::string>()});
  }
  // Pins the fixture's size, so a truncated or replaced fixture cannot make the comparison below
  // pass on a shorter list.
  ASSERT_EQ(expected.size(), 907u);

  bridge::GameVersionsLoaded loaded = game_versions();
  EXPECT_EQ(loaded.error, std::nullopt);
  EXPECT_EQ(loaded.latest_release, "26.2");
  ASSERT_NE(loaded.versions, nullptr);
  EXPECT_EQ(*loaded.versions, expected);
}

TEST_F(VersionLists, GameVersionFailuresCarryTheTextAndNothingElse) {
  const std::string url = server.url(instance::kVersionManifestPath);
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string text;  // the start of the error; empty: no error
  };
  // One entry without sha1 makes the whole manifest fail to decode; the list is not delivered
  // without it. That case's text stops before the url because only the start of the error is
  // compared. The last case is a valid manifest that lists nothing, which is not an error.
  const std::vector<Case> cases = {
      {"not found", 404, "",
       "network request failed while fetching manifest: HTTP status client error (404 Not Found) "
       "for url (" +
           url + ")"},
      {"html", 200, "<html><body>maintenance</body></html>",
       "network request failed while fetching manifest: error decoding response body for url (" +
           url + ")"},
      {"missing sha1", 200,
       R"({"latest":{"release":"1","snapshot":"2"},"versions":[{"id":"1","type":"release","url":"https://x.example/1.json","time":"t","releaseTime":"t"}]})",
       "network request failed while fetching manifest: error decoding response body"},
      {"empty", 200, R"({"latest":{"release":"1.21","snapshot":"s"},"versions":[]})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous round closed its channel in only_event, so each case needs a new one.
    SetUp();
    server.serve(std::string(instance::kVersionManifestPath), {.status = c.status, .body = c.body});
    bridge::GameVersionsLoaded loaded = game_versions();
    ASSERT_NE(loaded.versions, nullptr);
    EXPECT_THAT(*loaded.versions, IsEmpty());
    // An empty list alone does not mean failure: here the error is unset and the latest release is
    // still filled in, while the failing cases below leave it blank.
    if (c.text.empty()) {
      EXPECT_EQ(loaded.error, std::nullopt);
      EXPECT_EQ(loaded.latest_release, "1.21");
      continue;
    }
    ASSERT_TRUE(loaded.error.has_value());
    EXPECT_THAT(*loaded.error, StartsWith(c.text));
    EXPECT_EQ(loaded.latest_release, "");
  }
}

TEST_F(VersionLists, VanillaLoaderHasNoVersionsAndAsksNobody) {
  bridge::LoaderVersionsLoaded loaded = loader_versions("1.20.1", LoaderKind::Vanilla);
  EXPECT_THAT(*loaded.versions, IsEmpty());
  EXPECT_EQ(loaded.error, std::nullopt);
  // The list is empty without any request having reached the server, so this is not an empty
  // answer from upstream.
  EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(VersionLists, FabricKeepsTheServiceOrder) {
  const std::string answer = fabric_answer();
  server.serve(std::string(generate::kFabricLoaderPath) + "1.20.1", {.body = answer});
  std::vector<std::string> expected;
  // Taken in the order of the served answer with no sorting, so a fetch that reorders the versions
  // fails.
  for (const auto& element : nlohmann::json::parse(answer)) {
    expected.push_back(element["loader"]["version"].get<std::string>());
  }
  ASSERT_EQ(expected.size(), 251u);

  bridge::LoaderVersionsLoaded loaded = loader_versions("1.20.1", LoaderKind::Fabric);
  EXPECT_EQ(loaded.error, std::nullopt);
  EXPECT_EQ(*loaded.versions, expected);
}

// The metadata maps a game version to entries such as "1.20.1-47.4.23". The expected list drops
// the seven characters of "1.20.1-" and inserts each entry at the front, so the last one in the
// document, 47.4.23, comes first.
TEST_F(VersionLists, ForgeIsTheReverseDocumentOrderOfItsKey) {
  nlohmann::ordered_json metadata =
      nlohmann::ordered_json::parse(fixture("forge/maven-metadata.json"));
  auto& listed = metadata["1.20.1"];
  std::vector<std::string> expected;
  for (const auto& entry : listed) {
    expected.insert(expected.begin(),
                    entry.get<std::string>().substr(std::string("1.20.1-").size()));
  }
  // Begins with the game version's text but not with it and "-".
  listed.insert(listed.begin() + 3, "1.20.10-1.0");
  server.serve(std::string(generate::kForgeMavenMetadataPath), {.body = metadata.dump()});

  bridge::LoaderVersionsLoaded loaded = loader_versions("1.20.1", LoaderKind::Forge);
  EXPECT_EQ(loaded.error, std::nullopt);
  ASSERT_FALSE(loaded.versions->empty());
  EXPECT_EQ(loaded.versions->front(), "47.4.23");
  EXPECT_EQ(*loaded.versions, expected);

  // A game version without a key in the metadata gives an empty list and no error.
  bridge::LoaderVersionsLoaded unknown = loader_versions("0.0.1", LoaderKind::Forge);
  EXPECT_THAT(*unknown.versions, IsEmpty());
  EXPECT_EQ(unknown.error, std::nullopt);
}

TEST_F(VersionLists, NeoforgeNewestFirstFromLatin1Xml) {
  test::TempDir temp;
  const std::string xml = test::neoforge_metadata_xml(temp.path());
  // A lone 0xE9 byte is a Latin-1 letter but not valid UTF-8. The check makes sure the served
  // document really holds one, since otherwise the test would pass without covering the encoding.
  ASSERT_NE(xml.find('\xE9'), std::string::npos);
  server.serve(std::string(generate::kNeoforgeMavenMetadataPath),
               {.body = xml, .content_type = "text/xml; charset=ISO-8859-1"});
  std::vector<std::string> expected;
  for (const auto& version : nlohmann::json::parse(fixture("neoforge/maven-metadata.json"))) {
    const std::string text = version.get<std::string>();
    // Game version 1.21.1 corresponds to the prefix "21.1.". The closing dot matters: without it
    // 21.10.x would match as well.
    if (text.starts_with("21.1.")) expected.push_back(text);
  }
  // Compares the part after the prefix as a number, largest first: 248 comes before 99, whereas
  // text order would put "99" ahead of "248". stoul stops at the first character that is not a
  // digit, so a suffix does not take part in the order.
  std::ranges::sort(expected, std::greater<>{}, [](const std::string& v) {
    return std::stoul(v.substr(std::string("21.1.").size()));
  });

  bridge::LoaderVersionsLoaded loaded = loader_versions("1.21.1", LoaderKind::NeoForge);
  EXPECT_EQ(loaded.error, std::nullopt);
  ASSERT_EQ(loaded.versions->size(), 241u);
  EXPECT_EQ(loaded.versions->front(), "21.1.248");
  EXPECT_EQ(*loaded.versions, expected);
}

TEST_F(VersionLists, LoaderFailuresCarryTheirTextAndAnEmptyList) {
  struct Case {
    LoaderKind loader;
    std::string path;
    int status;
    std::string body;
    std::string text;
  };
  const std::string fabric_path = std::string(generate::kFabricLoaderPath) + "1.20.1";
  const std::string forge_path(generate::kForgeMavenMetadataPath);
  const std::string neoforge_path(generate::kNeoforgeMavenMetadataPath);
  const std::string html = "<!DOCTYPE html><html><body>Bad gateway</body></html>";
  // Only the Fabric path contains the game version; the other two serve one document for all
  // versions. An HTML page fails differently by loader: Fabric and Forge report a body that does
  // not decode as JSON, while NeoForge reports an XML parse error whose detail after the colon is
  // left open.
  const std::vector<Case> cases = {
      {LoaderKind::Fabric, fabric_path, 404, "",
       "network request failed while fetching Fabric metadata: HTTP status client error (404 Not "
       "Found) for url (" +
           server.url(fabric_path) + ")"},
      {LoaderKind::Fabric, fabric_path, 200, html,
       "network request failed while fetching Fabric metadata: error decoding response body for "
       "url (" +
           server.url(fabric_path) + ")"},
      {LoaderKind::Forge, forge_path, 404, "",
       "network request failed while fetching Forge maven metadata: HTTP status client error (404 "
       "Not Found) for url (" +
           server.url(forge_path) + ")"},
      {LoaderKind::Forge, forge_path, 200, html,
       "network request failed while fetching Forge maven metadata: error decoding response body "
       "for url (" +
           server.url(forge_path) + ")"},
      {LoaderKind::NeoForge, neoforge_path, 404, "",
       "network request failed while fetching Neoforge maven metadata: HTTP status client error "
       "(404 Not Found) for url (" +
           server.url(neoforge_path) + ")"},
      {LoaderKind::NeoForge, neoforge_path, 200, html,
       "failed to parse Neoforge maven metadata XML: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    server.serve(c.path, {.status = c.status, .body = c.body});
    bridge::LoaderVersionsLoaded loaded = loader_versions("1.20.1", c.loader);
    EXPECT_THAT(*loaded.versions, IsEmpty());
    ASSERT_TRUE(loaded.error.has_value());
    EXPECT_THAT(*loaded.error, StartsWith(c.text));
  }
}

// Every command is a task of its own that answers the interface once; answers name their request.
TEST_F(VersionLists, TasksAnswerOnceEach) {
  server.serve(std::string(instance::kVersionManifestPath),
               {.body = R"({"latest":{"release":"1.21","snapshot":"s"},"versions":[]})"});
  server.serve(std::string(generate::kFabricLoaderPath) + "1.20.1",
               {.body = R"([{"loader":{"version":"0.16.0"}}])"});
  server.serve(std::string(generate::kFabricLoaderPath) + "1.21",
               {.body = R"([{"loader":{"version":"0.17.0"}}])", .delay = 100ms});
  // Started first but answered 100 ms late by the server, so answers may arrive in another order
  // than the tasks were started.
  loader_versions_task(client, endpoints, events_tx, "1.21", LoaderKind::Fabric);
  loader_versions_task(client, endpoints, events_tx, "1.20.1", LoaderKind::Fabric);
  vanilla_versions_task(client, endpoints, events_tx);
  // The tasks hold their own senders. Without giving up this one the channel would never close,
  // and the loop below would run into its deadline.
  events_tx = {};

  std::vector<std::string> answers;
  // Bounds the wait: a task that never finishes ends the loop with an error other than Closed,
  // which fails the test instead of hanging it.
  const auto deadline = runtime::Clock::now() + 20s;
  for (;;) {
    auto event = events_rx.recv_until(deadline);
    if (!event) {
      EXPECT_EQ(event.error(), runtime::RecvError::Closed);
      break;
    }
    if (auto* game = std::get_if<bridge::GameVersionsLoaded>(&*event)) {
      answers.push_back("game " + game->latest_release);
    } else if (auto* loader = std::get_if<bridge::LoaderVersionsLoaded>(&*event)) {
      answers.push_back(loader->game_version + " " + loader->versions->at(0));
    }
  }
  // Arrival order is not fixed, so the answers are sorted before comparing. A task that answered
  // twice or not at all would change the length of the list.
  std::ranges::sort(answers);
  EXPECT_THAT(answers, ElementsAre("1.20.1 0.16.0", "1.21 0.17.0", "game 1.21"));
}

}  // namespace
}  // namespace tarvin::backend
