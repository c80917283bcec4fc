/*
 * Checks the planning of downloads for libraries and asset objects, and the decision whether a
 * planned file has to be fetched. The first tests cover the parts: a path for a native archive and
 * a task copied from a download record. Library plans then combine these with the platform, giving
 * the main artifact first and the chosen natives after it. Asset plans give one task per map
 * entry. The last tests run `check_file_task` on real files in a temporary folder, where an empty
 * result means the file can stay.
 */
#include "instance/version/check_tasks.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "instance/version/native_path.hpp"
#include "support/digest.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::instance {
namespace {
namespace fs = std::filesystem;
using utils::CheckTask;
using utils::Url;

// Dereferences without a check, so it must be given only texts that parse.
Url url(std::string_view text) { return *Url::parse(text); }

// The default digest and size are mere fillers for tests that look only at the URL; `aa` is no
// real SHA-1.
Download download(std::string_view at, std::string sha1 = "aa", std::uint64_t size = 10) {
  return Download{.sha1 = std::move(sha1), .url = url(at), .size = size};
}

// Ends with the file name that the native archive must keep on disk; its folders play no part in
// the local path.
const std::string kLwjglJar =
    "https://libraries.example/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar";

// The folders come from the library name, the next folder from the classifier and the file name
// from the last URL segment.
TEST(RelativePathFromUrl, PlacesTheArchiveBesideTheLibraryUnderItsClassifier) {
  struct Case {
    std::string name, classifier, url, expected;
  };
  // The query and fragment do not reach the file name: `y.jar?sig=1#top` gives `y.jar`. A fourth
  // part in the name, as in `g:a:1:extra`, adds nothing to the path.
  const std::vector<Case> cases = {
      {"org.lwjgl:lwjgl:3.3.1", "natives-windows", kLwjglJar,
       "libraries/org/lwjgl/lwjgl/3.3.1/natives-windows/lwjgl-3.3.1-natives-windows.jar"},
      {"g:a:1", "natives-linux", "https://h/x/y.jar?sig=1#top",
       "libraries/g/a/1/natives-linux/y.jar"},
      {"g:a:1:extra", "c", "https://h/only.zip", "libraries/g/a/1/c/only.zip"},
      // No file name in the URL: the path ends with the classifier's folder.
      {"g:a:1", "c", "https://h/dir/", "libraries/g/a/1/c/"},
      {"g:a:1", "c", std::string(kEmptyDownloadUrl), "libraries/g/a/1/c/"},
  };
  for (const Case& c : cases) {
    auto rel = relative_path_from_url(c.name, c.classifier, download(c.url));
    ASSERT_TRUE(rel) << c.name << " " << c.url << ": " << rel.error().message();
    EXPECT_EQ(rel->text(), c.expected);
  }
}

TEST(RelativePathFromUrl, RefusesNamesThatAreNoPathComponent) {
  // The classifier becomes a single folder, so it may not be empty, climb upwards, contain either
  // kind of slash or look like a drive, as `C:x` does on Windows.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"../../x", kLwjglJar}, {"..", kLwjglJar},  {"a/b", kLwjglJar},
      {"a\\b", kLwjglJar},    {"C:x", kLwjglJar}, {"", kLwjglJar},
  };
  for (const auto& [classifier, at] : refused) {
    auto rel = relative_path_from_url("g:a:1", classifier, download(at));
    ASSERT_FALSE(rel) << utils::debug_quote(classifier);
    EXPECT_TRUE(rel.error().is<library_error::InvalidLibraryPath>()) << rel.error().debug();
    // The message starts with the library name, so a failure in a long list can be traced to its
    // entry.
    EXPECT_TRUE(rel.error().message().starts_with("library 'g:a:1': ")) << rel.error().message();
  }
  // An opaque path keeps its backslashes, so its last segment is no plain name.
  auto windows_name = relative_path_from_url("g:a:1", "c", download("x:a/..\\..\\evil"));
  ASSERT_FALSE(windows_name);
  EXPECT_TRUE(windows_name.error().is<library_error::InvalidLibraryPath>());

  // The URL and classifier are fine here; the name lacks its colon-separated parts and gets an
  // error kind of its own.
  auto bad_name = relative_path_from_url("not-maven", "c", download(kLwjglJar));
  ASSERT_FALSE(bad_name);
  EXPECT_TRUE(bad_name.error().is<library_error::InvalidLibraryName>());
}

