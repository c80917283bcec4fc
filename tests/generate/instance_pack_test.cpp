// A whole mod pack through the driver: a source tree with content rules and mods, the pack's own
// file server, and the game's services on the loopback fake.

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "generate/instance.hpp"
#include "support/archives.hpp"
#include "support/digest.hpp"
#include "support/generate/game_services_fake.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/json/json.hpp"

namespace tarvin::generate {
namespace {

namespace fs = std::filesystem;
using test_support::GameServicesFake;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using utils::log::Level;

// Ends in a slash because expected URLs are formed by appending to it directly, as in kBase +
// "instances/packed/minecraft/".
constexpr std::string_view kBase = "http://pack.example/base/";

instance::ContentRule rule_of(std::string path, instance::ContentRuleKind kind) {
  instance::ContentRule rule;
  rule.path = std::move(path);
  rule.kind = std::move(kind);
  return rule;
}

// Every URL the chain downloads from.
std::vector<std::string> download_urls(const instance::VersionMetadata& version) {
  std::vector<std::string> urls;
  // The parts of a version are optional, so each is tested before it is read. A URL that is absent
  // adds nothing, which means the caller's check covers only the URLs that exist.
  if (version.downloads && version.downloads->client) {
    urls.push_back(version.downloads->client->url.href());
  }
  if (version.asset_index) urls.push_back(version.asset_index->url.href());
  for (const instance::Library& library : version.libraries) {
    // A library can name a URL of its own, an artifact and a map of classifiers, independently of
    // each other. Collecting them separately keeps one that was not moved from hiding behind
    // another that was.
    if (library.url) urls.push_back(library.url->href());
    if (!library.downloads) continue;
    if (library.downloads->artifact) urls.push_back(library.downloads->artifact->url.href());
    if (library.downloads->classifiers) {
      for (const auto& [name, download] : *library.downloads->classifiers) {
        urls.push_back(download.url.href());
      }
    }
  }
  return urls;
}

// Builds a source tree with config files, a link and four mod jars, and a request that uses all of
// it. Tests take pack_request() and change or remove parts of it before passing it to generate().
class GeneratePack : public ::testing::Test {
 protected:
  GeneratePack() {
    const std::string hash_a = test::sha1_hex("icon"), hash_b = test::sha1_hex("sound");
    // The sizes 4 and 5 are the lengths of "icon" and "sound". The JSON is kept as text so that a
    // test can compare the stored index with it byte for byte.
    asset_index = nlohmann::json{{"objects",
                                  {{"icons/icon_16x16.png", {{"hash", hash_a}, {"size", 4}}},
                                   {"minecraft/sounds/x.ogg", {{"hash", hash_b}, {"size", 5}}}}}}
                      .dump();
    services.serve_asset_index("1.20.1", asset_index);
    services.serve_manifest();

    // "a#b.cfg" sends a name with a character special to URLs through the whole driver.
    // "config/sub/b.json" is the file the config rule will claim from the folder rule.
    for (const char* file : {"config/a.toml", "config/a#b.cfg", "config/sub/b.json",
                             "config/sub/deeper/c.cfg", "options.txt"}) {
      test::write_file(source / file, std::string("pack file ") + file);
    }
    // A link inside a folder rule's folder. It is neither listed nor copied, and the counts and
    // the file tree checked later depend on that.
    fs::create_symlink(source / "config" / "a.toml", source / "config" / "link.toml");
    // Two jars may share the id "sodium" because the request's globs give them different systems.
    jar("sodium-win.jar", "sodium");
    jar("sodium-unix.jar", "sodium");
    jar("lithium.jar", "lithium");
    jar("extras.jar", "extras");
  }

  // The id is read from fabric.mod.json inside the archive and need not match the file name. Tests
  // can call this again to add a mod, since creating a folder that already exists does nothing.
  void jar(const std::string& name, const std::string& id) {
    fs::create_directories(source / "mods");
    test::make_archive(source / "mods" / name, "zip",
                       {{.name = "fabric.mod.json", .data = nlohmann::json{{"id", id}}.dump()},
                        {.name = "assets/" + id + "/lang.json", .data = "{}"}});
  }

