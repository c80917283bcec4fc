/*
 * Runs Forge and NeoForge version resolution, installation and library listing against a local
 * HTTP server that serves recorded upstream documents. One fixture holds the server, the client
 * and a temporary data directory. A second fixture builds on it and adds a fake installer jar plus
 * a JDK to run it with. Installer tests choose the installer's behaviour through a mode file in
 * the work directory, then read back its run record, the files left on disk and the request
 * counts. The later tests use no server: they check how jar paths map to library names and run
 * real loader documents through the same path rules.
 */
#include "generate/loader/forge.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "generate/loader/forge_extra_libs.hpp"
#include "instance/artifact_paths.hpp"
#include "instance/version/arguments.hpp"
#include "instance/version/check_tasks.hpp"
#include "instance/version/library_path.hpp"
#include "instance/version/version_json.hpp"
#include "support/digest.hpp"
#include "support/fake_forge_installer.hpp"
#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"
#include "support/neoforge_metadata_xml.hpp"
#include "support/temp_dir.hpp"
#include "utils/files/checked_path.hpp"
#include "utils/platform/target_platform.hpp"
#include "utils/text/text.hpp"

namespace tarvin::generate {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using utils::log::Level;

// TARVIN_FIXTURES_DIR has to reach the compiler as a string literal, since it is turned into a
// path here.
const fs::path kFixtures = fs::path(TARVIN_FIXTURES_DIR) / "upstream";

std::string fixture(const fs::path& relative) { return test::read_file(kFixtures / relative); }

// Builds the smallest game metadata these tests need: an id and, unless std::nullopt is passed, a
// Java version. The default of 17 is the version the installer tests then see in the "Getting java
// 17" log line.
instance::VersionMetadata vanilla(std::string id, std::optional<std::uint64_t> java = 17) {
  instance::VersionMetadata version;
  version.id = std::move(id);
  if (java) version.java_version = instance::JavaVersion{*java};
  return version;
}

// Splits at newlines, keeping empty lines but adding none for a final newline. "--installClient
// .\n\n" gives two entries: the first newline is at 17, the second at 18, so the second entry is
// empty, and the loop stops at 19, the size. The retry test needs that empty entry, because it
// stands for a run without arguments.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Gives each test its own server, client and temporary directory. The two Forge documents are
// served from the start, whereas tests that need the NeoForge metadata serve it themselves. Member
// order matters, because endpoints reads the server's address and data_dir reads the temporary
// path while they are being initialized.
class ForgeTest : public ::testing::Test {
 protected:
  // These are default answers only. Tests serve the same paths again to put a failure or a smaller
  // document in their place, and count on the newer answer being the one sent.
  ForgeTest() {
    server.serve(std::string(kForgePromotionsPath), {.body = fixture("forge/promotions_slim.json"),
                                                     .content_type = "application/json"});
    server.serve(
        std::string(kForgeMavenMetadataPath),
        {.body = fixture("forge/maven-metadata.json"), .content_type = "application/json"});
  }

  // Keeps only the records of the Forge log target, in logging order. Callers compare the result
  // with ElementsAre, so one additional line under that target makes them fail.
  std::vector<std::string> forge_lines(const test::LogCapture& logs) const {
    std::vector<std::string> lines;
    for (const auto& record : logs.with_target(kForgeLogTarget)) lines.push_back(record.message);
    return lines;
  }

  // Calls the resolution step alone, with no data directory involved, so tests that use it cannot
  // start an installer.
  std::expected<std::string, GetForgeVersionError> resolve(ForgeLoaderKind kind,
                                                           std::optional<std::string> requested,
                                                           std::string game_version) {
    return resolve_forge_version(
        client, endpoints,
        ForgeLoaderRequest{.requested_version = std::move(requested),
                           .vanilla_version = vanilla(std::move(game_version)),
                           .loader_kind = kind});
  }

  test::FakeHttpServer server;
  utils::http::Client client = *utils::http::Client::build();
  utils::Endpoints endpoints = utils::Endpoints::all_at(*utils::Url::parse(server.base_url()));
  test::TempDir temp;
  // Only the path is formed here, nothing is created. The test for a missing recommended build
  // relies on that when it checks that the directory still does not exist.
  fs::path data_dir = temp.path() / "data";
};

// ---- Resolution ---------------------------------------------------------------------------------

TEST_F(ForgeTest, RecommendedForgeFetchesBothDocuments) {
  test::LogCapture logs;
  auto resolved = resolve(ForgeLoaderKind::Forge, std::nullopt, "1.20.1");
  ASSERT_TRUE(resolved) << resolved.error().message();
  // The fixture's list for 1.20.1 starts with 47.4.23, so getting 47.4.10 shows that the
  // recommended promotion decided and not the head of the list.
  EXPECT_EQ(*resolved, "47.4.10");
  EXPECT_THAT(forge_lines(logs),
              ElementsAre("Generating Forge <auto>, minecraft version 1.20.1",
                          "Version not set, using \"recommended\"", "Using Forge version 47.4.10"));
  EXPECT_EQ(server.request_count(kForgePromotionsPath), 1u);
  EXPECT_EQ(server.request_count(kForgeMavenMetadataPath), 1u);
}

TEST_F(ForgeTest, RequestedForgeStillFetchesThePromotions) {
  auto resolved = resolve(ForgeLoaderKind::Forge, "10.13.4.1614", "1.7.10");
  ASSERT_TRUE(resolved) << resolved.error().message();
  // The answer is the entry as the list has it, not the text that was asked for: "10.13.4.1614"
  // comes back with "-1.7.10" at its end.
  EXPECT_EQ(*resolved, "10.13.4.1614-1.7.10");
  // Order counts as well as number: the promotions are requested before the version list.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, kForgePromotionsPath);
  EXPECT_EQ(requests[1].path, kForgeMavenMetadataPath);
  // The directory name is the game version, a dash and the resolved version. As this resolved
  // version already ends in the game version, 1.7.10 appears at both ends.
  auto dir = forge_work_dir(data_dir, ForgeLoaderKind::Forge, "1.7.10", *resolved);
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, data_dir / ".forge" / "1.7.10-10.13.4.1614-1.7.10");

