/*
 * Builds small native jars in a temporary library folder and checks how they are chosen, extracted
 * and found up to date. The fixture's metadata names three libraries, two of them with a Windows
 * jar; run() extracts for Windows into a folder named after the version id, and rebuilt() reads
 * from the task list whether that run did any work. The .extracted marker in the folder holds the
 * jar list, which a later run compares with its own. Every run() replaces the task list, so
 * rebuilt() speaks of the last run only.
 */
#include "backend/install/natives.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/task_message.hpp"
#include "support/archives.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/runtime.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Tree = std::map<std::string, std::string>;
using utils::platform::TargetPlatform;

// Builds a library with one download, filed under the given classifier and named as the Windows
// choice. The osx entry has a download only when the classifier is "natives-macos". The URL ends
// in a query, which must not reach the file name: "lwjgl.jar?sig=1" has to be stored as
// "lwjgl.jar".
instance::Library native_library(std::string name, std::string classifier, std::string file) {
  instance::Library library;
  library.name = std::move(name);
  library.natives = std::unordered_map<std::string, std::string>{{"windows", classifier},
                                                                 {"osx", "natives-macos"}};
  instance::Download download;
  download.url = *utils::Url::parse("https://libraries.example/x/" + file + "?sig=1");
  library.downloads = instance::LibraryDownloads{
      .artifact = std::nullopt,
      .classifiers = std::unordered_map<std::string, instance::Download>{{classifier, download}}};
  return library;
}

class NativesTest : public test::TempDataDirTest {
 protected:
  void SetUp() override {
    make_data_dir();
    std::tie(tx, rx) = utils::runtime::channel<BackendTaskMessage>();
    instance::VersionMetadata version;
    version.id = "1.20.1";
    version.libraries = {native_library("org.lwjgl:lwjgl:3.3.1", "natives-windows",
                                        "lwjgl-3.3.1-natives-windows.jar"),
                         // Only a macOS jar: passed over here.
                         [] {
                           auto library = native_library("org.lwjgl:lwjgl-glfw:3.3.1",
                                                         "natives-macos", "glfw.jar");
                           // The helper maps windows to whatever classifier it gets, here
                           // "natives-macos", so this entry must go or glfw.jar would count as a
                           // third Windows jar.
                           library.natives->erase("windows");
                           return library;
                         }(),
                         native_library("org.lwjgl:lwjgl-stb:3.3.1", "natives-windows",
                                        "lwjgl-stb-3.3.1-natives-windows.jar")};
    metadata.versions = {version};
    metadata.overrides_applied = true;
    // The path is derived from the library name, the classifier and the URL's file name:
    // org.lwjgl:lwjgl:3.3.1 becomes org/lwjgl/lwjgl/3.3.1, followed by natives-windows and the
    // jar.
    lwjgl = data_dir() /
            "libraries/org/lwjgl/lwjgl/3.3.1/natives-windows/lwjgl-3.3.1-natives-windows.jar";
    stb = data_dir() /
          "libraries/org/lwjgl/lwjgl-stb/3.3.1/natives-windows/lwjgl-stb-3.3.1-natives-windows.jar";
    // The manifest is there to be left out: the folder trees expected below hold the DLL but
    // nothing from META-INF.
    test::make_archive(lwjgl, "zip",
                       {{.name = "lwjgl.dll", .data = "lwjgl native"},
                        {.name = "META-INF/MANIFEST.MF", .data = "Manifest-Version: 1.0\n"}});
    test::make_archive(stb, "zip", {{.name = "lwjgl_stb.dll", .data = "stb native"}});
  }

  std::expected<void, utils::AnyError> run(bool force = false, DownloadSet downloaded = {}) {
    tasks.emplace("instance-1", tx);
    // The platform is fixed, so the choice of jars does not depend on the machine running the
    // test.
    return extract_natives(NativesRequest{.metadata = metadata,
                                          .data_dir = data_dir(),
                                          .force = force,
                                          .downloaded = downloaded,
                                          .platform = TargetPlatform::windows_x86_64()},
                           *tasks);
  }
  // Whether the last run rebuilt the folder (and finished its stage).
  bool rebuilt() const {
    auto stages = snapshot_tasks(*tasks);
    // An up-to-date folder opens no stage at all, so an empty list means the run was skipped.
    if (stages->empty()) return false;
    EXPECT_EQ(stages->size(), 1u);
    const TaskEntry& entry = stages->front();
    EXPECT_EQ(*entry.label, "Extracting native libraries");
    EXPECT_EQ(entry.kind, TaskKind::ExtractingNatives);
    // One step for each of the two Windows jars, so this helper does not fit a test that has
    // changed the library list.
    EXPECT_EQ(entry.total, 2u);
    EXPECT_EQ(entry.current, 2u);
    EXPECT_TRUE(entry.done);
    return true;
  }
  fs::path folder() const { return data_dir() / "natives" / "1.20.1"; }

  instance::InstanceMetadata metadata;
  fs::path lwjgl, stb;
  TaskMessageSender tx;
  utils::runtime::Receiver<BackendTaskMessage> rx;
  std::optional<TaskList> tasks;
};