// An empty digest in the record means that none is known, so the task holds nullopt. A size of 0
// is kept as a real size.
TEST(CheckTaskFromDownload, CopiesTheRecordAndDropsAnEmptyDigest) {
  EXPECT_EQ(
      check_task_from_download(download("https://h/a.jar", "ab12", 7), "/d/a.jar"),
      (CheckTask{.size = 7, .url = url("https://h/a.jar"), .path = "/d/a.jar", .sha1 = "ab12"}));
  EXPECT_EQ(
      check_task_from_download(download("https://h/a.jar", "", 0), "/d/a.jar"),
      (CheckTask{
          .size = 0, .url = url("https://h/a.jar"), .path = "/d/a.jar", .sha1 = std::nullopt}));
}

// Shared sample with a main artifact and natives for several systems. The natives map leads from a
// platform key to a classifier, and the classifier leads to a download. Distinct digests and sizes
// make it visible which download was picked.
Library lwjgl_natives() {
  return Library{
      .name = "org.lwjgl:lwjgl:3.3.1",
      .downloads =
          LibraryDownloads{
              .artifact = download("https://h/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar", "a1", 100),
              .classifiers =
                  std::unordered_map<std::string, Download>{
                      {"natives-windows", download(kLwjglJar, "w1", 11)},
                      {"natives-windows-arm64",
                       download("https://h/lwjgl-3.3.1-natives-windows-arm64.jar", "w2", 12)},
                      {"natives-linux",
                       download("https://h/lwjgl-3.3.1-natives-linux.jar", "l1", 13)},
                  }},
      .natives =
          std::unordered_map<std::string, std::string>{
              {"windows", "natives-windows"},
              {"windows-arm64", "natives-windows-arm64"},
              {"linux", "natives-linux"},
              {"osx", "natives-macos"},  // no download for it
          },
  };
}

// Strips the base folder and uses forward slashes, so the expected texts are the same on each
// system.
std::vector<std::string> paths_of(const std::vector<CheckTask>& tasks, const fs::path& base) {
  std::vector<std::string> out;
  for (const CheckTask& task : tasks)
    out.push_back(task.path.lexically_relative(base).generic_string());
  return out;
}

// Of the four natives entries only `windows` may be used here. `windows-arm64` begins with the
// same word but belongs to another processor.
TEST(LibraryCheckTasks, WindowsProfilePlansTheArtifactAndTheWindowsNativesOnly) {
  const fs::path base = "/data";
  auto tasks = library_check_tasks(lwjgl_natives(), base,
                                   &utils::platform::TargetPlatform::windows_x86_64());
  ASSERT_TRUE(tasks) << tasks.error().message();
  // Must stop on a wrong count, because both positions are read below.
  ASSERT_EQ(tasks->size(), 2u);
  EXPECT_EQ((*tasks)[0], (CheckTask{.size = 100,
                                    .url = url("https://h/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar"),
                                    .path = base / "libraries" / "org" / "lwjgl" / "lwjgl" /
                                            "3.3.1" / "lwjgl-3.3.1.jar",
                                    .sha1 = "a1"}));
  EXPECT_EQ((*tasks)[1],
            (CheckTask{.size = 11,
                       .url = url(kLwjglJar),
                       .path = base / "libraries" / "org" / "lwjgl" / "lwjgl" / "3.3.1" /
                               "natives-windows" / "lwjgl-3.3.1-natives-windows.jar",
                       .sha1 = "w1"}));
  // Repeats the path as plain text, since comparing path objects would not show which separators
  // are stored.
  EXPECT_EQ(
      (*tasks)[1].path.generic_string(),
      "/data/libraries/org/lwjgl/lwjgl/3.3.1/natives-windows/lwjgl-3.3.1-natives-windows.jar");
}

// The processor can select a more specific entry, and without any platform the plan covers each
// entry that has a download.
TEST(LibraryCheckTasks, ThePlatformPicksTheNativesEntry) {
  const fs::path base = "/data";
  // A copy, so changing its processor does not touch the profile that other tests use.
  utils::platform::TargetPlatform arm = utils::platform::TargetPlatform::windows_x86_64();
  arm.arch = "arm64";
  auto on_arm = library_check_tasks(lwjgl_natives(), base, &arm);
  ASSERT_TRUE(on_arm);
  // Natives follow the main artifact, which makes the last path the native one.
  EXPECT_EQ(paths_of(*on_arm, base).back(),
            "libraries/org/lwjgl/lwjgl/3.3.1/natives-windows-arm64/"
            "lwjgl-3.3.1-natives-windows-arm64.jar");

  // Starts from the arm copy, so both the system and the processor have to be set again.
  utils::platform::TargetPlatform osx = arm;
  osx.os = "osx";
  osx.arch = "x86_64";
  auto on_osx = library_check_tasks(lwjgl_natives(), base, &osx);
  ASSERT_TRUE(on_osx);
  EXPECT_EQ(on_osx->size(), 1u);  // a natives entry without a download plans nothing

  // A null platform means no filter: the artifact and three natives are planned, while `osx` still
  // gives nothing.
  auto everywhere = library_check_tasks(lwjgl_natives(), base, nullptr);
  ASSERT_TRUE(everywhere);
  std::vector<std::string> natives = paths_of(*everywhere, base);
  // Relies on the artifact being first; what remains is the natives alone.
  natives.erase(natives.begin());
  // The natives are held in an unordered map, so their order is not fixed. After sorting,
  // `natives-windows-arm64/` comes before `natives-windows/`, because a dash sorts below a slash.
  std::sort(natives.begin(), natives.end());
  EXPECT_EQ(natives,
            (std::vector<std::string>{
                "libraries/org/lwjgl/lwjgl/3.3.1/natives-linux/lwjgl-3.3.1-natives-linux.jar",
                "libraries/org/lwjgl/lwjgl/3.3.1/natives-windows-arm64/"
                "lwjgl-3.3.1-natives-windows-arm64.jar",
                "libraries/org/lwjgl/lwjgl/3.3.1/natives-windows/lwjgl-3.3.1-natives-windows.jar",
            }));
}