  // An explicit version does not make the promotions optional: when they cannot be fetched,
  // resolution fails even though the requested build needs no promotion.
  server.serve(std::string(kForgePromotionsPath), {.status = 503});
  auto failed = resolve(ForgeLoaderKind::Forge, "47.4.23", "1.20.1");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<GetForgeVersionError::ForgePromotions>());
  EXPECT_THAT(failed.error().message(),
              StartsWith("failed to fetch Forge promotions metadata: network request failed "
                         "while fetching Forge promotions metadata: "));
}

TEST_F(ForgeTest, NotFoundCases) {
  struct Case {
    std::optional<std::string> requested;
    std::string game_version;
    std::string promotions;  // empty: the fixture
    std::string version_text;
    // True where a concrete version was looked up in the list and missed, which is logged as an
    // error. False where the promotions have no recommended build for the game, which is reported
    // through the returned error alone.
    bool error_logged;
  };
  // In order: a game without a recommended build, a game with only a "latest" promotion, a
  // recommended build that the version list lacks, an unknown requested version, and a known
  // version under an unknown game. The third row expects the text "default", not the promoted
  // number 1.0.
  const std::vector<Case> cases = {
      {std::nullopt, "1.21.99", "", "recommended", false},
      {std::nullopt, "1.20.1", R"({"promos":{"1.20.1-latest":"47.4.23"}})", "recommended", false},
      {std::nullopt, "1.20.1", R"({"promos":{"1.20.1-recommended":"1.0"}})", "default", true},
      {"99.9", "1.20.1", "", "99.9", true},
      {"47.4.23", "1.99", "", "47.4.23", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version_text + " " + c.game_version);
    // Served again on each pass, so that a row with an empty promotions field gets the fixture
    // back after an earlier row replaced it.
    server.serve(
        std::string(kForgePromotionsPath),
        {.body = c.promotions.empty() ? fixture("forge/promotions_slim.json") : c.promotions});
    test::LogCapture logs;
    auto resolved = resolve(ForgeLoaderKind::Forge, c.requested, c.game_version);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(
        resolved.error().message(),
        fmt::format("failed to resolve loader version: Forge version {} not found for minecraft {}",
                    c.version_text, c.game_version));
    // Compares the presence of the log line with the flag, so an unexpected error line fails the
    // row just as a missing one does.
    EXPECT_EQ(logs.contains(Level::Error, kForgeLogTarget,
                            fmt::format("Forge version {} not found for minecraft {}",
                                        c.version_text, c.game_version)),
              c.error_logged);
  }
}

TEST_F(ForgeTest, TheFullTextForAMissingRecommendedBuild) {
  auto output = generate_forge(client, endpoints,
                               ForgeLoaderRequest{.requested_version = std::nullopt,
                                                  .vanilla_version = vanilla("1.21.99"),
                                                  .loader_kind = ForgeLoaderKind::Forge},
                               data_dir);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message(),
            "failed to resolve Forge/Neoforge version: failed to resolve loader version: Forge "
            "version recommended not found for minecraft 1.21.99");
  // Resolution comes before any work on disk, so a version that cannot be resolved leaves no data
  // directory behind.
  EXPECT_FALSE(fs::exists(data_dir));
}

TEST_F(ForgeTest, UndecodableForgeDocumentsAreHttpFailures) {
  // Valid JSON of the wrong shape: the game version maps to a string where a list is expected.
  server.serve(std::string(kForgeMavenMetadataPath), {.body = R"({"1.20.1": "not a list"})"});
  auto resolved = resolve(ForgeLoaderKind::Forge, "47.4.23", "1.20.1");
  ASSERT_FALSE(resolved);
  // Unwraps the error one layer at a time. ASSERT_NE stops the test at a wrong variant, before the
  // null pointer would be dereferenced on the next line.
  const auto* wrapped = resolved.error().get_if<GetForgeVersionError::ForgeMavenMetadata>();
  ASSERT_NE(wrapped, nullptr);
  const auto* http = wrapped->cause.get_if<ForgeMavenMetadataError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->cause.kind(), utils::http::HttpError::Kind::Decode);
}

