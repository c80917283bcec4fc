// The override tables applied to the game's own version documents.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "instance/version/overrides.hpp"
#include "instance/version/platform_libraries.hpp"
#include "instance/version/rules.hpp"
#include "instance/version/version_json.hpp"
#include "utils/json/json.hpp"

namespace tarvin::instance {
namespace {

namespace json = utils::json;
namespace fs = std::filesystem;

// Both members stay empty when the file can't be parsed, so a caller goes on with an empty
// document after the failure is recorded.
struct GameDocument {
  std::string id;
  std::vector<Library> libraries;
};

// Problems are recorded with EXPECT and not ASSERT, since ASSERT needs a void function and this
// one returns a value.
GameDocument read_game_document(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  auto document = json::parse(bytes.str());
  // The streamed message is evaluated only when the check fails, so error() isn't called on a good
  // result.
  EXPECT_TRUE(document) << path << ": " << document.error().message();
  if (!document) return {};
  GameDocument game;
  if (auto id = document->root().find("id")) game.id = id->text().value_or("");
  // The "version" field stands in when "id" is missing, empty or not text. If neither gives text,
  // the id stays empty, which has no row in the version table.
  if (auto uid = document->root().find("version"); game.id.empty() && uid) {
    game.id = uid->text().value_or("");
  }
  // The lookup is dereferenced directly, so each document read here must have a "libraries" field.
  // A list that doesn't convert records a failure and leaves the libraries empty.
  auto libraries = json::read<std::vector<Library>>(*document->root().find("libraries"));
  EXPECT_TRUE(libraries) << path << ": " << libraries.error().message();
  if (libraries) game.libraries = std::move(*libraries);
  return game;
}

// The file need not exist: the directory walk below passes "x" just to take the parent path.
fs::path upstream_version(const std::string& id) {
  return fs::path(TARVIN_FIXTURES_DIR) / "upstream" / "mojang" / "versions" / (id + ".json");
}

// The whole group id has to equal one from the override table; a shared prefix such as "org.lwjgl"
// isn't enough.
bool is_lwjgl(const Library& library) {
  return library_overrides().lwjgl_group_ids.contains(std::string(library_group_id(library)));
}

std::vector<Library> lwjgl_only(const std::vector<Library>& libraries) {
  std::vector<Library> kept;
  std::copy_if(libraries.begin(), libraries.end(), std::back_inserter(kept), is_lwjgl);
  return kept;
}

// Returns a reference, so the fallback is static: it outlives the call, and a missing set shows up
// as a recorded failure with an empty set.
const Replacement& replacement_set(const std::string& version) {
  for (const Replacement& set : library_overrides().overrides) {
    if (set.version == version) return set;
  }
  ADD_FAILURE() << "no set " << version;
  static const Replacement none;
  return none;
}

// A plain rules filter to compare the real selection with. Libraries without rules pass, and the
// order is kept.
std::vector<Library> allowed_on(const std::vector<Library>& libraries,
                                const TargetPlatform& platform) {
  std::vector<Library> kept;
  for (const Library& library : libraries) {
    if (!library.rules || rules_allow(*library.rules, platform)) kept.push_back(library);
  }
  return kept;
}

TEST(RealDocumentsLibraryOverrides, SelectionForOneTwentyOneUsesTheSetOnly) {
  const GameDocument game = read_game_document(upstream_version("1.20.1"));
  // Makes sure the document brings LWJGL libraries of its own, so the next comparison proves they
  // were removed as well as that the set was added.
  ASSERT_FALSE(lwjgl_only(game.libraries).empty());
  const std::vector<Library> applied = apply_library_overrides(game.libraries, "1.20.1");
  EXPECT_EQ(lwjgl_only(applied), replacement_set("3.3.1").libraries);

  // The fixed platform gives the same check on each machine, and host() adds the one the test runs
  // on.
  for (const TargetPlatform* platform :
       {&TargetPlatform::windows_x86_64(), &TargetPlatform::host()}) {
    SCOPED_TRACE(platform->os + " " + platform->arch);
    // Created inside the loop so that nothing recorded for one platform can affect the selection
    // for the next.
    SeenLibraries seen;
    const std::vector<Library> selected = select_libraries_for_platform(applied, *platform, seen);
    const std::vector<Library> expected = allowed_on(replacement_set("3.3.1").libraries, *platform);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(lwjgl_only(selected), expected);
    for (const Library& library : lwjgl_only(selected)) {
      // The second ending is needed because the 3.3.1 set takes its Linux natives of lwjgl-glfw
      // from 3.3.2-lwjgl.1.
      EXPECT_TRUE(library.name.ends_with(":3.3.1") || library.name.ends_with(":3.3.2-lwjgl.1"))
          << library.name;
    }
  }
}

TEST(RealDocumentsLibraryOverrides, NewerIdReplacesNothing) {
  const GameDocument game = read_game_document(upstream_version("24w40a"));
  // "24w40a" is the newest row of the version table, so "24w41a" finds none. The libraries then
  // get the patches but keep their own LWJGL entries.
  const std::vector<Library> applied = apply_library_overrides(game.libraries, "24w41a");
  EXPECT_EQ(applied, apply_library_patches(game.libraries));
  EXPECT_EQ(lwjgl_only(applied), lwjgl_only(game.libraries));
  EXPECT_FALSE(lwjgl_only(applied).empty());

  // The same libraries under their own id get the 3.3.3 set.
  EXPECT_EQ(lwjgl_only(apply_library_overrides(game.libraries, "24w40a")),
            replacement_set("3.3.3").libraries);
}

// Every game document whose id is in the table ends with its LWJGL version's set and no other
// LWJGL library; its other libraries stay in their order.
TEST(RealDocumentsLibraryOverrides, EveryTabledDocumentEndsWithItsSet) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(upstream_version("x").parent_path())) {
    paths.push_back(entry.path());
  }
  // The extra directory is optional: an unset variable or a path that isn't a directory adds
  // nothing. Unlike the fixtures directory, it may hold other files, so the extension is checked.
  if (const char* extra = std::getenv("TARVIN_EXTRA_FIXTURES"); extra && fs::is_directory(extra)) {
    for (const auto& entry : fs::directory_iterator(extra)) {
      if (entry.path().extension() == ".json") paths.push_back(entry.path());
    }
  }
  std::size_t tabled = 0;
  for (const fs::path& path : paths) {
    SCOPED_TRACE(path.string());
    const GameDocument game = read_game_document(path);
    const auto found = lwjgl_version_matches().find(game.id);
    const std::vector<Library> applied = apply_library_overrides(game.libraries, game.id);
    // Without a row for the id, applying the overrides must come to the same as applying the
    // patches alone.
    if (found == lwjgl_version_matches().end()) {
      EXPECT_EQ(applied, apply_library_patches(game.libraries));
      continue;
    }
    ++tabled;
    const std::vector<Library>& set = replacement_set(found->second).libraries;
    // Has to stop the test when it fails: the lines below step back set.size() places from the
    // end, which would pass the beginning of a shorter list.
    ASSERT_GE(applied.size(), set.size());
    EXPECT_TRUE(std::equal(set.begin(), set.end(), applied.end() - set.size()));
    EXPECT_EQ(lwjgl_only(applied), set);
    std::vector<Library> others;
    // The expected remainder is taken after patching, because patches can change libraries or add
    // new ones that the final list must also hold.
    for (const Library& library : apply_library_patches(game.libraries)) {
      if (!is_lwjgl(library)) others.push_back(library);
    }
    // With both ends given, std::equal compares lengths too, so a stray library between the others
    // and the set fails.
    EXPECT_TRUE(
        std::equal(others.begin(), others.end(), applied.begin(), applied.end() - set.size()));
  }
  // Keeps the loop from passing without having compared enough: documents that have no row don't
  // count.
  EXPECT_GE(tabled, 15u);
}