// A library without a download record can still be fetched if it names a repository: the path
// built from its name is appended to that base URL.
TEST(LibraryCheckTasks, ArtifactComesFromTheDownloadsOrTheRepository) {
  const fs::path base = "/data";
  const auto* windows = &utils::platform::TargetPlatform::windows_x86_64();

  // A missing main artifact is fine when a native archive is planned, even though the library has
  // no repository URL.
  Library natives_only = lwjgl_natives();
  natives_only.downloads->artifact.reset();
  auto only_native = library_check_tasks(natives_only, base, windows);
  ASSERT_TRUE(only_native);
  EXPECT_EQ(
      paths_of(*only_native, base),
      (std::vector<std::string>{
          "libraries/org/lwjgl/lwjgl/3.3.1/natives-windows/lwjgl-3.3.1-natives-windows.jar"}));

  const Library repository{.name = "net.fabricmc:loader:0.15.0",
                           .url = url("https://maven.example/"),
                           .sha1 = "",
                           .size = std::nullopt};
  auto from_repository = library_check_tasks(repository, base, windows);
  ASSERT_TRUE(from_repository);
  // The library's own empty digest is passed on as it stands, unlike one in a download record,
  // which becomes nullopt. `check_file_task` below treats the two differently.
  EXPECT_EQ(*from_repository,
            (std::vector<CheckTask>{
                {.size = std::nullopt,
                 .url = url("https://maven.example/net/fabricmc/loader/0.15.0/loader-0.15.0.jar"),
                 .path = base / "libraries/net/fabricmc/loader/0.15.0/loader-0.15.0.jar",
                 .sha1 = ""}}));

  // With neither a repository nor a download there is no place to fetch from, and the whole plan
  // fails rather than coming back empty.
  auto missing_url = library_check_tasks(Library{.name = "g:a:1"}, base, windows);
  ASSERT_FALSE(missing_url);
  EXPECT_TRUE(missing_url.error().is<library_error::MissingLibraryUrl>());
  EXPECT_EQ(
      missing_url.error().message(),
      "library 'g:a:1': missing download URL (no `url` base URL and no `downloads.artifact`)");
}

// A bad native entry fails the whole plan, although the main artifact is valid.
TEST(LibraryCheckTasks, UnsafeClassifiersAndFileNamesAreRefused) {
  const fs::path base = "/data";
  const auto* windows = &utils::platform::TargetPlatform::windows_x86_64();
  // The second pair has a good classifier but a URL without a file name. `relative_path_from_url`
  // accepts that and returns a folder, so it is the plan that has to refuse it.
  for (const auto& [classifier, at] : std::vector<std::pair<std::string, std::string>>{
           {"../../x", kLwjglJar}, {"natives-windows", "https://h/dir/"}}) {
    // Made anew for each pair, with the classifier set in both maps so that the lookup finds the
    // download and reaches the path check.
    Library library = lwjgl_natives();
    library.natives = std::unordered_map<std::string, std::string>{{"windows", classifier}};
    library.downloads->classifiers =
        std::unordered_map<std::string, Download>{{classifier, download(at)}};
    auto tasks = library_check_tasks(library, base, windows);
    ASSERT_FALSE(tasks) << classifier << " " << at;
    EXPECT_TRUE(tasks.error().is<library_error::InvalidLibraryPath>()) << tasks.error().debug();
  }
}

