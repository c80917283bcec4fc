#pragma once

// The game's metadata services on one loopback fake: the real version manifest with every entry's
// document moved onto the fake and, for the version documents among the fixtures, the digest of
// the document as served (the fixture copies are re-serialised, so the published digests do not
// match them); and the real Fabric loader list and a profile built from the real installer JSON.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "instance/version/library.hpp"
#include "instance/version/version_metadata.hpp"
#include "support/fake_http_server.hpp"
#include "utils/files/paths.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/net/http.hpp"

namespace tarvin::generate::test_support {

std::filesystem::path upstream_fixture(std::string_view relative);

// The vanilla 1.20.1 element carries the stored LWJGL 3.3.1 set (read from the table itself) at
// its end and none of the document's own LWJGL entries.
void expect_lwjgl_331_in_place(const instance::VersionMetadata& vanilla);

class GameServicesFake {
 public:
  GameServicesFake();

  tarvin::test::FakeHttpServer& server() { return server_; }
  utils::Endpoints endpoints() const;
  const utils::http::Client& client() const { return client_; }

  // The fixture's version document of `id`, as the fake serves it.
  const std::string& version_body(const std::string& id) const { return versions_.at(id); }
  static std::string version_path(std::string_view id);

  // The manifest document: its entries can be changed before serve_manifest() is called.
  nlohmann::ordered_json& manifest() { return manifest_; }
  nlohmann::ordered_json& entry(std::string_view id);
  void serve_manifest();

  // Moves the asset index of version `id` onto the fake (call before serve_manifest): `body` is
  // served at asset_index_path(<index id>) and the version document names it with its digest.
  void serve_asset_index(const std::string& id, const std::string& body);
  static std::string asset_index_path(std::string_view index_id);

  // The Fabric loader list of `game_version` from the real list, each element wrapped as
  // {"loader": element, "intermediary": {...}}, and its path.
  std::string fabric_loader_list() const;
  static std::string fabric_list_path(std::string_view game_version);
  static std::string fabric_profile_path(std::string_view game_version,
                                         std::string_view loader_version);
  // A profile of loader 0.19.3 for 1.20.1: the real installer JSON's libraries, the loader and the
  // intermediary, and one library the patch table matches (text2speech 1.11.2).
  static std::string fabric_profile_0_19_3();

  // The agent library: a small jar served by the fake, with its real digest and size.
  instance::Library agent();

 private:
  tarvin::test::FakeHttpServer server_;
  utils::http::Client client_;
  std::map<std::string, std::string> versions_;
  nlohmann::ordered_json manifest_;
};

}  // namespace tarvin::generate::test_support
