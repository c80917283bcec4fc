// The road of one library file: selected for a platform, planned as check tasks, found missing on
// disk, downloaded from a server, and its native archive unpacked into the natives folder.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "instance/version/check_tasks.hpp"
#include "instance/version/platform_selection.hpp"
#include "support/archives.hpp"
#include "support/digest.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"
#include "utils/archive/zip.hpp"
#include "utils/download/adaptive_download.hpp"
#include "utils/files/file_checks.hpp"
#include "utils/files/paths.hpp"

namespace tarvin::instance {
namespace {
namespace fs = std::filesystem;
using utils::platform::TargetPlatform;
using Tree = std::map<std::string, std::string>;

// Discards all progress, since the file check and the download both require a reporter.
class QuietProgress final : public utils::ProgressReporter {
 public:
  void set_total(std::uint64_t) override {}
  void advance(std::uint64_t) override {}
  void rewind(std::uint64_t) override {}
  void set_label(std::string_view) override {}
  void finish() override {}
};

// Pairs the bytes of an archive with the path they are served under, so that digest, size and
// response body all come from one source.
struct Archive {
  std::string url_path;
  std::string bytes;
};

// SetUp builds two native archives and serves them with a plain library file. lwjgl() describes
// all three as one library, and travel() takes it through planning, checking, downloading and
// unpacking, while the server's request record shows which files were asked for.
class LibraryRoad : public test::TempDataDirTest {
 protected:
  void SetUp() override {
    // Lies beside the data folder, not in it, so the file check cannot mistake the sources for
    // files already downloaded.
    const fs::path made = temp_root() / "made";
    // Each archive carries a manifest that unpacking must leave out. The Windows one also has a
    // deeply nested entry, which requires parent folders to be created.
    test::make_archives(
        nlohmann::json::array({
            {{"file", "windows.jar"},
             {"entries",
              {{{"name", "META-INF/MANIFEST.MF"}, {"data", "Manifest-Version: 1.0\n"}},
               {{"name", "lwjgl.dll"}, {"data", "windows library"}},
               {{"name", "windows/x64/org/lwjgl/lwjgl.dll.sha1"}, {"data", "ab"}}}}},
            {{"file", "linux.jar"},
             {"entries",
              {{{"name", "META-INF/MANIFEST.MF"}, {"data", "Manifest-Version: 1.0\n"}},
               {{"name", "liblwjgl.so"}, {"data", "linux library"}}}}},
        }),
        made);
    windows_ = Archive{"/maven/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar",
                       test::read_file(made / "windows.jar")};
    linux_ = Archive{"/maven/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar",
                     test::read_file(made / "linux.jar")};
    server_.serve(windows_.url_path, {.body = windows_.bytes});
    server_.serve(linux_.url_path, {.body = linux_.bytes});
    // This file is checked and downloaded but not unpacked, so its body need not be a real
    // archive.
    server_.serve("/maven/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar", {.body = "classes"});
  }

  // Digest and size are computed from the served bytes, so a complete download satisfies the later
  // check.
  Download download_of(const Archive& archive) const {
    return Download{.sha1 = test::sha1_hex(archive.bytes),
                    .url = *utils::Url::parse(server_.url(archive.url_path)),
                    .size = archive.bytes.size()};
  }

  // Native archives are found in two steps: natives maps the platform key to a classifier, and
  // classifiers maps that to a download. For Windows this goes from "windows" to "natives-windows"
  // to the Windows archive.
  Library lwjgl() const {
    // Must equal the body served for the plain jar in SetUp, or the downloaded file would not
    // match this digest and size.
    const std::string classes = "classes";
    return Library{
        .name = "org.lwjgl:lwjgl:3.3.1",
        .downloads =
            LibraryDownloads{
                .artifact = Download{.sha1 = test::sha1_hex(classes),
                                     .url = *utils::Url::parse(server_.url(
                                         "/maven/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar")),
                                     .size = classes.size()},
                .classifiers =
                    std::unordered_map<std::string, Download>{
                        {"natives-windows", download_of(windows_)},
                        {"natives-linux", download_of(linux_)}}},
        .natives = std::unordered_map<std::string, std::string>{{"windows", "natives-windows"},
                                                                {"linux", "natives-linux"}},
    };
  }

  InstanceMetadata metadata_with(std::vector<Library> libraries) const {
    InstanceMetadata metadata;
    metadata.versions.push_back(
        VersionMetadata{.id = "1.20.1", .libraries = std::move(libraries), .main_class = "Main"});
    metadata.overrides_applied = true;
    return metadata;
  }

  // Plans every selected library's tasks; the native archives are the tasks after a library's
  // artifact.
  std::vector<utils::CheckTask> plan(const InstanceMetadata& metadata,
                                     const TargetPlatform& platform,
                                     std::vector<fs::path>& native_archives) const {
    std::vector<utils::CheckTask> all;
    for (const Library& library : collect_platform_libraries(metadata, platform)) {
      auto tasks = library_check_tasks(library, data_dir(), &platform);
      // An ASSERT cannot be used here because it returns without a value, so the failure is
      // recorded and the library is passed over.
      EXPECT_TRUE(tasks) << tasks.error().message();
      if (!tasks) continue;
      for (std::size_t i = 0; i < tasks->size(); ++i) {
        // Relies on the library having an artifact, which then takes index 0. Native archives are
        // collected apart because they alone are unpacked.
        if (i > 0) native_archives.push_back((*tasks)[i].path);
        all.push_back((*tasks)[i]);
      }
    }
    return all;
  }