TEST_F(NativesTest, TheJarListAndItsMarkerText) {
  auto jars = natives_jar_paths(metadata, data_dir(), TargetPlatform::windows_x86_64());
  ASSERT_TRUE(jars) << jars.error().message();
  // The jar list follows the order of the libraries, while the marker text is sorted, so
  // reordering the libraries alone does not change the marker.
  EXPECT_THAT(*jars, ElementsAre(lwjgl, stb));
  // Sorted by bytes: "lwjgl-stb/..." before "lwjgl/..." ('-' < '/').
  EXPECT_EQ(natives_marker_text(*jars), stb.string() + "\n" + lwjgl.string());
  EXPECT_EQ(natives_marker_text({}), "");
}

TEST_F(NativesTest, BuildsOnceAndRebuildsOnlyForAReason) {
  ASSERT_TRUE(run());
  EXPECT_TRUE(rebuilt());
  const std::string marker = stb.string() + "\n" + lwjgl.string();
  EXPECT_EQ(test::folder_tree(folder()), (Tree{{".extracted", marker},
                                               {"lwjgl.dll", "lwjgl native"},
                                               {"lwjgl_stb.dll", "stb native"}}));
  // No staging or old folder stays beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(data_dir() / "natives"), fs::directory_iterator()),
            1);

  {
    test::LogCapture logs;
    ASSERT_TRUE(run());
    EXPECT_FALSE(rebuilt());
    EXPECT_TRUE(
        logs.contains(utils::log::Level::Debug, "launcher_backend::install",
                      "Skipping natives extraction for " + folder().string() + ": up to date"));
  }

  // One cause for a rebuild. The cases run in order on the folder the previous one left, which is
  // up to date again after each rebuild, so only the new cause can trigger the next run.
  struct Reason {
    std::string name;
    std::function<void()> prepare;
    bool force = false;
    DownloadSet downloaded{};
  };
  const std::vector<Reason> reasons{
      {"forced", [] {}, true},
      {"a jar fetched in this run", [] {}, false, {stb}},
      {"a marker with a trailing newline",
       [&] { test::write_file(folder() / ".extracted", marker + "\n"); }},
      {"no marker", [&] { fs::remove(folder() / ".extracted"); }},
      {"a marker that is not UTF-8", [&] { test::write_file(folder() / ".extracted", "\xff"); }},
      {"a stray file and a changed jar list",
       [&] {
         // The stray file must disappear, and dropping the last library takes the stb jar off the
         // list, so the marker no longer matches. This case stays last because it changes the
         // metadata for good.
         test::write_file(folder() / "stale.dll", "old");
         metadata.versions[0].libraries.pop_back();
       }},
  };
  for (const Reason& reason : reasons) {
    SCOPED_TRACE(reason.name);
    reason.prepare();
    ASSERT_TRUE(run(reason.force, reason.downloaded));
    // rebuilt() is not used here because the last case has one jar, not the two steps that it
    // expects.
    auto stages = snapshot_tasks(*tasks);
    ASSERT_EQ(stages->size(), 1u);
    EXPECT_TRUE(stages->front().done);
    EXPECT_TRUE(fs::exists(folder() / "lwjgl.dll"));
  }
  // Neither stale.dll nor lwjgl_stb.dll is left, which shows that the folder is replaced as a
  // whole and not extracted over.
  EXPECT_EQ(test::folder_tree(folder()),
            (Tree{{".extracted", lwjgl.string()}, {"lwjgl.dll", "lwjgl native"}}));
}

TEST_F(NativesTest, NoJarGivesAnEmptyMarker) {
  metadata.versions[0].libraries.clear();
  ASSERT_TRUE(run());
  EXPECT_EQ(test::folder_tree(folder()), (Tree{{".extracted", ""}}));
  // The marker file is written even without jars, so the second run finds it equal to its own list
  // and opens no stage.
  ASSERT_TRUE(run());
  EXPECT_THAT(*snapshot_tasks(*tasks), IsEmpty());
}

TEST_F(NativesTest, FailuresNameTheirCauseAndTouchNothingOutside) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string message;
  };
  const std::vector<Case> cases{
      {"a classifier that climbs out",
       [&] {
         auto& library = metadata.versions[0].libraries[0];
         (*library.natives)["windows"] = "../evil";
         // The classifier is renamed here as well, so that the lookup still finds a download and
         // the failure comes from the path. The old download is copied into the new map before the
         // assignment replaces the old one.
         library.downloads->classifiers = std::unordered_map<std::string, instance::Download>{
             {"../evil", library.downloads->classifiers->begin()->second}};
       },
       "failed while processing version library metadata: "},
      {"a version id that climbs out", [&] { metadata.versions[0].id = "../evil"; }, ""},
      {"no version", [&] { metadata.versions.clear(); }, "Missing version metadata"},
      {"a plain file where the folder goes",
       [&] { test::write_file(data_dir() / "natives" / "1.20.1", "not a folder"); },
       "Not a directory"},
      {"a jar that is no archive", [&] { test::write_file(stb, "not a zip"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds the metadata and the jars anew, because the cases change them and the end of the loop
    // deletes the data folder.
    SetUp();
    c.prepare();
    auto done = run();
    ASSERT_FALSE(done);
    EXPECT_THAT(done.error().message(), ::testing::HasSubstr(c.message));
    // For the version id "../evil", natives/../evil would be exactly this path.
    EXPECT_FALSE(fs::exists(data_dir() / "evil"));
    // A failed run must leave no marker, or a later run could take the folder for complete.
    EXPECT_FALSE(fs::exists(folder() / ".extracted"));
    // Clears what a case left behind; the plain file at natives/1.20.1 would otherwise make the
    // next case fail for the wrong reason.
    fs::remove_all(data_dir());
  }
}

}  // namespace
}  // namespace tarvin::backend