TEST_F(ForgeTest, ForgeListOfTheFixtureIsTheReverseDocumentOrder) {
  auto metadata = parse_forge_maven_metadata(fixture("forge/maven-metadata.json"));
  ASSERT_TRUE(metadata) << metadata.error().message();
  std::vector<std::string> expected;
  const auto document = nlohmann::json::parse(fixture("forge/maven-metadata.json"));
  // Rebuilds the expected list independently of the parser. Inserting at the front reverses the
  // document order, and cutting seven characters, the length of "1.20.1-", turns "1.20.1-47.4.23"
  // into "47.4.23".
  for (const auto& entry : document["1.20.1"]) {
    expected.insert(expected.begin(),
                    entry.get<std::string>().substr(std::string("1.20.1-").size()));
  }
  const std::vector<std::string> list = lookup_forge_versions(*metadata, "1.20.1");
  // front() on an empty vector is undefined, so an empty list has to end the test here.
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front(), "47.4.23");
  EXPECT_EQ(list, expected);
}

TEST_F(ForgeTest, NeoforgeFromTheRepositoryXml) {
  const std::string xml = test::neoforge_metadata_xml(temp.path());
  ASSERT_FALSE(xml.empty());
  ASSERT_NE(xml.find("\xE9"), std::string::npos);  // really Latin-1 on the wire
  server.serve(std::string(kNeoforgeMavenMetadataPath),
               {.body = xml, .content_type = "text/xml; charset=ISO-8859-1"});
  const auto expected = nlohmann::json::parse(fixture("neoforge/maven-metadata.json"))
                            .get<std::vector<std::string>>();
  // Pins the size of the fixture, so that a truncated JSON list cannot quietly weaken the
  // comparison with the parsed XML below.
  ASSERT_EQ(expected.size(), 1732u);

  auto versions = fetch_neoforge_versions(client, endpoints);
  ASSERT_TRUE(versions) << versions.error().message();
  EXPECT_EQ(*versions, expected);
  // Filters the whole NeoForge list down to one game version. For 1.21.1 the first entry is
  // 21.1.248, which is also what resolution without a requested version picks further down.
  const std::vector<std::string> list = collect_loader_versions(*versions, "1.21.1");
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front(), "21.1.248");

  test::LogCapture logs;
  auto resolved = resolve(ForgeLoaderKind::Neoforge, std::nullopt, "1.21.1");
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_EQ(*resolved, "21.1.248");
  EXPECT_THAT(forge_lines(logs),
              ElementsAre("Generating Neoforge <auto>, minecraft version 1.21.1",
                          "Version not set, using latest", "Using Neoforge version 21.1.248"));
  // A requested version is looked up in the whole list, whatever its game version.
  EXPECT_EQ(resolve(ForgeLoaderKind::Neoforge, "20.4.237", "1.21.1").value_or(""), "20.4.237");
  // No NeoForge build matches this game version, and the error names the automatic choice as
  // "neoforge:latest" because no version was requested.
  auto none = resolve(ForgeLoaderKind::Neoforge, std::nullopt, "1.2.5");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "failed to resolve loader version: Forge version neoforge:latest not found for "
            "minecraft 1.2.5");
  // Unlike Forge, NeoForge resolution makes no use of the promotions document, whether or not a
  // version is requested.
  EXPECT_EQ(server.request_count(kForgePromotionsPath), 0u);
}

// Separates two failures of the same document: a body that arrives but lacks the expected elements
// is an XML error, while a 404 is a network error. Both keep the same outer text, so the
// difference shows only after the first colon.
TEST_F(ForgeTest, NeoforgeXmlFailureIsTheXmlVariant) {
  server.serve(std::string(kNeoforgeMavenMetadataPath), {.body = "<html><body>oops</body></html>"});
  auto resolved = resolve(ForgeLoaderKind::Neoforge, "21.1.248", "1.21.1");
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().message(),
            "failed to fetch Neoforge maven metadata: failed to parse Neoforge maven metadata XML: "
            "Custom: missing field `versioning`");
  server.serve(std::string(kNeoforgeMavenMetadataPath), {.status = 404});
  auto missing = resolve(ForgeLoaderKind::Neoforge, "21.1.248", "1.21.1");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(),
              StartsWith("failed to fetch Neoforge maven metadata: network request failed while "
                         "fetching Neoforge maven metadata: "));
}

// ---- Installer run ------------------------------------------------------------------------------

constexpr std::string_view kForgeInstallerPath =
    "/net/minecraftforge/forge/1.20.1-47.4.23/forge-1.20.1-47.4.23-installer.jar";

// Adds an installer jar and a JDK to run it with. The fake installer and the tests communicate
// through files in the work directory: installer-mode selects what it does, installer-runs records
// how it was called.
class ForgeInstallerTest : public ForgeTest {
 protected:
  void SetUp() override {
    auto jar = test::fake_forge_installer("1.20.1-forge-47.4.23",
                                          fixture("forge/version_manifests/1.20.1-47.4.23.json"));
    auto java = test::find_test_java();
    // GTEST_SKIP returns from SetUp and the test body is not run, so the tests may take the jar
    // and the Java home for granted.
    if (!jar || !java) GTEST_SKIP() << "no JDK 17 on this machine";
    installer = test::read_file(*jar);
    // The home is two levels above the executable: /opt/jdk/bin/java gives /opt/jdk.
    places.homes = {java->parent_path().parent_path()};
    places.executable = "java";
    serve_installer(kForgeInstallerPath, installer, test::sha1_hex(installer));
  }