  GenerateRequest pack_request() {
    GenerateRequest request{.id = "packed",
                            .minecraft_version = "1.20.1",
                            .source_root = source,
                            .client = services.client()};
    instance::DirectoryRule config;
    config.overwrite = true;
    // Covers a dropped rule, a folder, a file and a config rule in one request. The "mods" rule
    // goes because the jars are handled as mod entries instead.
    request.content_rules = {rule_of("mods", instance::DirectoryRule{}), rule_of("config", config),
                             rule_of("options.txt", instance::FileRule{}),
                             rule_of("config/sub/b.json", instance::ConfigRule{})};
    // The second list repeats "osx" and is out of order on purpose: the generated entry is
    // expected to read "linux,osx", sorted and without the duplicate.
    request.mod_globs = {{"*-win.jar", {"windows"}}, {"*-unix.jar", {"osx", "linux", "osx"}}};
    request.mod_sync.required = {"lithium"};
    request.mod_sync.optional_sets = {
        instance::OptionalModSet{.id = "extras",
                                 .display_name = instance::LocalizedString(std::string("Extras")),
                                 .enabled_by_default = false,
                                 .mod_ids = {"extras"}}};
    request.resources =
        ResourcesConfig{.base_url = *utils::Url::parse(kBase), .replace_download_urls = true};
    return request;
  }

  // The instance folder is made for "packed", the same id as in the request, and that name also
  // appears in the object URLs on the pack's server.
  std::expected<GeneratedInstance, GenerateError> generate(GenerateRequest request) {
    return generate_instance(std::move(request), std::nullopt, paths, data_dir, nullptr,
                             services.endpoints(), {}, agent);
  }