  // Each stage needs the result of the one before it, hence the ASSERTs. A failed one leaves this
  // function but not the calling test, whose own expectations still run.
  void travel(const TargetPlatform& platform, const Tree& expected_natives) {
    const InstanceMetadata metadata = metadata_with({lwjgl()});
    std::vector<fs::path> native_archives;
    std::vector<utils::CheckTask> tasks = plan(metadata, platform, native_archives);
    // One task is the plain jar and the other is the archive of the given platform; the other
    // platform's archive must not be planned.
    ASSERT_EQ(tasks.size(), 2u);
    ASSERT_EQ(native_archives.size(), 1u);

    QuietProgress progress;
    auto missing = utils::check_local_files(tasks, progress);
    ASSERT_TRUE(missing) << missing.error().message();
    EXPECT_EQ(missing->size(), 2u);
    // The missing list is given away here, while tasks stays intact for the second check below.
    auto fetched = utils::run_adaptive_download(std::move(*missing), progress, data_dir() / ".tmp");
    ASSERT_TRUE(fetched) << fetched.error().message();

    // The id must match the one set in metadata_with for the folder to belong to the same version.
    const fs::path natives = utils::join_relative_path(*utils::natives_dir("1.20.1"), data_dir());
    for (const fs::path& archive : native_archives) {
      auto extracted = utils::extract_zip_to_dir(archive, natives, /*skip_meta_inf=*/true);
      ASSERT_TRUE(extracted) << extracted.error().message();
    }
    // Compares the whole tree, so a leftover META-INF folder or a foreign native would fail as
    // surely as a missing file.
    EXPECT_EQ(test::folder_tree(natives), expected_natives);

    // Checking the same tasks again shows that the downloads landed at the planned paths with the
    // expected content.
    auto again = utils::check_local_files(tasks, progress);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(again->empty());
  }

  test::FakeHttpServer server_;
  Archive windows_;
  Archive linux_;
};

TEST_F(LibraryRoad, WindowsProfileUnpacksOnlyTheWindowsNatives) {
  travel(TargetPlatform::windows_x86_64(), Tree{{"lwjgl.dll", "windows library"},
                                                {"windows", "<dir>"},
                                                {"windows/x64", "<dir>"},
                                                {"windows/x64/org", "<dir>"},
                                                {"windows/x64/org/lwjgl", "<dir>"},
                                                {"windows/x64/org/lwjgl/lwjgl.dll.sha1", "ab"}});
  // The other platform's archive was not even requested, so the choice is made before the download
  // and not while unpacking.
  EXPECT_EQ(server_.request_count(linux_.url_path), 0u);
  // A native archive gets an extra folder named after its classifier, unlike the flat layout that
  // maven_path_from_name gives.
  EXPECT_TRUE(fs::exists(
      data_dir() /
      "libraries/org/lwjgl/lwjgl/3.3.1/natives-windows/lwjgl-3.3.1-natives-windows.jar"));
}

TEST_F(LibraryRoad, HostProfileUnpacksTheHostNatives) {
  const TargetPlatform& host = TargetPlatform::host();
  // Natives exist here for two platforms, and Windows has its own test, so any other host is
  // skipped.
  if (host.natives_key() != "linux") GTEST_SKIP() << "the archives here are for Linux and Windows";
  travel(host, Tree{{"liblwjgl.so", "linux library"}});
  EXPECT_EQ(server_.request_count(windows_.url_path), 0u);
}

TEST_F(LibraryRoad, AClassifierThatLeavesItsFolderIsRefusedBeforeAnythingIsWritten) {
  Library hostile = lwjgl();
  // The classifier is changed in both maps, so the lookup still succeeds and the refusal must come
  // from building the file path.
  hostile.natives = std::unordered_map<std::string, std::string>{{"windows", "../../x"}};
  hostile.downloads->classifiers =
      std::unordered_map<std::string, Download>{{"../../x", download_of(windows_)}};
  make_data_dir();
  const TargetPlatform& windows = TargetPlatform::windows_x86_64();

  const std::vector<Library> selected =
      collect_platform_libraries(metadata_with({hostile}), windows);
  // Selection goes by platform and does not judge the classifier, so the library still gets
  // through to planning.
  ASSERT_EQ(selected.size(), 1u);
  auto tasks = library_check_tasks(selected.front(), data_dir(), &windows);
  ASSERT_FALSE(tasks);
  EXPECT_TRUE(tasks.error().is<library_error::InvalidLibraryPath>()) << tasks.error().debug();
  EXPECT_TRUE(tasks.error().message().starts_with("library 'org.lwjgl:lwjgl:3.3.1': "));
  // Listing the whole temp root also catches a file written outside the data folder, which is
  // where "../../x" could lead.
  EXPECT_EQ(test::folder_tree(temp_root()), (Tree{{"data", "<dir>"},
                                                  {"made", "<dir>"},
                                                  {"made/linux.jar", linux_.bytes},
                                                  {"made/windows.jar", windows_.bytes}}));
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace tarvin::instance
