/*
 * Runs the mods folder sync against real folders and checks the plan it returns: files to check,
 * paths to delete, optional jars to link and notices for the user. The fixture holds the metadata
 * and the request; a test changes these and the files on disk, then calls sync(), which plans with
 * them. Tests of single rules stop at the plan and the captured warnings. The last test also
 * carries each plan out with execute() and hands the entries on as the previous ones, so its steps
 * build on one another and must stay in order.
 */
#include "instance/content/mods_folder_sync.hpp"

#include <filesystem>
#include <map>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "instance/content/content_sync.hpp"
#include "support/archives.hpp"
#include "support/digest.hpp"
#include "support/fifo.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/mod_id/mod_id.hpp"
#include "utils/platform/link_status.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using utils::platform::TargetPlatform;
using Level = utils::log::Level;
using Tree = std::map<std::string, std::string>;

// Both the entries and the map of served bytes build their URLs as this prefix plus the SHA-1 of
// the jar, so execute() finds a download by exact match.
constexpr std::string_view kCdn = "https://cdn.example/mods/";

// A fabric jar naming `id`, made by the independent producer; `version` makes its bytes differ.
std::string fabric_jar(const fs::path& scratch, const std::string& id, const std::string& version) {
  // Id and version both go into the name, so two versions of one mod lie side by side in the
  // scratch folder.
  const std::string file = id + "-" + version + ".jar";
  test::make_archives(
      nlohmann::json::array({{{"file", file},
                              {"entries",
                               {{{"name", "fabric.mod.json"},
                                 {"data", R"({"schemaVersion":1,"id":")" + id + R"(","version":")" +
                                              version + R"("})"}}}}}}),
      scratch);
  return test::read_file(scratch / file);
}

// A jar with classes but no loader metadata.
std::string bare_jar(const fs::path& scratch) {
  // With no metadata to read, the id has to come from the file name under which a test stores
  // these bytes.
  test::make_archives(
      nlohmann::json::array({{{"file", "bare.jar"},
                              {"entries", {{{"name", "com/example/Main.class"}, {"data", "x"}}}}}}),
      scratch);
  return test::read_file(scratch / "bare.jar");
}

// Size, hash and URL are derived from the jar's bytes, so the entry describes exactly that jar.
// The empty os list lets it take part on the platform used here.
ModEntry entry_for(std::string id, std::string object_path, const std::string& jar) {
  return ModEntry{.mod_id = std::move(id),
                  .object = {.path = std::move(object_path),
                             .sha1 = test::sha1_hex(jar),
                             .size = jar.size(),
                             .url = *utils::Url::parse(std::string(kCdn) + test::sha1_hex(jar))},
                  .os = {}};
}

// Keeps the order of the captured records, so callers may compare the sequence where it is fixed.
std::vector<std::string> warnings(const test::LogCapture& logs, std::string_view target) {
  std::vector<std::string> lines;
  for (const test::CapturedRecord& record : logs.with_target(target)) {
    if (record.level == Level::Warn) lines.push_back(record.message);
  }
  return lines;
}

// Tests set metadata_ and request_ before calling sync(), which reads both afresh and changes
// neither. Whatever one call should know of an earlier one has to be put there by the test.
class ModsFolderSync : public test::TempDataDirTest {
 protected:
  fs::path game() const { return request_.instance.minecraft_dir(); }
  fs::path mods() const { return game() / "mods"; }
  fs::path store() const { return request_.instance.optional_mods_dir(); }
  fs::path scratch() const { return temp_root() / "scratch"; }

  // The platform is fixed, so entries are picked as for Windows whatever machine runs the test. A
  // default stop token has no source behind it and cannot ask for a stop.
  std::expected<SyncPlan, ModSyncError> sync(std::stop_token stop = {}) const {
    return sync_mods_folder(metadata_, request_, TargetPlatform::windows_x86_64(), stop);
  }

  InstanceMetadata metadata_{};
  SyncRequest request_{.instance = InstanceDir(data_dir(), "pack")};
};

TEST_F(ModsFolderSync, SortsTheFolderReadsEveryJarAndWarnsOfWhatItCannotUse) {
  // Two versions of one mod give different bytes under the same id, which is what the duplicate
  // warning needs.
  const std::string lumen_a = fabric_jar(scratch(), "lumen", "1");
  const std::string lumen_b = fabric_jar(scratch(), "lumen", "2");
  const std::string bare = bare_jar(scratch());
  fs::create_directories(mods() / "sub");
  fs::create_directories(temp_root() / "elsewhere");
  fs::create_directory_symlink(temp_root() / "elsewhere", mods() / "linked");
  test::write_file(mods() / "x.JAR", lumen_a);
  test::write_file(mods() / ".jar", lumen_a);
  test::write_file(mods() / "a.jar.bak", lumen_a);
  test::write_file(mods() / "notes", "no extension");
  // Opening a pipe that has no writer blocks the reader, so a sync that tried to read this as a
  // jar would hang.
  ASSERT_TRUE(test::make_fifo(mods() / "pipe.jar"));
  test::write_file(mods() / "broken.jar", "not a zip archive");
  test::write_file(mods() / "lumen-a.jar", lumen_a);
  test::write_file(mods() / "lumen-b.jar", lumen_b);
  // The id in front of the version, gizmo, can serve as a fallback. The next name is a version
  // alone and yields no id.
  test::write_file(mods() / "gizmo-1.20.1-forge-15.2.0.27.jar", bare);
  test::write_file(mods() / "1.2.3.jar", bare);
  test::write_file(store() / "stray.jar", lumen_a);

  metadata_.mod_sync.mode = ModSyncMode::Mirror;
  // Neither local jar has the entry's file name, so the plan checks mods/lumen.jar and deletes
  // both, even the one with the right bytes.
  metadata_.mod_entries = {entry_for("lumen", "mods/lumen.jar", lumen_b)};
  request_.force = true;  // so that every entry that is no usable jar shows in the deletes
  test::LogCapture logs;
  auto plan = sync();
  ASSERT_TRUE(plan.has_value()) << plan.error().message();

  const fs::path lumen = game() / "mods" / "lumen.jar";
  ASSERT_EQ(plan->check_tasks.size(), 1u);
  EXPECT_EQ(plan->check_tasks[0].path, lumen);
  std::vector<std::string> deletes;
  for (const fs::path& path : plan->deletes) {
    // Made relative to the instance and written with forward slashes, so entries of the mods
    // folder and of the store can be told apart in one list.
    deletes.push_back(path.lexically_relative(request_.instance.path()).generic_string());
  }
  // The extension is matched as written, so x.JAR is no jar, and .jar counts as a name without an
  // extension. Missing from the list are broken.jar and 1.2.3.jar: jars whose id cannot be found
  // are warned about and left in place.
  EXPECT_THAT(deletes, UnorderedElementsAreArray({
                           "minecraft/mods/lumen-a.jar",
                           "minecraft/mods/lumen-b.jar",
                           "minecraft/mods/gizmo-1.20.1-forge-15.2.0.27.jar",
                           "minecraft/mods/sub",
                           "minecraft/mods/linked",
                           "minecraft/mods/x.JAR",
                           "minecraft/mods/.jar",
                           "minecraft/mods/a.jar.bak",
                           "minecraft/mods/notes",
                           "minecraft/mods/pipe.jar",
                           "optional_mods/stray.jar",
                       }));
  // This forced run deletes jars without a notice, whereas the unforced mirror run over a linked
  // folder below reports its deletion.
  EXPECT_THAT(plan->notices, IsEmpty());

  const std::string a = (mods() / "lumen-a.jar").string();
  const std::string b = (mods() / "lumen-b.jar").string();
  // The reason after the last colon of the first warning is left open. The two paths of the
  // duplicate may come in either order, so both texts are accepted.
  EXPECT_THAT(warnings(logs, kModSyncLogTarget),
              UnorderedElementsAre(
                  StartsWith("Failed to read mod id from " + (mods() / "broken.jar").string() +
                             ": failed to read mod jar as zip archive: "),
                  Eq("Skipping " + (mods() / "1.2.3.jar").string() + ", failed to extract mod id"),
                  AnyOf(Eq("Duplicate mod id locally: lumen at paths: " + a + ", " + b),
                        Eq("Duplicate mod id locally: lumen at paths: " + b + ", " + a))));
  // The fallback is logged under the target of the id reader, not that of the sync, and so is
  // checked apart.
  EXPECT_THAT(warnings(logs, utils::kModIdLogTarget),
              ElementsAre("Using filename fallback for mod id 'gizmo': "
                          "gizmo-1.20.1-forge-15.2.0.27.jar"));
}

TEST_F(ModsFolderSync, EntriesWhosePathLeavesTheGameFolderAreLeftOutWithAWarning) {
  const std::string lumen = fabric_jar(scratch(), "lumen", "1");
  const std::string iris = fabric_jar(scratch(), "iris", "1");
  test::write_file(store() / "iris.jar", iris);
  // The set is on by default, so if the iris entry were let through, its jar would show up among
  // the links.
  metadata_.mod_sync = {.mode = ModSyncMode::Mirror,
                        .required = {},
                        .blocked = {},
                        .optional_sets = {{.id = "shaders",
                                           .display_name = LocalizedString("Shaders"),
                                           .enabled_by_default = true,
                                           .mod_ids = {"iris"}}}};
  ModEntry elsewhere = entry_for("other-os", "../../y", lumen);
  elsewhere.os = {"linux"};  // takes no part on this platform: not even a warning
  // From the game folder, "mods/../../iris.jar" goes down one and up two, ending beside it.
  // "C:/x.jar" names a drive, and backslashes count as separators. The path "mods/../x.jar" would
  // come out inside the folder, yet it is refused with the same text.
  metadata_.mod_entries = {entry_for("up", "../../x", lumen),
                           entry_for("iris", "mods/../../iris.jar", iris),
                           entry_for("drive", "C:/x.jar", lumen),
                           entry_for("back", "mods\\..\\..\\x.jar", lumen),
                           entry_for("line\nbreak", "mods/../x.jar", lumen),
                           elsewhere,
                           entry_for("lumen", "mods/lumen.jar", lumen)};
  test::LogCapture logs;
  auto plan = sync();
  ASSERT_TRUE(plan.has_value()) << plan.error().message();

  // Only the safe entry plans anything; the optional jar of the climbing entry is a stray.
  ASSERT_EQ(plan->check_tasks.size(), 1u);
  EXPECT_EQ(plan->check_tasks[0].path, mods() / "lumen.jar");
  EXPECT_THAT(plan->optional_links, IsEmpty());
  EXPECT_THAT(plan->deletes, ElementsAre(store() / "iris.jar"));
  // Quoted as the content rules' warnings are, so that no hostile text breaks a log line.
  const std::string tail = ": it leads outside the game folder";
  // The warnings follow the order of the entries. Quoting doubles a backslash and turns the line
  // break in an id into \n, so each warning stays on one line.
  EXPECT_THAT(warnings(logs, kModSyncLogTarget),
              ElementsAre(R"(Ignoring mod entry "up" at path "../../x")" + tail,
                          R"(Ignoring mod entry "iris" at path "mods/../../iris.jar")" + tail,
                          R"(Ignoring mod entry "drive" at path "C:/x.jar")" + tail,
                          R"(Ignoring mod entry "back" at path "mods\\..\\..\\x.jar")" + tail,
                          R"(Ignoring mod entry "line\nbreak" at path "mods/../x.jar")" + tail));
}

// An entry whose target is the game folder or a folder itself is left out with a warning: its
// jar would take the folder's place.
TEST_F(ModsFolderSync, EntriesWhosePathNamesNoFileAreLeftOutWithAWarning) {
  const std::string lumen = fabric_jar(scratch(), "lumen", "1");
  metadata_.mod_sync.mode = ModSyncMode::Mirror;
  // The paths are empty, a lone slash, a lone dot and a trailing dot, so none has a last part that
  // could name a jar. The lumen entry shows that the rest of the pack is still planned.
  metadata_.mod_entries = {entry_for("root", "", lumen), entry_for("slash", "/", lumen),
                           entry_for("dot", ".", lumen), entry_for("mods", "mods/.", lumen),
                           entry_for("lumen", "mods/lumen.jar", lumen)};
  test::LogCapture logs;
  auto plan = sync();
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  ASSERT_EQ(plan->check_tasks.size(), 1u);
  EXPECT_EQ(plan->check_tasks[0].path, mods() / "lumen.jar");
  const std::string tail = ": it names no file";
  EXPECT_THAT(warnings(logs, kModSyncLogTarget),
              ElementsAre(R"(Ignoring mod entry "root" at path "")" + tail,
                          R"(Ignoring mod entry "slash" at path "/")" + tail,
                          R"(Ignoring mod entry "dot" at path ".")" + tail,
                          R"(Ignoring mod entry "mods" at path "mods/.")" + tail));
}

TEST(ModIdReads, OnePerReportedProcessorAndFourWhenNoneIsReported) {
  // An empty optional stands for an unknown processor count. Four is the fallback and no upper
  // limit, as the fifteen below shows.
  EXPECT_EQ(mod_id_reads_at_once(std::nullopt), 4u);
  EXPECT_EQ(mod_id_reads_at_once(1), 1u);
  EXPECT_EQ(mod_id_reads_at_once(15), 15u);
}

// Tries three states of the mods path on one instance. sync() only plans, so the folder changes
// between the steps only where the test itself changes it.
TEST_F(ModsFolderSync, AMissingFileOrLinkedModsFolder) {
  const std::string own = fabric_jar(scratch(), "own", "1");
  const std::string lumen = fabric_jar(scratch(), "lumen", "1");
  metadata_.mod_sync.mode = ModSyncMode::Mirror;
  metadata_.mod_entries = {entry_for("lumen", "mods/lumen.jar", lumen)};
  const fs::path target = mods() / "lumen.jar";

  // Missing: the planner still runs.
  auto missing = sync();
  ASSERT_TRUE(missing.has_value()) << missing.error().message();
  ASSERT_EQ(missing->check_tasks.size(), 1u);
  EXPECT_EQ(missing->check_tasks[0].path, target);
  EXPECT_THAT(missing->deletes, IsEmpty());

  // A file where the folder should be: nothing in it, nothing to delete.
  test::write_file(mods(), own);
  auto file = sync();
  ASSERT_TRUE(file.has_value()) << file.error().message();
  // Equal to the run without a folder: the file in the way changes nothing about what the pack
  // needs.
  EXPECT_EQ(file->check_tasks, missing->check_tasks);
  EXPECT_THAT(file->deletes, IsEmpty());

  // A link to a folder is listed as the folder.
  fs::remove(mods());
  test::write_file(temp_root() / "real_mods" / "own.jar", own);
  // The file from the step before had to go first, as a link cannot be made under a name that is
  // taken.
  fs::create_directory_symlink(temp_root() / "real_mods", mods());
  auto linked = sync();
  ASSERT_TRUE(linked.has_value()) << linked.error().message();
  // The path goes through the link, not to the real folder, so the plan stays in terms of the
  // instance's own folders.
  EXPECT_THAT(linked->deletes, ElementsAre(mods() / "own.jar"));
  EXPECT_THAT(linked->notices,
              ElementsAre(ModNotice{
                  .kind = ModNoticeKind::Removed, .mod_id = "own", .path = mods() / "own.jar"}));
}

TEST_F(ModsFolderSync, ADeltaLaunchLooksAtNothingAndListingFailuresEndOtherRuns) {
  // Both would show if they were looked at: the jar through a warning about its id, the file in
  // place of the store through a listing error.
  test::write_file(mods() / "own.jar", "not even a jar");
  test::write_file(store(), "a file where the store should be");
  metadata_.mod_sync.mode = ModSyncMode::Delta;
  request_.launch = true;
  test::LogCapture logs;
  auto launch = sync();
  ASSERT_TRUE(launch.has_value()) << launch.error().message();
  // On launch, delta mode plans nothing, so the result equals an empty plan and not merely one
  // without deletes.
  EXPECT_EQ(*launch, SyncPlan{});
  EXPECT_EQ(logs.size(), 0u);  // the jar was not even read

  // The same disk state now ends the run with an error. The mods folder can be listed, so the
  // failure comes from the store path; a file in place of the mods folder, by contrast, counts as
  // empty.
  request_.launch = false;
  auto install = sync();
  ASSERT_FALSE(install.has_value());
  EXPECT_THAT(install.error().message(),
              StartsWith("failed to enumerate mod files: failed to get files in dir: "));
}

TEST_F(ModsFolderSync, AStoppedSyncEndsWithNoReaderLeft) {
  const std::string jar = fabric_jar(scratch(), "lumen", "1");
  // Enough jars to give several readers work if the sync went ahead.
  for (int i = 0; i < 64; ++i)
    test::write_file(mods() / ("lumen-" + std::to_string(i) + ".jar"), jar);
  metadata_.mod_sync.mode = ModSyncMode::Mirror;
  // Linux lists one entry per thread of the process in this folder, so counting the entries counts
  // the threads.
  const auto threads = [] {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
  };
  const std::size_t before = threads();
  std::stop_source stop;
  // Requested before the sync starts, so the token is already set when it is first looked at and
  // the outcome does not hang on timing.
  stop.request_stop();
  auto plan = sync(stop.get_token());
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().message(),
            "failed to enumerate mod files: failed to get files in dir: operation cancelled");
  // Holds only if any reader that was started has ended by the time the sync returns; one still
  // running would raise the count.
  EXPECT_EQ(threads(), before);
}

TEST_F(ModsFolderSync, ItsErrorsReachTheContentSyncAsModSync) {
  metadata_.resource_sync = SyncPolicy::OnUpdate;  // a launch plans no game files then
  metadata_.mod_sync = {.mode = ModSyncMode::Mirror,
                        .required = {},
                        .blocked = {},
                        .optional_sets = {{"shaders", {}, true, {"iris"}}}};
  // An optional mod needs a file name for its jar, and "./." has none. For an entry in a set this
  // ends the run, where the entries outside any set above were left out with a warning.
  metadata_.mod_entries = {entry_for("iris", "./.", "jar bytes")};
  // A launch in mirror mode still plans the mods folder, unlike one in delta mode, so the error is
  // reached.
  request_.launch = true;
  const utils::http::Client client = *utils::http::Client::build();
  auto plan = sync_instance_content(metadata_, client, request_, TargetPlatform::windows_x86_64());
  ASSERT_FALSE(plan.has_value());
  // The content sync puts its own prefix before the unchanged message of the mod sync error.
  EXPECT_EQ(plan.error().message(),
            "mod sync failed: optional mod entry has no jar filename: iris");
}

// ---- Runs over one instance --------------------------------------------------------------------

// Carries a plan out as the install step does: files that fail their check are "downloaded" from
// the bytes served under their URL, then the deletes, then the links.
void execute(const SyncPlan& plan, const std::map<std::string, std::string>& served) {
  for (const utils::CheckTask& task : plan.check_tasks) {
    const std::string present = test::read_file(task.path);
    // A task without a size or hash skips that comparison, so with neither a regular file is
    // enough. The cheap size test comes before hashing.
    const bool intact = fs::is_regular_file(task.path) &&
                        (!task.size || present.size() == *task.size) &&
                        (!task.sha1 || test::sha1_hex(present) == *task.sha1);
    if (intact) continue;
    auto bytes = served.find(task.url.href());
    // A failed ASSERT leaves execute() alone; the calling test goes on and then fails on the
    // folder contents too.
    ASSERT_NE(bytes, served.end()) << task.url.href();
    test::write_file(task.path, bytes->second);
  }
  // Deletes may name folders with contents, and remove_all treats a path that is already gone as
  // no error.
  for (const fs::path& path : plan.deletes) fs::remove_all(path);
  // Links come last because their source is a jar in the store that the checks above may just have
  // put there.
  for (const OptionalModLink& link : plan.optional_links) {
    // A hard link cannot be made over an existing name, so the old file goes first.
    fs::remove(link.target);
    fs::create_directories(link.target.parent_path());
    std::error_code code;
    // The error code form does not throw, so a file system that refuses hard links leads to the
    // copy below.
    fs::create_hard_link(link.source, link.target, code);
    if (code) fs::copy_file(link.source, link.target);
  }
}

// Turns each notice into one short text such as "removed own mods/own.jar", with the path relative
// to the game folder so that the temporary folder does not show.
std::vector<std::string> notices_of(const SyncPlan& plan, const fs::path& game) {
  std::vector<std::string> out;
  for (const ModNotice& notice : plan.notices) {
    out.push_back(std::string(notice.kind == ModNoticeKind::Removed ? "removed " : "restored ") +
                  notice.mod_id + " " + notice.path.lexically_relative(game).generic_string());
  }
  return out;
}

TEST_F(ModsFolderSync, RunsOverOneInstanceKeepTheFoldersAsExpected) {
  std::map<std::string, std::string> jars;  // by name
  // Sodium comes in two versions for the pack update. The own and xray jars get no pack entry and
  // play the part of files added by the user.
  for (const auto& [id, version] :
       std::vector<std::pair<std::string, std::string>>{{"sodium", "1"},
                                                        {"sodium", "2"},
                                                        {"lithium", "1"},
                                                        {"iris", "1"},
                                                        {"zoomify", "1"},
                                                        {"own", "1"},
                                                        {"xray", "1"}}) {
    jars[id + "-" + version] = fabric_jar(scratch(), id, version);
  }
  std::map<std::string, std::string> served;
  for (const auto& [name, bytes] : jars) served[std::string(kCdn) + test::sha1_hex(bytes)] = bytes;

  // One set is off by default and one on, so the install must store both optional jars but link
  // just zoomify.
  const std::vector<OptionalModSet> sets = {{"shaders", {}, false, {"iris"}},
                                            {"zoom", {}, true, {"zoomify"}}};
  metadata_.mod_sync = {
      .mode = ModSyncMode::Delta, .required = {}, .blocked = {"xray"}, .optional_sets = sets};
  metadata_.mod_entries = {entry_for("sodium", "mods/sodium-1.jar", jars["sodium-1"]),
                           entry_for("lithium", "mods/lithium.jar", jars["lithium-1"]),
                           entry_for("iris", "mods/iris.jar", jars["iris-1"]),
                           entry_for("zoomify", "mods/zoomify.jar", jars["zoomify-1"])};
  auto run = [&](const char* step) -> std::vector<std::string> {
    SCOPED_TRACE(step);
    auto plan = sync();
    // An ASSERT would not compile here, since it returns without a value and the lambda returns a
    // list; hence the check and the early return.
    EXPECT_TRUE(plan.has_value()) << plan.error().message();
    if (!plan) return {};
    execute(*plan, served);
    // Records what has just been installed, so that the sync of the next step gets it as the
    // pack's former state.
    request_.previous_mod_entries = metadata_.mod_entries;
    return notices_of(*plan, game());
  };

  // Install: the pack's mods, the optional jars in the store, the one switched on linked.
  EXPECT_THAT(run("install"), IsEmpty());
  EXPECT_EQ(test::folder_tree(mods()), (Tree{{"sodium-1.jar", jars["sodium-1"]},
                                             {"lithium.jar", jars["lithium-1"]},
                                             {"zoomify.jar", jars["zoomify-1"]}}));
  EXPECT_EQ(test::folder_tree(store()),
            (Tree{{"iris.jar", jars["iris-1"]}, {"zoomify.jar", jars["zoomify-1"]}}));

  // The user deletes a mod and adds jars of their own, one of them blocked; the pack moves to a
  // new sodium under another name. A delta re-sync keeps the user's choices and their own jar.
  fs::remove(mods() / "lithium.jar");
  // The three added jars call for different treatment: own.jar stays, xray.jar is blocked and
  // goes, and the stray in the store goes as well.
  test::write_file(mods() / "own.jar", jars["own-1"]);
  test::write_file(mods() / "xray.jar", jars["xray-1"]);
  test::write_file(store() / "left-over.jar", jars["own-1"]);
  // Both the file name and the bytes change, so sodium-1.jar has to be cleared away and not merely
  // overwritten.
  metadata_.mod_entries[0] = entry_for("sodium", "mods/sodium-2.jar", jars["sodium-2"]);
  // Just the blocked jar is reported. The replaced sodium-1.jar and the stray in the store go
  // without a notice, and lithium, deleted by the user, stays away.
  EXPECT_THAT(run("delta re-sync"), ElementsAre("removed xray mods/xray.jar"));
  EXPECT_EQ(test::folder_tree(mods()), (Tree{{"sodium-2.jar", jars["sodium-2"]},
                                             {"own.jar", jars["own-1"]},
                                             {"zoomify.jar", jars["zoomify-1"]}}));
  EXPECT_EQ(test::folder_tree(store()),
            (Tree{{"iris.jar", jars["iris-1"]}, {"zoomify.jar", jars["zoomify-1"]}}));

  // Shaders switched on: the stored jar is linked, nothing is downloaded.
  request_.optional_set_choices["shaders"] = true;
  EXPECT_THAT(run("optional set on"), IsEmpty());
  EXPECT_EQ(test::folder_tree(mods()), (Tree{{"sodium-2.jar", jars["sodium-2"]},
                                             {"own.jar", jars["own-1"]},
                                             {"iris.jar", jars["iris-1"]},
                                             {"zoomify.jar", jars["zoomify-1"]}}));
  std::error_code names_error;  // the library's count is always 1 on Windows
  // Two names for one file, the store's and the one in mods, prove that the jar was linked. The
  // copy made as a fallback in execute() would give a count of 1.
  EXPECT_EQ(utils::platform::number_of_hard_links(mods() / "iris.jar", names_error), 2u)
      << names_error.message();

  // Mirror: the deleted pack mod comes back, the user's own jar goes.
  metadata_.mod_sync.mode = ModSyncMode::Mirror;
  // The optional jars are expected in the folder, so they stay and cause no notice. The order of
  // the notices is left open.
  EXPECT_THAT(run("mirror re-sync"), UnorderedElementsAre("restored lithium mods/lithium.jar",
                                                          "removed own mods/own.jar"));
  EXPECT_EQ(test::folder_tree(mods()), (Tree{{"sodium-2.jar", jars["sodium-2"]},
                                             {"lithium.jar", jars["lithium-1"]},
                                             {"iris.jar", jars["iris-1"]},
                                             {"zoomify.jar", jars["zoomify-1"]}}));
  // Changing the mode does not touch the store: it holds the jars of both sets, as it has since
  // the install.
  EXPECT_EQ(test::folder_tree(store()),
            (Tree{{"iris.jar", jars["iris-1"]}, {"zoomify.jar", jars["zoomify-1"]}}));
}

}  // namespace
}  // namespace tarvin::instance