// The tasks follow the sorted names of the map, so the whole list can be compared at once.
TEST(AssetObjectCheckTasks, OneTaskPerObjectInMapOrder) {
  const fs::path base = "/data";
  const Url objects = url("https://resources.example/");
  const std::string hash_a(40, 'a');
  // Its folder is `b0`, different from the `aa` of the first hash, so a folder taken from the
  // wrong object would show.
  const std::string hash_b = "b" + std::string(39, '0');
  const std::map<std::string, ObjectData> index = {
      {"minecraft/sounds/a.ogg", {.hash = hash_a, .size = 5}},
      {"minecraft/sounds/b.ogg", {.hash = hash_b, .size = std::nullopt}},
  };
  auto tasks = asset_object_check_tasks(index, base, objects, /*with_hash=*/true);
  ASSERT_TRUE(tasks);
  EXPECT_EQ(*tasks, (std::vector<CheckTask>{
                        {.size = 5,
                         .url = url("https://resources.example/aa/" + hash_a),
                         .path = base / "assets/objects/aa" / hash_a,
                         .sha1 = hash_a},
                        {.size = std::nullopt,
                         .url = url("https://resources.example/b0/" + hash_b),
                         .path = base / "assets/objects/b0" / hash_b,
                         .sha1 = hash_b},
                    }));
  auto without_hash = asset_object_check_tasks(index, base, objects, false);
  ASSERT_TRUE(without_hash);
  EXPECT_FALSE((*without_hash)[0].sha1);

  // An empty index gives an empty plan, not an error.
  EXPECT_EQ(asset_object_check_tasks(std::map<std::string, ObjectData>{}, base, objects, true),
            std::vector<CheckTask>{});
  // A hash that would climb out of the objects folder is refused before it can become a path.
  const std::map<std::string, ObjectData> hostile = {{"x", {.hash = "../../../../etc/passwd"}}};
  auto refused = asset_object_check_tasks(hostile, base, objects, true);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<asset_object_error::InvalidHash>());
}

// The result has two layers: the outer one tells whether the check itself worked, the inner one
// holds the task if the file must be fetched.
TEST(CheckFileTask, FetchesWhatIsMissingWrongOrUncheckable) {
  test::TempDir dir;
  const fs::path file = dir.path() / "lib.jar";
  // The text is 13 bytes long, which is the size the matching task states.
  test::write_file(file, "library bytes");
  const std::string digest = test::sha1_hex("library bytes");
  std::string upper = digest;
  // Going through `unsigned char` is required, because `toupper` is undefined for negative
  // character values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Matches the file in size and digest; each case below changes this one task.
  const CheckTask base{.size = 13, .url = url("https://h/lib.jar"), .path = file, .sha1 = digest};

  // Takes a change, applies it to a fresh copy and returns that copy, so the cases cannot affect
  // one another.
  auto with = [&](auto change) {
    CheckTask task = base;
    change(task);
    return task;
  };
  struct Case {
    const char* what;
    CheckTask task;
    bool fetch;
  };
  // What a task leaves out is not checked: without size and digest any existing file will do. A
  // stated digest must match exactly, so an empty one or one in upper case leads to a fetch even
  // though the bytes are right. A directory does not count as the file.
  const std::vector<Case> cases = {
      {"matching", base, false},
      {"missing", with([&](CheckTask& t) { t.path = dir.path() / "absent.jar"; }), true},
      {"a directory", with([&](CheckTask& t) { t.path = dir.path(); }), true},
      {"other size", with([](CheckTask& t) { t.size = 12; }), true},
      {"no size, no digest", with([](CheckTask& t) {
         t.size.reset();
         t.sha1.reset();
       }),
       false},
      {"right size, no digest", with([](CheckTask& t) { t.sha1.reset(); }), false},
      {"empty digest", with([](CheckTask& t) { t.sha1 = ""; }), true},
      {"upper-case digest", with([&](CheckTask& t) { t.sha1 = upper; }), true},
      {"other digest", with([](CheckTask& t) { t.sha1 = std::string(40, '0'); }), true},
  };
  for (const Case& c : cases) {
    auto result = check_file_task(c.task);
    ASSERT_TRUE(result) << c.what << ": " << result.error().message();
    EXPECT_EQ(result->has_value(), c.fetch) << c.what;
    if (c.fetch) {
      // One star opens the outer result and the second the optional task, which must come back
      // unchanged so that it can be handed on to the download.
      EXPECT_EQ(**result, c.task) << c.what;
    }
  }
}

TEST(CheckFileTask, APathBelowAFileIsAnError) {
  test::TempDir dir;
  // A regular file is used as if it were a folder. A merely absent file, as in the test above,
  // asks for a fetch instead of giving an error.
  const fs::path file = dir.path() / "lib.jar";
  test::write_file(file, "library bytes");
  // ENOTDIR is no "not found": the error is the caller's to report.
  auto below_file = check_file_task({.size = 13,
                                     .url = url("https://h/lib.jar"),
                                     .path = file / "inner.jar",
                                     .sha1 = test::sha1_hex("library bytes")});
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error().kind(), utils::IoError::Kind::NotADirectory);
}

}  // namespace
}  // namespace tarvin::instance
