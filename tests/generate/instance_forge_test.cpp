// Forge and NeoForge instances through the whole driver, with the test installer on the fake's
// Forge maven.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generate/instance.hpp"
#include "generate/loader/forge.hpp"
#include "instance/version/overrides.hpp"
#include "support/digest.hpp"
#include "support/fake_forge_installer.hpp"
#include "support/generate/game_services_fake.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/java/discovery.hpp"

namespace tarvin::generate {
namespace {

namespace fs = std::filesystem;
using test_support::GameServicesFake;
using test_support::upstream_fixture;

// Has to agree with the Minecraft and Forge versions the tests request: "1.20.1" and "47.4.23" are
// joined with a dash, both as the folder name and inside the file name.
constexpr std::string_view kInstallerPath =
    "/net/minecraftforge/forge/1.20.1-47.4.23/forge-1.20.1-47.4.23-installer.jar";

// Runs the driver against loopback services. The constructor serves only what resolving a Forge
// version needs; a test that goes on to install calls serve_installer() first and skips itself
// when that returns false.
class GenerateForgeInstance : public ::testing::Test {
 protected:
  GenerateForgeInstance() {
    services.serve_asset_index("1.20.1", R"({"objects": {}})");
    services.serve_manifest();
    services.server().serve(
        std::string(kForgePromotionsPath),
        {.body = test::read_file(upstream_fixture("forge/promotions_slim.json")),
         .content_type = "application/json"});
    services.server().serve(std::string(kForgeMavenMetadataPath),
                            {.body = test::read_file(upstream_fixture("forge/maven-metadata.json")),
                             .content_type = "application/json"});
  }

  // Names no source folder, mods or resources, so what a test finds in the result comes from the
  // loader and the agent. A test that wants a pack server sets resources on the returned request.
  GenerateRequest forge_request(std::optional<std::string> version) {
    return GenerateRequest{.id = "forged",
                           .minecraft_version = "1.20.1",
                           .loader = LoaderKind::Forge,
                           .loader_version = std::move(version),
                           .client = services.client()};
  }

  // The instance folder and the shared data folder both hang on data_dir, which is why the tests
  // look there for the installer's work folder and for the library destinations.
  std::expected<GeneratedInstance, GenerateError> generate(GenerateRequest request) {
    return generate_instance(std::move(request), std::nullopt,
                             instance::InstanceDir(data_dir, "forged"), data_dir, nullptr,
                             services.endpoints(), {}, agent);
  }

  // The installer served with its published digest; false when this machine cannot run it (the
  // driver looks for Java in the system's places).
  bool serve_installer() {
    // Kept in a member because the installer is built around this text, and the chain test later
    // parses the same text to work out the version it expects.
    version_json = test::read_file(upstream_fixture("forge/version_manifests/1.20.1-47.4.23.json"));
    auto jar = test::fake_forge_installer("1.20.1-forge-47.4.23", version_json);
    // Checked before anything is served, so a false return leaves the fake without an installer
    // and the test has to skip.
    if (!jar || !utils::find_installed_java("17", data_dir)) return false;
    const std::string bytes = test::read_file(*jar);
    services.server().serve(std::string(kInstallerPath), {.body = bytes});
    // The digest is computed from the very bytes served above. The jar is built during the test,
    // so a fixed digest could not be relied on to match it.
    services.server().serve(std::string(kInstallerPath) + ".sha1", {.body = test::sha1_hex(bytes)});
    return true;
  }