  // Takes the checksum separately from the bytes, so a test can publish one that does not match.
  void serve_installer(std::string_view path, const std::string& bytes, const std::string& sha1) {
    server.serve(std::string(path), {.body = bytes});
    server.serve(std::string(path) + ".sha1", {.body = sha1});
  }

  ForgeLoaderRequest forge_request() const {
    return {.requested_version = "47.4.23",
            .vanilla_version = vanilla("1.20.1"),
            .loader_kind = ForgeLoaderKind::Forge};
  }

  // Passes the fixture's Java places along, so the lookup is pointed at the JDK found in SetUp.
  std::expected<ForgeOutput, ForgeGenerateError> generate(const ForgeLoaderRequest& request) {
    return generate_forge(client, endpoints, request, data_dir, {}, &places);
  }

  // Fixed to the build that forge_request asks for. The NeoForge test has another directory and
  // reads it from the output.
  fs::path work_dir() const { return data_dir / ".forge" / "1.20.1-47.4.23"; }
  void set_mode(std::string_view mode) const {
    test::write_file(work_dir() / "installer-mode", mode);
  }
  // One entry for each installer start, holding its arguments. An empty entry is a start without
  // arguments, and the number of entries is the number of runs.
  std::vector<std::string> runs() const {
    return lines_of(test::read_file(work_dir() / "installer-runs"));
  }

  std::string installer;
  utils::JavaSearchPlaces places;
};

TEST_F(ForgeInstallerTest, InstallsOnceAndReadsTheCacheAfterwards) {
  test::LogCapture logs;
  auto output = generate(forge_request());
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->metadata.id, "1.20.1-forge-47.4.23");
  EXPECT_EQ(output->work_dir, work_dir());
  EXPECT_EQ(output->metadata.inherits_from, "1.20.1");
  // Sets are compared because the order in which the libraries are found is not part of the
  // contract. Source and destination stay paired, so a jar copied to another jar's place would
  // still be noticed.
  std::set<std::pair<fs::path, fs::path>> pairs;
  for (const auto& copy : output->extra_libs) pairs.emplace(copy.source, copy.destination);
  std::set<std::pair<fs::path, fs::path>> expected;
  for (const std::string& jar : test::fake_forge_installer_libraries()) {
    expected.emplace(work_dir() / "libraries" / jar, data_dir / "libraries" / jar);
  }
  EXPECT_EQ(pairs, expected);
  EXPECT_TRUE(fs::exists(work_dir() / "forge.lock"));
  EXPECT_TRUE(fs::exists(work_dir() / "forge-1.20.1-47.4.23-installer.jar"));
  EXPECT_THAT(runs(), ElementsAre("--installClient ."));
  // The 17 comes from the game metadata in the request.
  EXPECT_TRUE(logs.contains(Level::Info, kForgeLogTarget, "Getting java 17"));
  EXPECT_TRUE(logs.contains(Level::Info, kForgeLogTarget, "Running forge installer: "));
  EXPECT_TRUE(logs.contains(Level::Info, kForgeLogTarget, "Found 3 extra Forge libs"));
  EXPECT_TRUE(logs.contains(Level::Info, kForgeLogTarget, "Forge 47.4.23 for 1.20.1 generated"));

  // Taken after the first generation, so the second can be measured by difference. It may add
  // exactly two requests, the promotions and the version list, since resolution runs again even
  // when the build is already installed.
  const std::size_t requests = server.requests().size();
  // Without this, the "Getting java" line of the first generation would still be there and break
  // the last check.
  logs.clear();
  auto again = generate(forge_request());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->metadata, output->metadata);
  EXPECT_EQ(again->extra_libs.size(), 3u);
  // Only the resolution documents: no installer download, no second run, no Java lookup.
  EXPECT_EQ(server.requests().size(), requests + 2);
  EXPECT_EQ(server.request_count(kForgeInstallerPath), 1u);
  EXPECT_THAT(runs(), ElementsAre("--installClient ."));
  EXPECT_TRUE(logs.contains(Level::Info, kForgeLogTarget,
                            "Forge 47.4.23 already present, skipping installation"));
  EXPECT_FALSE(logs.contains(Level::Info, kForgeLogTarget, "Getting java"));
}

// Forge's installers for 1.13.2 to 1.16.5 write an "arguments" block with "game" alone: the real
// 1.20.1 document with its "jvm" list taken out has that shape. It generates once, and the next
// generation reads the installed document instead of running the installer again.
TEST_F(ForgeInstallerTest, AnInstalledDocumentWithoutJvmArguments) {
  nlohmann::ordered_json document =
      nlohmann::ordered_json::parse(fixture("forge/version_manifests/1.20.1-47.4.23.json"));
  // Copied before the document is changed, as the reference for the game arguments after both
  // generations.
  const std::vector<std::string> game = document["arguments"]["game"];
  document["arguments"].erase("jvm");
  auto jar = test::fake_forge_installer("1.20.1-forge-47.4.23", document.dump(4));
  ASSERT_TRUE(jar);
  const std::string bytes = test::read_file(*jar);
  // Replaces the installer from SetUp. The checksum has to be replaced with it, because the new
  // jar has different bytes.
  serve_installer(kForgeInstallerPath, bytes, test::sha1_hex(bytes));

  // The first pass installs and the second reads the installed document, and both must meet the
  // same expectations. The run and request counts after the loop show that the second pass did not
  // install.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto output = generate(forge_request());
    ASSERT_TRUE(output) << output.error().message();
    // The block itself must survive with an empty "jvm" list, rather than the whole arguments
    // field being dropped.
    ASSERT_TRUE(output->metadata.arguments);
    EXPECT_THAT(output->metadata.arguments->jvm, IsEmpty());
    // A fixed platform is used so that the resulting texts do not depend on the machine running
    // the test.
    std::vector<std::string> texts = instance::argument_texts(
        output->metadata.arguments->game, utils::platform::TargetPlatform::windows_x86_64());
    EXPECT_EQ(texts, game);
  }
  EXPECT_THAT(runs(), ElementsAre("--installClient ."));
  EXPECT_EQ(server.request_count(kForgeInstallerPath), 1u);
}