  GameServicesFake services;
  test::TempDir temp;
  fs::path source = temp.path() / "pack";
  fs::path data_dir = temp.path() / "data";
  instance::InstanceDir paths{data_dir, "packed"};
  instance::Library agent = services.agent();
  std::string asset_index;
};

TEST_F(GeneratePack, SourceTreeModsAndResourcesMode) {
  test::LogCapture logs;
  auto generated = generate(pack_request());
  ASSERT_TRUE(generated) << generated.error().message();
  const instance::InstanceMetadata& metadata = generated->metadata;

  // The stored metadata reads back as generated; "os" is left out for an unrestricted mod.
  std::string stored;
  // A full round trip: the metadata is written to text, parsed and compared as a whole, so a field
  // lost on either side shows up here.
  instance::serialize_instance_metadata(metadata, stored);
  auto reread = instance::parse_instance_metadata(stored);
  ASSERT_TRUE(reread) << reread.error().message();
  EXPECT_EQ(*reread, metadata);
  const auto json = nlohmann::json::parse(stored);
  // Index 0 is the "extras" entry, which no glob matches, and index 2 is one of the "sodium"
  // entries, which both have a system list.
  EXPECT_FALSE(json["mod_entries"][0].contains("os"));
  EXPECT_TRUE(json["mod_entries"][2].contains("os"));

  // Ordered by mod id; the two sodium jars keep their listing order.
  std::vector<std::string> ids, mods;
  for (const instance::ModEntry& entry : metadata.mod_entries) {
    ids.push_back(entry.mod_id);
    std::string os;
    for (const std::string& name : entry.os) os += (os.empty() ? "" : ",") + name;
    mods.push_back(entry.mod_id + " " + entry.object.path + " " + os);
  }
  // Only the ids are compared in order. The two sodium jars come in the order the folder was
  // listed, which the file system decides, so the detailed strings below are compared without
  // regard to order.
  EXPECT_THAT(ids, ElementsAre("extras", "lithium", "sodium", "sodium"));
  EXPECT_THAT(mods, UnorderedElementsAre("extras mods/extras.jar ", "lithium mods/lithium.jar ",
                                         "sodium mods/sodium-win.jar windows",
                                         "sodium mods/sodium-unix.jar linux,osx"));

  // The "mods" rule is dropped; the others in processing order.
  std::vector<std::string> rule_paths;
  for (const auto& rule : metadata.content_rules) rule_paths.push_back(rule.path);
  // Descending by path, so the config rule for "config/sub/b.json" is handled before the "config"
  // folder that contains it.
  EXPECT_THAT(rule_paths, ElementsAre("options.txt", "config/sub/b.json", "config"));

  // Every object names its file's digest and lies below the pack's server.
  std::vector<instance::Object> objects;
  for (const auto& rule : metadata.content_rules) {
    if (const auto* file = std::get_if<instance::FileRule>(&rule.kind))
      objects.push_back(*file->object);
    if (const auto* folder = std::get_if<instance::DirectoryRule>(&rule.kind)) {
      objects.insert(objects.end(), folder->objects.begin(), folder->objects.end());
    }
  }
  for (const auto& entry : metadata.mod_entries) objects.push_back(entry.object);
  // One object for options.txt, three for the "config" folder and four for the mods make eight.
  // The config rule contributes none, and "config/sub/b.json" is not listed by the folder because
  // the rule claimed it.
  ASSERT_EQ(objects.size(), 8u);
  for (const instance::Object& object : objects) {
    SCOPED_TRACE(object.path);
    // Object paths are relative to the pack's root for content files and mods alike, so one lookup
    // serves both.
    const std::string content = test::read_file(source / object.path);
    EXPECT_EQ(object.sha1, test::sha1_hex(content));
    EXPECT_EQ(object.size, content.size());
    EXPECT_THAT(object.url.href(), StartsWith(std::string(kBase) + "instances/packed/minecraft/"));
  }

  // Carrying out the copies gives the game folder the pack's tree, less the claimed config file
  // and the link.
  for (const utils::CopyTask& copy : generated->local_copies) {
    fs::create_directories(copy.destination.parent_path());
    // Without an overwrite option copy_file throws if the destination exists, so two tasks aimed
    // at the same file would fail the test here.
    fs::copy_file(copy.source, copy.destination);
  }
  std::map<std::string, std::string> expected;
  for (const char* file :
       {"config/a.toml", "config/a#b.cfg", "config/sub/deeper/c.cfg", "options.txt",
        "mods/sodium-win.jar", "mods/sodium-unix.jar", "mods/lithium.jar", "mods/extras.jar"}) {
    expected[file] = test::read_file(source / file);
  }
  std::map<std::string, std::string> files;
  for (const auto& [path, content] : test::folder_tree(paths.minecraft_dir())) {
    // Folders appear in the tree with the marker "<dir>" in place of content. Only files are kept,
    // because the copies say nothing about folders.
    if (content != "<dir>") files[path] = content;
  }
  // Comparing whole maps also catches a file that should not be there, such as the link or the
  // claimed config file.
  EXPECT_EQ(files, expected);

  // The chain downloads from the pack's server; the asset objects stay on the asset host.
  ASSERT_EQ(metadata.versions.size(), 1u);
  for (const std::string& url : download_urls(metadata.versions[0])) {
    EXPECT_THAT(url, StartsWith(std::string(kBase)));
  }
  EXPECT_EQ(metadata.resources_url_base.href(), std::string(kBase) + "assets/objects");
  const std::string index_id = metadata.versions[0].asset_index->id;
  EXPECT_THAT(generated->asset_index_paths,
              ElementsAre(data_dir / "assets" / "indexes" / (index_id + ".json")));
  // The index is stored exactly as it was served; the agreement is between bytes, not between
  // parsed values.
  EXPECT_EQ(test::read_file(generated->asset_index_paths[0]), asset_index);
  std::size_t asset_objects = 0;
  for (const utils::CheckTask& entry : generated->file_entries) {
    // An asset object lies one folder below "assets/objects", in a folder named after the start of
    // its hash, so going up twice leads to that root. Entries of other kinds do not and are passed
    // over.
    if (entry.path.parent_path().parent_path() != data_dir / "assets" / "objects") continue;
    ++asset_objects;
    EXPECT_THAT(entry.url.href(), StartsWith("https://resources.download.minecraft.net/"));
    EXPECT_EQ(entry.sha1, std::nullopt);
  }
  EXPECT_EQ(asset_objects, 2u);
  // The objects first, then the client jar, then the libraries and last the agent; the files are
  // listed from the version as published, before its downloads move.
  ASSERT_GT(generated->file_entries.size(), 3u);
  EXPECT_EQ(generated->file_entries[2].path, data_dir / "versions" / "1.20.1" / "1.20.1.jar");
  // The published client URL, although the metadata checked above already points to the pack's
  // server. This machine fetches from the publisher, while players of the pack download from the
  // server.
  EXPECT_EQ(generated->file_entries[2].url.href(),
            nlohmann::json::parse(services.version_body("1.20.1"))["downloads"]["client"]["url"]);
  EXPECT_EQ(generated->file_entries.back().url, agent.downloads->artifact->url);
  std::vector<std::string> replacing;
  for (const auto& record : logs.with_target(kGenerateLogTarget)) {
    if (record.message.starts_with("Replacing download URLs")) replacing.push_back(record.message);
  }
  EXPECT_THAT(replacing, ElementsAre("Replacing download URLs in 1.20.1 metadata"));

  // The stored asset index is used again.
  auto again = generate(pack_request());
  ASSERT_TRUE(again) << again.error().message();
  // Still one request after two runs, so the second run read the index from disk.
  EXPECT_EQ(services.server().request_count(GameServicesFake::asset_index_path(index_id)), 1u);
  // A second run over an unchanged tree gives equal metadata, even though the first run's files
  // and the copied game folder now exist.
  EXPECT_EQ(again->metadata, metadata);
}

TEST_F(GeneratePack, PolicyAndPathFailures) {
  GenerateRequest blocked = pack_request();
  // Added after the request was made, which works because the source tree is only read during
  // generate(). The jar stays there for the second half, whose request does not block it.
  jar("foo.jar", "foo");
  blocked.mod_sync.blocked = {"foo"};
  auto refused = generate(std::move(blocked));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "blocked mod id appears in mod pack: foo");