// Published documents that went through the same patches show what they come to.
TEST(RealDocumentsLibraryOverrides, PatchesAgreeWithPublishedPatchedDocuments) {
  const fs::path processed = fs::path(TARVIN_FIXTURES_DIR) / "lwjgl-meta" / "net.minecraft";
  for (const char* id : {"1.12.2", "1.20.1"}) {
    SCOPED_TRACE(id);
    const GameDocument own = read_game_document(upstream_version(id));
    const GameDocument published = read_game_document(processed / (std::string(id) + ".json"));
    // These two prefixes cover the libraries named in the patch table, both the matched ones and
    // those added, so unrelated differences between the documents don't matter.
    auto patched_subject = [](const Library& library) {
      return library.name.starts_with("ca.weblite:java-objc-bridge:") ||
             library.name.starts_with("com.mojang:text2speech:");
    };
    std::vector<Library> ours;
    for (const Library& library : apply_library_patches(own.libraries)) {
      if (patched_subject(library)) ours.push_back(library);
    }
    std::vector<Library> theirs;
    std::copy_if(published.libraries.begin(), published.libraries.end(), std::back_inserter(theirs),
                 patched_subject);
    // With nothing on the published side, the first loop below would pass without checking a
    // record.
    ASSERT_FALSE(theirs.empty());
    // The published documents place additions elsewhere and list a repeated addition once;
    // compare which records occur.
    for (const Library& library : theirs) {
      // Whole records are compared, not just names. Together the two loops require the same
      // distinct records on both sides, whatever their order or count.
      EXPECT_NE(std::find(ours.begin(), ours.end(), library), ours.end()) << library.name;
    }
    for (const Library& library : ours) {
      EXPECT_NE(std::find(theirs.begin(), theirs.end(), library), theirs.end()) << library.name;
    }
  }
}

}  // namespace
}  // namespace tarvin::instance