TEST_F(ForgeInstallerTest, FailingInstallerGivesItsStandardError) {
  set_mode("boom");
  test::LogCapture logs;
  auto output = generate(forge_request());
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message(),
            "failed to install Forge/Neoforge: failed while running Forge installer command: Forge "
            "installer command failed: boom");
  EXPECT_TRUE(logs.contains(Level::Error, kForgeLogTarget, "Forge installer stderr:\nboom"));
  EXPECT_FALSE(logs.contains(Level::Error, kForgeLogTarget, "Forge installer stdout"));
  // The marker is left only by an installation that succeeded. If a failed run left it, later
  // generations would take the build for installed.
  EXPECT_FALSE(fs::exists(work_dir() / "forge.lock"));
  // An ordinary failure is not retried; only the old kind of installer in the next test gets a
  // second start.
  EXPECT_THAT(runs(), ElementsAre("--installClient ."));
}

TEST_F(ForgeInstallerTest, OldInstallerGetsExactlyOneRetry) {
  set_mode("old");
  test::LogCapture logs;
  auto output = generate(forge_request());
  ASSERT_TRUE(output) << output.error().message();
  // The first start passes the argument, the second passes nothing, which the run record shows as
  // an empty line.
  EXPECT_THAT(runs(), ElementsAre("--installClient .", ""));
  EXPECT_TRUE(
      logs.contains(Level::Info, kForgeLogTarget, "Retrying without '--installClient' argument."));
  // The usage text of the refused first start is not logged as an error, as the retry makes it
  // harmless.
  EXPECT_FALSE(logs.contains(Level::Error, kForgeLogTarget, "usage"));

  // Clears the marker, the run record and the mode of the first half, so the second generation
  // really installs and its runs are counted from zero. The mode has to be written after this, or
  // it would be removed too.
  fs::remove_all(work_dir());
  set_mode("old-fail");
  auto failed = generate(forge_request());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "failed to install Forge/Neoforge: failed while running Forge installer command: Forge "
            "installer retry command failed: retry boom");
  EXPECT_THAT(runs(), ElementsAre("--installClient .", ""));
}

// An installer that ends without an error but registers no profile still counts as a failed
// installation.
TEST_F(ForgeInstallerTest, EmptyProfilesLeaveNoMarker) {
  set_mode("empty");
  auto output = generate(forge_request());
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message(),
            "failed to install Forge/Neoforge: failed to resolve Forge profile metadata: no forge "
            "profiles found");
  EXPECT_EQ(test::read_file(work_dir() / "launcher_profiles.json"), R"({"profiles":{}})");
  EXPECT_FALSE(fs::exists(work_dir() / "forge.lock"));
  // The next generation runs the installer again.
  fs::remove(work_dir() / "installer-mode");
  ASSERT_TRUE(generate(forge_request()));
  // The work directory was kept, so the record holds the failed run and the successful one.
  EXPECT_EQ(runs().size(), 2u);
}

TEST_F(ForgeInstallerTest, AWrongChecksumRunsNothing) {
  // Forty zeros have the length of a SHA-1 in hex, so the checksum is well formed and fails on
  // comparison, not on parsing.
  serve_installer(kForgeInstallerPath, installer, std::string(40, '0'));
  auto output = generate(forge_request());
  ASSERT_FALSE(output);
  const auto* install = output.error().get_if<ForgeGenerateError::InstallForge>();
  ASSERT_NE(install, nullptr);
  const auto* download = install->cause.get_if<InstallForgeError::DownloadInstaller>();
  ASSERT_NE(download, nullptr);
  EXPECT_TRUE(download->cause.is<DownloadInstallerError::ChecksumMismatch>());
  // The check comes before execution: no run is recorded, and neither the jar nor its ".download"
  // name remains for a later generation to pick up.
  EXPECT_FALSE(fs::exists(work_dir() / "installer-runs"));
  EXPECT_FALSE(fs::exists(work_dir() / "forge-1.20.1-47.4.23-installer.jar"));
  EXPECT_FALSE(fs::exists(work_dir() / "forge-1.20.1-47.4.23-installer.jar.download"));

  server.serve(std::string(kForgeInstallerPath), {.status = 404});
  // Puts the right checksum back, so that the 404 on the jar is the only cause of the second
  // failure.
  server.serve(std::string(kForgeInstallerPath) + ".sha1", {.body = test::sha1_hex(installer)});
  auto missing = generate(forge_request());
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(),
              StartsWith("failed to install Forge/Neoforge: failed to download Forge installer: "
                         "network request failed while downloading installer: "));
  EXPECT_FALSE(fs::exists(work_dir() / "forge-1.20.1-47.4.23-installer.jar"));
}