  // A rule reaching out of the pack never reads the file planted beside it.
  test::write_file(temp.path() / "x", "not the pack's");
  GenerateRequest escaping = pack_request();
  // From the pack's "config" folder, two steps up lead to the parent of the pack, where the file
  // "x" was just written. The file exists, so the error can only come from the check of the path.
  escaping.content_rules.push_back(rule_of("config/../../x", instance::FileRule{}));
  auto escaped = generate(std::move(escaping));
  ASSERT_FALSE(escaped);
  EXPECT_TRUE(escaped.error().is<GenerateError::GetObjects>());
  EXPECT_EQ(escaped.error().message(),
            "failed while collecting include objects: failed to convert include path to relative "
            "path: path contains non-relative component");
}

TEST_F(GeneratePack, AServerWithoutSourceOrReplacement) {
  GenerateRequest no_source = pack_request();
  no_source.source_root.reset();
  // The policy names "lithium" as required, which cannot be met without a source folder. It is
  // cleared so that this half can succeed; the last part of the test keeps it and fails.
  no_source.mod_sync = {};
  // The pack server stays configured with replacement turned off. The server address alone must
  // neither move the asset host nor cause the game's files to be listed.
  no_source.resources->replace_download_urls = false;
  test::LogCapture logs;
  auto generated = generate(std::move(no_source));
  ASSERT_TRUE(generated) << generated.error().message();
  EXPECT_TRUE(logs.contains(Level::Warn, kGenerateLogTarget,
                            "Ignoring content rules, source_root is not set"));
  // The request still holds content rules. Without a source folder they are ignored with a
  // warning, not refused.
  EXPECT_TRUE(generated->metadata.content_rules.empty());
  EXPECT_TRUE(generated->metadata.mod_entries.empty());
  EXPECT_EQ(generated->metadata.resources_url_base.href(),
            "https://resources.download.minecraft.net/");
  EXPECT_TRUE(generated->asset_index_paths.empty());
  EXPECT_EQ(generated->file_entries.size(), 1u);
  // Zero requests show that the asset index was not even fetched, which goes further than the
  // empty list of stored indexes.
  EXPECT_EQ(services.server().request_count(GameServicesFake::asset_index_path(
                generated->metadata.versions[0].asset_index->id)),
            0u);

  // A required mod without a pack to hold it.
  GenerateRequest required = pack_request();
  required.source_root.reset();
  // The optional set's "extras" is absent as well, so the message naming "lithium" shows that the
  // required mod is the one reported.
  auto missing = generate(std::move(required));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "optional/required override not present in mod pack: lithium");
}

}  // namespace
}  // namespace tarvin::generate
