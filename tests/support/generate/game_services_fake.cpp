/*
 * Loads the stored version documents and the manifest, serves the documents on loopback and
 * rewrites the manifest to match them. versions_ holds the current text of each document and
 * manifest_ the entries that name them; serve_asset_index changes both, so the digests stay in
 * step. The constructor does not serve the manifest: serve_manifest() does, as it stands at that
 * moment, so a later change needs another call.
 */
#include "support/generate/game_services_fake.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/digest.hpp"
#include "support/fabric_meta.hpp"
#include "support/temp_dir.hpp"
#include "utils/json/json.hpp"

namespace tarvin::generate::test_support {

namespace fs = std::filesystem;

namespace {

// The names of the stored LWJGL 3.3.1 set, read from the table itself.
std::vector<std::string> lwjgl_331_names() {
  const auto table = nlohmann::json::parse(tarvin::test::read_file(
      fs::path(TARVIN_SOURCE_DIR) / "src" / "instance" / "data" / "library_overrides.json"));
  std::vector<std::string> names;
  for (const auto& set : table.at("overrides")) {
    if (set.at("version") != "3.3.1") continue;
    for (const auto& library : set.at("libraries")) names.push_back(library.at("name"));
  }
  return names;
}

std::vector<std::string> library_names(const instance::VersionMetadata& version) {
  std::vector<std::string> names;
  for (const auto& library : version.libraries) names.push_back(library.name);
  return names;
}

}  // namespace

// Compares the tail of the library list with the table, names and order both, then looks through
// everything before the tail for leftovers.
void expect_lwjgl_331_in_place(const instance::VersionMetadata& vanilla) {
  const std::vector<std::string> set = lwjgl_331_names();
  // The fixed count catches a table whose set is missing: an empty set would equal an empty tail
  // and pass.
  ASSERT_EQ(set.size(), 63u);
  const std::vector<std::string> names = library_names(vanilla);
  // This has to stop the check: with fewer names than the set, names.end() - set.size() would
  // point before the beginning.
  ASSERT_GE(names.size(), set.size());
  EXPECT_EQ(std::vector<std::string>(names.end() - set.size(), names.end()), set);
  // Stops where the tail begins: with 70 names and a set of 63, only names 0 to 6 are checked.
  for (std::size_t i = 0; i + set.size() < names.size(); ++i) {
    EXPECT_FALSE(names[i].starts_with("org.lwjgl:")) << names[i];
  }
}

fs::path upstream_fixture(std::string_view relative) {
  return fs::path(TARVIN_FIXTURES_DIR) / "upstream" / relative;
}

GameServicesFake::GameServicesFake() : client_(*utils::http::Client::build()) {
  for (const auto& file : fs::directory_iterator(upstream_fixture("mojang/versions"))) {
    // stem() drops only the last extension, so "1.20.1.json" gives the id "1.20.1".
    const std::string id = file.path().stem().string();
    versions_[id] = tarvin::test::read_file(file.path());
    server_.serve(version_path(id), {.body = versions_[id]});
  }
  manifest_ = nlohmann::ordered_json::parse(
      tarvin::test::read_file(upstream_fixture("mojang/version_manifest_v2.json")));
  // Entries without a fixture document are moved to the fake too, so following one cannot lead to
  // the real host; they keep the digest they came with.
  for (auto& entry : manifest_["versions"]) {
    const std::string id = entry["id"].get<std::string>();
    entry["url"] = server_.url(version_path(id));
    if (auto served = versions_.find(id); served != versions_.end()) {
      entry["sha1"] = tarvin::test::sha1_hex(served->second);
    }
  }
}

utils::Endpoints GameServicesFake::endpoints() const {
  return utils::Endpoints::all_at(*utils::Url::parse(server_.base_url()));
}

std::string GameServicesFake::version_path(std::string_view id) {
  return fmt::format("/v1/packages/{}.json", id);
}

// The steps follow the chain of digests: the body's goes into the version document, and the
// changed document's goes into the manifest entry. Taking the second before the last edit would
// leave an entry that does not match the served bytes. An id without a fixture document throws
// std::out_of_range.
void GameServicesFake::serve_asset_index(const std::string& id, const std::string& body) {
  auto version = nlohmann::ordered_json::parse(versions_.at(id));
  // The path uses the index id, not the version id, so two versions that name the same index share
  // one path.
  const std::string index_id = version["assetIndex"]["id"].get<std::string>();
  server_.serve(asset_index_path(index_id), {.body = body});
  version["assetIndex"]["url"] = server_.url(asset_index_path(index_id));
  version["assetIndex"]["sha1"] = tarvin::test::sha1_hex(body);
  version["assetIndex"]["size"] = body.size();
  versions_[id] = version.dump(2);
  server_.serve(version_path(id), {.body = versions_[id]});
  entry(id)["sha1"] = tarvin::test::sha1_hex(versions_[id]);
}

std::string GameServicesFake::asset_index_path(std::string_view index_id) {
  return fmt::format("/v1/assets/{}.json", index_id);
}

// The reference points into manifest_, so edits through it change what serve_manifest() sends. An
// unknown id throws, so a misspelt version ends the test instead of adding an entry.
nlohmann::ordered_json& GameServicesFake::entry(std::string_view id) {
  for (auto& entry : manifest_["versions"]) {
    if (entry["id"] == id) return entry;
  }
  throw std::out_of_range(std::string(id));
}

void GameServicesFake::serve_manifest() {
  server_.serve("/mc/game/version_manifest_v2.json", {.body = manifest_.dump(2)});
}

std::string GameServicesFake::fabric_loader_list() const {
  return tarvin::test::fabric_loader_list(upstream_fixture("fabric/meta-v2/loader.json"));
}

std::string GameServicesFake::fabric_list_path(std::string_view game_version) {
  return tarvin::test::fabric_list_path(game_version);
}

std::string GameServicesFake::fabric_profile_path(std::string_view game_version,
                                                  std::string_view loader_version) {
  return tarvin::test::fabric_profile_path(game_version, loader_version);
}

std::string GameServicesFake::fabric_profile_0_19_3() {
  const auto installer = nlohmann::ordered_json::parse(
      tarvin::test::read_file(upstream_fixture("fabric/loader-installer-json/0.19.3.json")));
  nlohmann::ordered_json libraries = nlohmann::ordered_json::array();
  for (const char* side : {"common", "client"}) {
    for (const auto& library : installer["libraries"][side]) {
      libraries.push_back({{"name", library["name"]},
                           {"url", library["url"]},
                           {"sha1", library["sha1"]},
                           {"size", library["size"]}});
    }
  }
  // The three libraries added by hand carry only a name and a repository address, while those from
  // the installer JSON have a digest and size as well.
  libraries.push_back(
      {{"name", "net.fabricmc:intermediary:1.20.1"}, {"url", "https://maven.fabricmc.net/"}});
  libraries.push_back(
      {{"name", "net.fabricmc:fabric-loader:0.19.3"}, {"url", "https://maven.fabricmc.net/"}});
  libraries.push_back(
      {{"name", "com.mojang:text2speech:1.11.2"}, {"url", "https://libraries.minecraft.net/"}});
  nlohmann::ordered_json profile = {{"id", "fabric-loader-0.19.3-1.20.1"},
                                    {"inheritsFrom", "1.20.1"},
                                    {"releaseTime", "2026-08-20T10:00:00+0000"},
                                    {"time", "2026-08-20T10:00:00+0000"},
                                    {"type", "release"},
                                    {"mainClass", installer["mainClass"]["client"]},
                                    {"arguments",
                                     {{"game", nlohmann::ordered_json::array()},
                                      {"jvm", {"-DFabricMcEmu= net.minecraft.client.main.Main "}}}},
                                    {"libraries", libraries}};
  return profile.dump(2);
}

instance::Library GameServicesFake::agent() {
  // The 4 signature bytes and 18 zeros make the 22 bytes of a zip end record that lists no
  // entries. The zeros are added by count because a string made from a literal would stop at the
  // first one.
  const std::string jar = "PK\x05\x06" + std::string(18, '\0');  // an empty zip archive
  server_.serve("/agent/authlib-injector.jar", {.body = jar});
  instance::Download artifact{tarvin::test::sha1_hex(jar),
                              *utils::Url::parse(server_.url("/agent/authlib-injector.jar")),
                              jar.size()};
  return instance::Library{.name = "moe.yushi:authlibinjector:1.2.8",
                           .downloads = instance::LibraryDownloads{.artifact = artifact}};
}

}  // namespace tarvin::generate::test_support