TEST_F(ForgeInstallerTest, TwoGenerationsAtOnceRunTheInstallerOnce) {
  // Both threads need the directory and the mode in place from the start. The slow mode keeps the
  // first installation going long enough for the other generation to arrive meanwhile.
  fs::create_directories(work_dir());
  set_mode("slow");
  // The optionals start empty and each thread fills only its own. They are read after both joins,
  // so no lock is needed here.
  std::optional<std::expected<ForgeOutput, ForgeGenerateError>> first, second;
  std::thread a([&] { first.emplace(generate(forge_request())); });
  std::thread b([&] { second.emplace(generate(forge_request())); });
  a.join();
  b.join();
  ASSERT_TRUE(*first) << first->error().message();
  ASSERT_TRUE(*second) << second->error().message();
  EXPECT_EQ((*first)->metadata, (*second)->metadata);
  // One run and one download for two successful generations: whichever came second waited and then
  // used the result of the first.
  EXPECT_THAT(runs(), ElementsAre("--installClient ."));
  EXPECT_EQ(server.request_count(kForgeInstallerPath), 1u);
}

TEST_F(ForgeInstallerTest, NeoforgeInstallerPlaces) {
  auto jar = test::fake_forge_installer("neoforge-21.1.248",
                                        fixture("neoforge/version_manifests/21.1.248.json"));
  ASSERT_TRUE(jar);
  const std::string bytes = test::read_file(*jar);
  serve_installer("/releases/net/neoforged/neoforge/21.1.248/neoforge-21.1.248-installer.jar",
                  bytes, test::sha1_hex(bytes));
  // A list with a single build is enough: no version is requested below, and 21.1.248 is the one
  // that fits game version 1.21.1.
  server.serve(std::string(kNeoforgeMavenMetadataPath),
               {.body = "<metadata><versioning><versions><version>21.1.248</version></versions>"
                        "</versioning></metadata>"});
  // The game wants Java 21; the installer runs on any, so the test asks for the one it has.
  auto output = generate({.requested_version = std::nullopt,
                          .vanilla_version = vanilla("1.21.1", 17),
                          .loader_kind = ForgeLoaderKind::Neoforge});
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->metadata.id, "neoforge-21.1.248");
  EXPECT_EQ(output->work_dir, data_dir / ".neoforge" / "1.21.1-21.1.248");
  EXPECT_TRUE(fs::exists(output->work_dir / "neoforge-21.1.248-installer.jar"));
}

// Of the three generated jars only the client jar is to be listed for the pack server, with
// checksum and size taken from the file on disk and an address under the pack's own URL.
TEST_F(ForgeInstallerTest, ExtraLibrariesForAPackServer) {
  auto output = generate(forge_request());
  ASSERT_TRUE(output) << output.error().message();
  std::vector<fs::path> sources;
  for (const auto& copy : output->extra_libs) sources.push_back(copy.source);
  // The game comes first and the loader after it. Libraries named by the documents in this chain
  // are not listed again.
  const std::vector<instance::VersionMetadata> chain = {vanilla("1.20.1"), output->metadata};
  test::LogCapture logs;
  auto libs = build_extra_forge_libs(chain, sources, output->work_dir,
                                     *utils::Url::parse("http://pack.example/pack/"));
  ASSERT_TRUE(libs) << libs.error().message();
  // fmlloader is in the version document and installertools is never listed.
  const std::string client_jar =
      "net/minecraftforge/forge/1.20.1-47.4.23/forge-1.20.1-47.4.23-client.jar";
  // The fake installer fills each generated jar with this text, so the expected hash and size can
  // be computed here.
  const std::string content = "generated " + client_jar;
  ASSERT_EQ(libs->size(), 1u);
  const instance::Library& lib = libs->front();
  EXPECT_EQ(lib.name, "net.minecraftforge:forge:1.20.1-47.4.23:client");
  ASSERT_TRUE(lib.downloads && lib.downloads->artifact);
  EXPECT_EQ(lib.downloads->artifact->sha1, test::sha1_hex(content));
  EXPECT_EQ(lib.downloads->artifact->size, content.size());
  EXPECT_EQ(lib.downloads->artifact->url.href(),
            "http://pack.example/pack/libraries/" + client_jar);
  EXPECT_FALSE(lib.downloads->classifiers);
  // The artifact entry is the only place that describes the download; the older top-level fields
  // and the rules stay unset.
  EXPECT_FALSE(lib.url || lib.sha1 || lib.size || lib.rules || lib.natives);
  EXPECT_TRUE(logs.contains(Level::Debug, "generate::instance",
                            "Skipping extra forge lib already covered elsewhere: "
                            "net.minecraftforge:fmlloader:1.20.1-47.4.23"));
}

// ---- Generated libraries without an installer ---------------------------------------------------