  GameServicesFake services;
  test::TempDir temp;
  fs::path data_dir = temp.path() / "data";
  instance::Library agent = services.agent();
  std::string version_json;
};

TEST_F(GenerateForgeInstance, TwoElementChainAndTheGeneratedLibrariesToCopy) {
  if (!serve_installer()) GTEST_SKIP() << "no JDK 17 in the system's places";
  auto generated = generate(forge_request("47.4.23"));
  ASSERT_TRUE(generated) << generated.error().message();
  const instance::InstanceMetadata& metadata = generated->metadata;

  // The vanilla version comes first and the Forge version second. The assertion stops the test
  // before the indexes below could run past the end.
  ASSERT_EQ(metadata.versions.size(), 2u);
  EXPECT_EQ(metadata.versions[0].id, "1.20.1");
  test_support::expect_lwjgl_331_in_place(metadata.versions[0]);
  auto installed = instance::parse_version_metadata_json(version_json);
  ASSERT_TRUE(installed) << installed.error().message();
  // The driver applies the library overrides to the version it stores, so the expected version
  // needs the same step. Comparing with the plain parsed JSON would fail wherever an override
  // changes a library.
  installed->libraries = instance::apply_library_overrides(installed->libraries, installed->id);
  EXPECT_EQ(metadata.versions[1], *installed);
  EXPECT_EQ(metadata.versions[1].id, "1.20.1-forge-47.4.23");

  // Without a pack server the generated jars are only copied, never listed.
  EXPECT_TRUE(metadata.extra_forge_libs.empty());
  // The folder name is the Minecraft version, a dash and the Forge version, below the shared data
  // folder and not below the instance.
  const fs::path work_dir = data_dir / ".forge" / "1.20.1-47.4.23";
  // Sets, because the order of the copies is not part of what is checked; a jar left out or one
  // too many still makes them differ.
  std::set<std::pair<fs::path, fs::path>> copies;
  for (const auto& copy : generated->local_copies) copies.emplace(copy.source, copy.destination);
  std::set<std::pair<fs::path, fs::path>> expected;
  for (const std::string& jar : test::fake_forge_installer_libraries()) {
    // The path below "libraries" is the same on both sides, so a jar made in the work folder ends
    // up where the shared library folder expects it.
    expected.emplace(work_dir / "libraries" / jar, data_dir / "libraries" / jar);
  }
  EXPECT_EQ(copies, expected);
  EXPECT_TRUE(fs::exists(work_dir / kForgeLockFile));
  // Without resources in the request, the vanilla client, libraries and assets are not listed for
  // checking either, and no asset index is stored.
  ASSERT_EQ(generated->file_entries.size(), 1u);  // the agent's jar
  EXPECT_TRUE(generated->asset_index_paths.empty());
}

// With a pack server the generated jars no version names are listed, and both versions move
// onto the server.
TEST_F(GenerateForgeInstance, APackServerListsTheExtraLibraries) {
  if (!serve_installer()) GTEST_SKIP() << "no JDK 17 in the system's places";
  GenerateRequest request = forge_request("47.4.23");
  request.resources = ResourcesConfig{.base_url = *utils::Url::parse("http://pack.example/p/"),
                                      .replace_download_urls = true};
  // Has to exist before generate() runs, as the messages examined below are logged during that
  // call.
  test::LogCapture logs;
  auto generated = generate(std::move(request));
  ASSERT_TRUE(generated) << generated.error().message();

  const std::string client_jar =
      "net/minecraftforge/forge/1.20.1-47.4.23/forge-1.20.1-47.4.23-client.jar";
  // Read from the work folder, where the installer wrote it. Its bytes are the reference for the
  // digest and size that the metadata has to carry.
  const std::string content =
      test::read_file(data_dir / ".forge" / "1.20.1-47.4.23" / "libraries" / client_jar);
  ASSERT_EQ(generated->metadata.extra_forge_libs.size(), 1u);
  const instance::Library& lib = generated->metadata.extra_forge_libs[0];
  // The name is derived from the jar's path: the folders "net/minecraftforge" become the group,
  // "forge" the artifact and "1.20.1-47.4.23" the version. What follows artifact and version in
  // the file name, "client", becomes the classifier.
  EXPECT_EQ(lib.name, "net.minecraftforge:forge:1.20.1-47.4.23:client");
  ASSERT_TRUE(lib.downloads && lib.downloads->artifact);
  EXPECT_EQ(lib.downloads->artifact->sha1, test::sha1_hex(content));
  EXPECT_EQ(lib.downloads->artifact->size, content.size());
  EXPECT_EQ(lib.downloads->artifact->url.href(), "http://pack.example/p/libraries/" + client_jar);

  std::vector<std::string> replacing;
  // Other messages to the same target are ignored. The comparison below still demands one
  // replacement per version, vanilla before Forge.
  for (const auto& record : logs.with_target(kGenerateLogTarget)) {
    if (record.message.starts_with("Replacing")) replacing.push_back(record.message);
  }
  EXPECT_THAT(replacing, ::testing::ElementsAre("Replacing download URLs in 1.20.1 metadata",
                                                "Replacing download URLs in 1.20.1-forge-47.4.23 "
                                                "metadata"));
  for (const instance::VersionMetadata& version : generated->metadata.versions) {
    for (const instance::Library& library : version.libraries) {
      // A library without an artifact has no artifact URL to move, so it is passed over and not
      // counted as a failure.
      if (!library.downloads || !library.downloads->artifact) continue;
      EXPECT_THAT(library.downloads->artifact->url.href(),
                  ::testing::StartsWith("http://pack.example/p/libraries/"))
          << library.name;
    }
  }
}

TEST_F(GenerateForgeInstance, LoaderFailuresAreTheForgeVariant) {
  // This version is not in the served Forge listing, so the driver fails while resolving it. The
  // test therefore needs neither the installer nor Java and never skips.
  auto generated = generate(forge_request("0.0.1"));
  ASSERT_FALSE(generated);
  EXPECT_TRUE(generated.error().is<GenerateError::Forge>()) << generated.error().debug();
  EXPECT_EQ(generated.error().message(),
            "failed while generating Forge metadata: failed to resolve Forge/Neoforge version: "
            "failed to resolve loader version: Forge version 0.0.1 not found for minecraft 1.20.1");
  // The failure comes before any installation starts, so no work folder may be left behind.
  EXPECT_FALSE(fs::exists(data_dir / ".forge"));
}

}  // namespace
}  // namespace tarvin::generate