TEST(GeneratedLibraries, ListingAndNames) {
  test::TempDir temp;
  const fs::path work = temp.path() / "work";
  fs::create_directories(work);
  test::LogCapture logs;
  // There is no libraries directory yet, and that gives an empty list instead of an error.
  auto none = collect_generated_libraries(work, temp.path() / "data", ForgeLoaderKind::Neoforge);
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());
  EXPECT_TRUE(logs.contains(Level::Info, kForgeLogTarget, "Found 0 extra Neoforge libs"));

  const fs::path libs = work / "libraries";
  // Of these only the first and the last count as libraries. A text file, an upper-case extension
  // and a file named just ".jar" are passed over.
  for (std::string_view file : {"a/b/1.0/b-1.0-x-y.jar", "a/b/1.0/README.txt", "a/b/1.0/b-1.0.JAR",
                                "a/b/1.0/.jar", "c/d/e/2/e-2.jar"}) {
    test::write_file(libs / file, "x");
  }
  auto listed = collect_generated_libraries(work, temp.path() / "data", ForgeLoaderKind::Forge);
  ASSERT_TRUE(listed);
  std::set<fs::path> sources;
  // The path below "libraries" is kept as it is, so the destination has the same layout as the
  // source.
  for (const auto& copy : *listed) {
    sources.insert(copy.source);
    EXPECT_EQ(copy.destination,
              temp.path() / "data" / "libraries" / copy.source.lexically_relative(libs));
  }
  EXPECT_EQ(sources,
            (std::set<fs::path>{libs / "a/b/1.0/b-1.0-x-y.jar", libs / "c/d/e/2/e-2.jar"}));

  struct Case {
    std::string relative;
    std::string result;  // a name, or the error's text
  };
  // The layout is group directories, artifact, version, file. For c/d/e/2/e-2.jar the last two
  // directories give e and 2, and the rest joins to c.d. In the first row "x-y" follows "b-1.0-"
  // and its dash becomes a colon. a/1.0/a-1.0.jar fails because nothing is left for the group, and
  // other.jar because it does not start with artifact and version.
  const std::vector<Case> cases = {
      {"a/b/1.0/b-1.0-x-y.jar", "a:b:1.0:x:y"},
      {"c/d/e/2/e-2.jar", "c.d:e:2"},
      {"x.jar", "invalid forge library layout under libraries dir: "},
      {"a/x.jar", "invalid forge library layout under libraries dir: "},
      {"a/1.0/a-1.0.jar", "invalid forge library layout under libraries dir: "},
      {"a/b/1.0/other.jar", "bad library name: other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    test::write_file(libs / c.relative, "x");
    auto parsed = parse_extra_forge_lib(libs / c.relative, libs);
    // Three outcomes are possible: an error, an empty value for a file that is no jar, and a
    // library. An empty value lands in the else branch and fails there, since no row expects one.
    if (parsed && *parsed) {
      EXPECT_EQ((*parsed)->name, c.result);
      EXPECT_EQ((*parsed)->relative, c.relative);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_THAT(parsed.error().message(), StartsWith(c.result));
    }
  }
  auto readme = parse_extra_forge_lib(libs / "a/b/1.0/README.txt", libs);
  ASSERT_TRUE(readme);
  EXPECT_FALSE(*readme);
  auto outside = parse_extra_forge_lib(work / "y/z/1/z-1.jar", libs);
  // The layout of this path is valid in itself, so its place beside "libraries" is the only reason
  // to refuse it.
  test::write_file(work / "y/z/1/z-1.jar", "x");
  outside = parse_extra_forge_lib(work / "y/z/1/z-1.jar", libs);
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().is<LibraryPathError::OutsideLibrariesDir>());
  // Empty parts from leading, double and trailing slashes are dropped, but "." and ".." are
  // returned as they are. Callers must not take the result for a normalized path.
  EXPECT_THAT(relative_path_components("/a//b/./../c/"), ElementsAre("a", "b", ".", "..", "c"));
}

// ---- Real loader documents
// ------------------------------------------------------------------------

// The loader version documents of the fixtures and of $TARVIN_EXTRA_FIXTURES/loader-versions.
std::vector<fs::path> loader_version_documents() {
  std::vector<fs::path> files = {kFixtures / "forge/version_manifests/1.20.1-47.4.23.json",
                                 kFixtures / "neoforge/version_manifests/21.1.248.json"};
  // The extra documents are optional: an unset or empty variable leaves the two fixtures. The
  // overload with an error code makes a missing directory count as no directory instead of
  // throwing.
  if (const char* extra = std::getenv("TARVIN_EXTRA_FIXTURES");
      extra != nullptr && *extra != '\0') {
    const fs::path dir = fs::path(extra) / "loader-versions";
    std::error_code error;
    if (fs::is_directory(dir, error)) {
      for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".json") files.push_back(entry.path());
      }
    }
  }
  return files;
}

TEST(RealDocumentsLoaderVersions, EveryLibraryGetsAPath) {
  const std::vector<fs::path> files = loader_version_documents();
  test::TempDir temp;
  // Problems are collected rather than asserted one by one, so a single run reports the bad
  // libraries of all documents.
  std::vector<std::string> failures;
  std::size_t compared_in_all = 0;
  for (const fs::path& file : files) {
    const std::string document = test::read_file(file);
    auto version = utils::json::read<instance::VersionMetadata>(document);
    if (!version) {
      failures.push_back(file.string() + ": " + version.error().message());
      continue;
    }
    // The helper reports through this argument how many paths it compared, and the sum is needed
    // for the last check.
    std::size_t compared = 0;
    for (const std::string& mismatch :
         instance::test_fixture::artifact_path_mismatches(document, compared)) {
      failures.push_back(file.string() + ": " + mismatch);
    }
    compared_in_all += compared;
    EXPECT_FALSE(version->libraries.empty()) << file;
    // Windows is checked on each host, next to the host's own platform, because the files a
    // library needs can differ between them.
    for (const auto* platform : {&utils::platform::TargetPlatform::windows_x86_64(),
                                 &utils::platform::TargetPlatform::host()}) {
      for (const instance::Library& library : version->libraries) {
        auto tasks = instance::library_check_tasks(library, temp.path(), platform);
        if (!tasks) {
          failures.push_back(file.string() + ": " + library.name + ": " + tasks.error().message());
          continue;
        }
        for (const auto& task : *tasks) {
          // A library name must not lead to a file outside the given directory, whatever the
          // document says.
          if (!utils::path_is_under(temp.path(), task.path)) {
            failures.push_back(file.string() + ": " + library.name + " outside libraries");
          }
        }
      }
    }
  }
  EXPECT_THAT(failures, IsEmpty());
  // A lower bound that keeps the test from passing when hardly any path was compared.
  EXPECT_GT(compared_in_all, 50u);
}

// The installer leaves the jar of every library its document names; for a pack server none of
// them is listed again among the extra libraries, whatever the form of its name ("…@jar" too).
// A classifier holding "-" is read back from a file name with ":" in its place, so such names are
// left out here.
TEST(RealDocumentsLoaderVersions, APackServerListsNoLibraryTheDocumentNames) {
  std::size_t jars_in_all = 0;
  for (const fs::path& file : loader_version_documents()) {
    SCOPED_TRACE(file.string());
    const std::string document = test::read_file(file);
    auto version = utils::json::read<instance::VersionMetadata>(document);
    ASSERT_TRUE(version) << version.error().message();
    test::TempDir work;
    std::vector<fs::path> sources;
    const nlohmann::json raw = nlohmann::json::parse(document);
    for (const nlohmann::json& library : raw.at("libraries")) {
      const std::string name = library.at("name");
      // The parts are views into name, which therefore has to outlive them. Four parts mean group,
      // artifact, version and classifier.
      const std::vector<std::string_view> parts = utils::split(name, ':');
      if (parts.size() == 4 && parts[3].find('-') != std::string_view::npos) continue;
      // The checks must come before the access below: operator[] on a const JSON object is
      // undefined for a missing key.
      if (!library.contains("downloads") || !library["downloads"].contains("artifact")) continue;
      const std::string path = library["downloads"]["artifact"].value("path", "");
      // Only where the document and the launcher agree on the file (the suite above checks that).
      auto placed = instance::library_path_in_dir(name, work.path());
      if (!path.ends_with(".jar") || !placed || *placed != work.path() / "libraries" / path) {
        continue;
      }
      sources.push_back(*placed);
      // Only existence matters here, so the library's name serves as the jar's content.
      test::write_file(sources.back(), name);
    }
    jars_in_all += sources.size();
    const std::vector<instance::VersionMetadata> chain = {vanilla("1.20.1"), *version};
    auto listed = build_extra_forge_libs(chain, sources, work.path(),
                                         *utils::Url::parse("http://pack.example/pack/"));
    ASSERT_TRUE(listed) << listed.error().message();
    std::vector<std::string> names;
    for (const instance::Library& library : *listed) names.push_back(library.name);
    EXPECT_THAT(names, IsEmpty());
  }
  // The loop skips many kinds of entries, and this makes sure that enough jars were left to prove
  // something.
  EXPECT_GT(jars_in_all, 50u);
}

// A name that ends in "@jar" (NeoForge 20.2 and later write some so) counts as the name the jar's
// place gives.
TEST(ExtraForgeLibs, ANameEndingInAtJarIsCovered) {
  test::TempDir work;
  // Read back from its place, this jar is net.neoforged:mergetool:2.0.3:api. The document below
  // writes the same name with "@jar" behind it, so comparing the plain texts would miss the match.
  const fs::path jar =
      work.path() / "libraries/net/neoforged/mergetool/2.0.3/mergetool-2.0.3-api.jar";
  test::write_file(jar, "api");
  instance::VersionMetadata loader = vanilla("neoforge-20.2.86");
  loader.libraries.push_back(instance::Library{.name = "net.neoforged:mergetool:2.0.3:api@jar"});
  test::LogCapture logs;
  auto listed = build_extra_forge_libs(std::vector<instance::VersionMetadata>{loader},
                                       std::vector<fs::path>{jar}, work.path(),
                                       *utils::Url::parse("http://pack.example/pack/"));
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_THAT(*listed, IsEmpty());
  // The log shows the name derived from the path, without "@jar".
  EXPECT_TRUE(logs.contains(Level::Debug, "generate::instance",
                            "Skipping extra forge lib already covered elsewhere: "
                            "net.neoforged:mergetool:2.0.3:api"));
}

}  // namespace
}  // namespace tarvin::generate
