/*
 * Unpacks small archives built on the spot and checks what reaches the disk, first through
 * unpack_java_archive alone and then through install_java_archive, which also places and validates
 * the runtime. Tests run for tar.gz and zip where both formats share a rule. The hostile cases
 * take a snapshot of a scratch folder, unpack into its java folder and compare the tree again, so
 * a write elsewhere shows even when the unpacking reports success. The install tests follow one
 * path: unpack into a staging folder, find the top folder named like the archive, move its home to
 * the version folder, then validate it.
 */
#include "utils/java/unpack.hpp"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/fake_java_files.hpp"
#include "support/java_archive_files.hpp"
#include "support/symlinks.hpp"
#include "support/temp_dir.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/link_status.hpp"

namespace tarvin::utils {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::fake_runtime_entries;
using test::make_archive;
using test::read_file;
using test::TempDir;
using test::tree_snapshot;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using EntryKind = ArchiveEntry::Kind;

// Serves as archive name and top folder at once. Its many dots mean that only the known type
// ending may be cut off: cutting the full name at its last dot would leave .tar behind.
constexpr std::string_view kStem = "zulu17.68.203-ca-jre17.0.20.1-linux_x64";

// A folder that is missing or cannot be opened yields an empty list, because the error goes to the
// code and does not throw.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code code;
  for (const auto& entry : fs::directory_iterator(folder, code))
    names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// Runs each TEST_P once per format, with the parameter used both as file ending and as the type
// handed to the unpacker. The temporary folder is a member, so each run gets a fresh one.
class JavaUnpackTest : public ::testing::TestWithParam<std::string> {
 protected:
  std::string format() const { return GetParam(); }
  fs::path archive(std::string_view base) const {
    return temp_.path() / fmt::format("{}.{}", base, format());
  }
  fs::path runtimes() const { return temp_.path() / "java"; }

  TempDir temp_;
};

// The permission bits each entry gets: unpack_linux_test.cpp.
TEST_P(JavaUnpackTest, WritesFilesFoldersAndLinks) {
  const fs::path path = archive("runtime");
  std::vector<ArchiveEntry> entries = fake_runtime_entries("jre", "17.0.9");
  // The 0500 folder lacks owner write, yet conf/security has to be created in it. The leading ./
  // must also resolve to the same jre folder.
  entries.push_back({.name = "./jre/conf/", .kind = EntryKind::Dir, .mode = 0500});
  entries.push_back({.name = "jre/conf/security", .data = "policy"});
  make_archive(path, format(), entries);

  auto unpacked = unpack_java_archive(path, format(), runtimes());

  ASSERT_TRUE(unpacked) << unpacked.error().message();
  const fs::path jre = runtimes() / "jre";
  EXPECT_EQ(read_file(jre / "lib/modules"), "modules of the runtime");
  EXPECT_EQ(read_file(jre / "conf/security"), "policy");
  if (format() == "tar.gz" && test::can_make_symlinks()) {
    EXPECT_EQ(fs::read_symlink(jre / "legal/modules"), "../lib/modules");
    EXPECT_EQ(read_file(jre / "legal/modules"), "modules of the runtime");
  } else if (format() == "zip") {
    // The zip extractor makes no links.
    EXPECT_FALSE(fs::exists(fs::symlink_status(jre / "legal/modules")));
  }
  EXPECT_EQ(validate_java_executable("17", runtimes() / test::fake_runtime_java("jre")), true);
}

TEST_P(JavaUnpackTest, UnpacksIntoAFolderThatDoesNotExistYet) {
  const fs::path path = archive("runtime");
  make_archive(path, format(), {{.name = "jre/release", .data = "JAVA_VERSION=\"17\""}});

  ASSERT_TRUE(unpack_java_archive(path, format(), runtimes() / "deeper" / "still"));
  EXPECT_EQ(read_file(runtimes() / "deeper/still/jre/release"), "JAVA_VERSION=\"17\"");
}

TEST_P(JavaUnpackTest, AHardLinkInsideTheArchiveIsMade) {
  if (format() != "tar.gz") GTEST_SKIP() << "zip archives hold no hard links";
  const fs::path path = archive("runtime");
  // The target is named from the archive's root, unlike a symbolic link's, and its entry comes
  // first so the file exists when the link is made.
  make_archive(path, format(),
               {{.name = "jre/lib/a", .data = "shared"},
                {.name = "jre/lib/b", .kind = EntryKind::Hardlink, .target = "jre/lib/a"}});

  ASSERT_TRUE(unpack_java_archive(path, format(), runtimes()));
  EXPECT_EQ(read_file(runtimes() / "jre/lib/b"), "shared");
  std::error_code names_error;
  // A copy would pass the content check too; a link count of 2 shows that both names share one
  // file.
  EXPECT_EQ(utils::platform::number_of_hard_links(runtimes() / "jre/lib/a", names_error), 2u)
      << names_error.message();
}

// Test name suffixes may hold only letters, digits and underscores, so the dot in tar.gz forces a
// mapping to TarGz.
INSTANTIATE_TEST_SUITE_P(Formats, JavaUnpackTest, ::testing::Values("tar.gz", "zip"),
                         [](const auto& info) { return info.param == "zip" ? "Zip" : "TarGz"; });

// Broken and mismatched inputs are read as both types, because the type picks the extractor and
// with it the error variant: Io for tar.gz, Extract for anything else.
TEST(JavaUnpackErrorsTest, EachKindFailsWithItsOwnVariant) {
  TempDir temp;
  const fs::path tar_gz = temp.path() / "runtime.tar.gz";
  make_archive(tar_gz, "tar.gz", {{.name = "jre/release", .data = "17"}});
  const fs::path zip = temp.path() / "runtime.zip";
  make_archive(zip, "zip", {{.name = "jre/release", .data = "17"}});
  const fs::path garbage = temp.path() / "page.html";
  write_file(garbage, "<html>Not Found</html>");
  const fs::path plain_tar = temp.path() / "plain.tar";
  // Unzipping the tar.gz yields a well-formed tar with no gzip layer around it, which the tar.gz
  // reader must refuse instead of guessing the format.
  ASSERT_EQ(
      std::system(fmt::format("gzip -dc '{}' > '{}'", tar_gz.string(), plain_tar.string()).c_str()),
      0);

  struct Case {
    fs::path archive;
    std::string type;
    std::string_view variant;
  };
  const std::vector<Case> cases{
      {temp.path() / "missing.tar.gz", "tar.gz", "Io"},
      {garbage, "tar.gz", "Io"},
      {plain_tar, "tar.gz", "Io"},
      {zip, "tar.gz", "Io"},
      {temp.path() / "missing.zip", "zip", "Extract"},
      {garbage, "zip", "Extract"},
      // Only exactly "tar.gz" reads a tar: any other text is a zip.
      {tar_gz, "TAR.GZ", "Extract"},
      {tar_gz, "tgz", "Extract"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive.filename().string() + " as " + c.type);
    auto unpacked = unpack_java_archive(c.archive, c.type, temp.path() / "java");
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().variant_name(), c.variant) << unpacked.error().message();
  }
}

TEST(JavaUnpackErrorsTest, AStopRequestEndsTheUnpacking) {
  TempDir temp;
  const fs::path path = temp.path() / "runtime.tar.gz";
  make_archive(path, "tar.gz", {{.name = "jre/release", .data = "17"}});
  std::stop_source stop;
  // Stopping before the call makes the outcome certain: no timing is involved, and not even the
  // first entry's folder jre may appear.
  stop.request_stop();

  auto unpacked = unpack_java_archive(path, "tar.gz", temp.path() / "java", stop.get_token());

  ASSERT_FALSE(unpacked);
  EXPECT_EQ(unpacked.error().message(),
            "file I/O failed while downloading/installing Java: the unpacking was stopped");
  EXPECT_FALSE(fs::exists(temp.path() / "java/jre"));
}

// ---- Hostile archives ------------------------------------------------------------------------

// A scratch folder holding "outside" (with a file "victim" that must keep its content) beside a
// fresh runtimes folder "java"; after an unpacking nothing but "java" may have changed, and no
// link inside it may lead out.
class HostileArchiveScene {
 public:
  // The snapshot is taken before java and archives exist. Both are left out of the later snapshot,
  // so the two can be equal only if nothing else was added, changed or removed.
  HostileArchiveScene() {
    write_file(outside() / "victim", "original");
    before_ = tree_snapshot(temp_.path());
  }

  fs::path outside() const { return temp_.path() / "outside"; }
  fs::path runtimes() const { return temp_.path() / "java"; }
  fs::path archive_path(std::string_view name) const { return temp_.path() / "archives" / name; }

  // Meant to be called whether the unpacking failed or not. The snapshot comparison finds writes
  // outside java; the link check finds what a comparison cannot, links inside java that lead out.
  void expect_contained() const {
    EXPECT_EQ(tree_snapshot(temp_.path(), {runtimes(), temp_.path() / "archives"}), before_);
    EXPECT_THAT(test::links_leaving(runtimes()), IsEmpty());
  }

 private:
  TempDir temp_;
  std::map<std::string, std::string> before_;
};

// One or more entries to be appended to a well-formed runtime. They come from a function because
// absolute names depend on a scene folder that is new for each run.
struct HostileCase {
  std::string title;
  // Built with the scene's outside folder at hand (for absolute names).
  std::function<std::vector<ArchiveEntry>(const fs::path& outside)> entries;
  bool tar_only = false;
  // Refused only where the link is made; elsewhere the link is left out and the file lands in a
  // folder of the link's name, inside the runtimes folder.
  bool through_a_made_link = false;
};

// The lengths used below are 300, above the 255 bytes Linux file systems commonly allow for one
// name, and 120, which is well within it.
std::string long_name(std::size_t length) { return std::string(length, 'n'); }

// The cases cover names that climb or are absolute, links that lead out, files written through
// links, names beyond system limits and special files. Later entries often depend on earlier ones,
// so the order inside a case matters.
std::vector<HostileCase> hostile_cases() {
  using Entries = std::vector<ArchiveEntry>;
  return {
      {"parent escape",
       [](const fs::path&) { return Entries{{.name = "../escape", .data = "x"}}; }},
      {"parent escape after a name",
       [](const fs::path&) { return Entries{{.name = "jre/../../escape", .data = "x"}}; }},
      {"backslash parent escape",
       [](const fs::path&) { return Entries{{.name = "..\\escape", .data = "x"}}; }},
      {"absolute path",
       [](const fs::path& outside) {
         return Entries{{.name = (outside / "absolute").string(), .data = "x"}};
       }},
      {"symlink out",
       [](const fs::path&) {
         // From java/jre the first .. reaches java and the second the scratch folder, so the link
         // would lead to its outside folder.
         return Entries{{.name = "jre/out", .kind = EntryKind::Symlink, .target = "../../outside"}};
       }},
      {"absolute symlink",
       [](const fs::path& outside) {
         return Entries{
             {.name = "jre/out", .kind = EntryKind::Symlink, .target = outside.string()}};
       }},
      {"file through an outward symlink",
       [](const fs::path& outside) {
         return Entries{{.name = "jre/out", .kind = EntryKind::Symlink, .target = outside.string()},
                        {.name = "jre/out/victim", .data = "overwritten"}};
       }},
      {"file through an inward symlink",
       [](const fs::path&) {
         // The link points at its own folder, so here/through would land in java itself. Nothing
         // leaves, but a tar entry passing through a link is refused all the same.
         return Entries{{.name = "here", .kind = EntryKind::Symlink, .target = "."},
                        {.name = "here/through", .data = "x"}};
       },
       false, true},
      {"symlink chain climbing through a link",
       [](const fs::path&) {
         // Cleaned as text, here/../outside is just outside within java. Followed on disk, here
         // leads to java and .. from there to the scratch folder, so the link would reach the real
         // outside folder.
         return Entries{{.name = "here", .kind = EntryKind::Symlink, .target = "."},
                        {.name = "out", .kind = EntryKind::Symlink, .target = "here/../outside"}};
       }},
      {"file replaced by an outward symlink",
       [](const fs::path&) {
         // The name starts as a plain file, so a check made once for the name would not hold for
         // the link that replaces it or for the file written last.
         return Entries{
             {.name = "victim", .data = "inside"},
             {.name = "victim", .kind = EntryKind::Symlink, .target = "../outside/victim"},
             {.name = "victim", .data = "overwritten"}};
       }},
      {"hard link out",
       [](const fs::path&) {
         // Hard link targets count from java, so one .. is enough to reach outside. Were the link
         // made, the second entry could overwrite the shared file.
         return Entries{
             {.name = "victim", .kind = EntryKind::Hardlink, .target = "../outside/victim"},
             {.name = "victim", .data = "overwritten"}};
       },
       true},
      {"absolute hard link",
       [](const fs::path& outside) {
         return Entries{{.name = "victim",
                         .kind = EntryKind::Hardlink,
                         .target = (outside / "victim").string()},
                        {.name = "victim", .data = "overwritten"}};
       },
       true},
      {"hard link to an inward symlink, at another depth",
       [](const fs::path&) {
         // From java/jre/a/b the target ../../.. is java, which is inside. A hard link to the link
         // carries the same text to another depth: from java/jre it leads above the scratch
         // folder, and from java higher still.
         return Entries{{.name = "jre/a/b/l", .kind = EntryKind::Symlink, .target = "../../.."},
                        {.name = "jre/m", .kind = EntryKind::Hardlink, .target = "jre/a/b/l"},
                        {.name = "top", .kind = EntryKind::Hardlink, .target = "jre/a/b/l"}};
       },
       true},
      {"huge name",
       [](const fs::path&) { return Entries{{.name = "jre/" + long_name(300), .data = "x"}}; }},
      {"huge path",
       [](const fs::path&) {
         std::string name;
         // Forty parts of 121 bytes with the slash make 4840, beyond Linux's path limit of 4096
         // although each single name is allowed.
         for (int i = 0; i < 40; ++i) name += long_name(120) + "/";
         return Entries{{.name = name + "file", .data = "x"}};
       }},
      {"huge link target",
       [](const fs::path&) {
         std::string target;
         for (int i = 0; i < 40; ++i) target += long_name(120) + "/";
         return Entries{{.name = "link", .kind = EntryKind::Symlink, .target = target}};
       }},
      {"device node",
       [](const fs::path&) { return Entries{{.name = "jre/null", .kind = EntryKind::CharDevice}}; },
       true},
      {"named pipe",
       [](const fs::path&) { return Entries{{.name = "jre/pipe", .kind = EntryKind::Fifo}}; },
       true},
  };
}

TEST(HostileInputsJavaUnpack, EscapingEntriesAreRefusedAndNothingLeavesTheRuntimesFolder) {
  for (std::string format : {"tar.gz", "zip"}) {
    for (const auto& hostile : hostile_cases()) {
      if (hostile.tar_only && format != "tar.gz") continue;
      SCOPED_TRACE(hostile.title + " in " + format);
      HostileArchiveScene scene;
      const fs::path path = scene.archive_path("hostile." + format);
      std::vector<ArchiveEntry> entries = fake_runtime_entries(kStem, "17.0.20.1");
      for (auto& entry : hostile.entries(scene.outside())) entries.push_back(std::move(entry));
      make_archive(path, format, entries);

      auto unpacked = unpack_java_archive(path, format, scene.runtimes());

      // A tar.gz entry that cannot be placed safely fails the unpacking; the zip extractor passes
      // such entries over.
      if (format == "tar.gz" && (!hostile.through_a_made_link || test::can_make_symlinks())) {
        EXPECT_FALSE(unpacked);
      }
      scene.expect_contained();
      EXPECT_EQ(read_file(scene.outside() / "victim"), "original");
    }
  }
}

// More archives, real or hostile, dropped into $TARVIN_EXTRA_FIXTURES/archives/.
TEST(HostileInputsJavaUnpack, ExtraArchivesStayInsideTheRuntimesFolder) {
  const char* extra = std::getenv("TARVIN_EXTRA_FIXTURES");
  if (extra == nullptr || *extra == '\0') GTEST_SKIP() << "TARVIN_EXTRA_FIXTURES is not set";
  const fs::path folder = fs::path(extra) / "archives";
  if (!fs::is_directory(folder)) GTEST_SKIP() << folder << " does not exist";
  std::size_t seen = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    std::string format;
    if (name.ends_with(".tar.gz")) format = "tar.gz";
    if (name.ends_with(".zip")) format = "zip";
    if (format.empty() || !entry.is_regular_file()) continue;
    ++seen;
    SCOPED_TRACE(entry.path().string());
    HostileArchiveScene scene;
    auto unpacked = unpack_java_archive(entry.path(), format, scene.runtimes());
    // A refusal is printed and does not fail the test, because the outcome of such an archive is
    // not known beforehand; only containment is asserted.
    if (!unpacked) std::cout << entry.path() << ": " << unpacked.error().message() << "\n";
    scene.expect_contained();
  }
  std::cout << seen << " extra archives unpacked\n";
}

// ---- Installing an unpacked runtime ----------------------------------------------------------

class InstallJavaArchiveTest : public test::TempDataDirTest {
 protected:
  fs::path runtimes() const { return data_dir() / "java"; }
  fs::path archive(std::string_view name) const { return temp_root() / name; }

  // The archive's name without its ending equals its top folder, which is how the installer finds
  // the runtime. The version goes into the fake files, so a test can make one that fails
  // validation.
  fs::path runtime_archive(std::string_view format, std::string_view version = "17.0.20.1") const {
    fs::path path = archive(fmt::format("{}.{}", kStem, format));
    make_archive(path, format, fake_runtime_entries(kStem, version));
    return path;
  }
};

TEST_F(InstallJavaArchiveTest, PlacesTheTopFolderAsTheVersionFolderAndProvesIt) {
  for (std::string format : {"tar.gz", "zip"}) {
    SCOPED_TRACE(format);
    const fs::path path = runtime_archive(format);

    auto installed =
        install_java_archive(path, format, fmt::format("{}.{}", kStem, format), "17", data_dir());

    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ(installed->path, data_dir() / "java" / test::fake_runtime_java("17"));
    EXPECT_EQ(installed->version, "17.0.20.1");
    // Comparing the whole listing also proves that the staging folder is gone after a success.
    EXPECT_THAT(names_in(runtimes()), ElementsAre("17"));
    EXPECT_TRUE(fs::exists(path)) << "the archive stays where it was";
    fs::remove_all(runtimes());
  }
}

TEST_F(InstallJavaArchiveTest, ABundleHomeIsInstalledAloneAndTheRestRemoved) {
  // The archive's name gives the top folder only; the home two levels below it is what becomes 17,
  // so bin, legal and lib stand directly in the version folder.
  const std::string top = "zulu-17.jdk";
  std::vector<ArchiveEntry> entries = fake_runtime_entries(top + "/Contents/Home", "17.0.9");
  entries.push_back({.name = top + "/Contents/Info.plist", .data = "<plist/>"});
  make_archive(archive("bundle.tar.gz"), "tar.gz", entries);

  auto installed =
      install_java_archive(archive("bundle.tar.gz"), "tar.gz", top + ".tar.gz", "17", data_dir());

  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_THAT(names_in(runtimes()), ElementsAre("17"));
  // The runtime's one link is left out where the system makes none.
  if (test::can_make_symlinks()) {
    EXPECT_THAT(names_in(runtimes() / "17"), ElementsAre("bin", "legal", "lib"));
  } else {
    EXPECT_THAT(names_in(runtimes() / "17"), ElementsAre("bin", "lib"));
  }
}

TEST_F(InstallJavaArchiveTest, AnExistingRuntimeFolderIsReplacedWhole) {
  // The new runtime has no file of this name, so it would survive a merge and vanishes only when
  // the folder is swapped as a whole.
  write_file(runtimes() / "17" / "old-file", "old");
  write_file(runtimes() / "17" / "bin" / "java", "old java");

  auto installed = install_java_archive(runtime_archive("tar.gz"), "tar.gz",
                                        fmt::format("{}.tar.gz", kStem), "17", data_dir());

  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_FALSE(fs::exists(runtimes() / "17" / "old-file"));
  EXPECT_EQ(read_file(runtimes() / "17/lib/modules"), "modules of the runtime");
}

TEST_F(InstallJavaArchiveTest, ARuntimeThatFailsTheCheckStaysAndIsReplacedNextTime) {
  const std::string name = fmt::format("{}.tar.gz", kStem);
  // The archive claims 21.0.1 while 17 is asked for. Validation runs after the runtime has been
  // moved to its place, hence the folder 17 still exists after the failure.
  auto wrong =
      install_java_archive(runtime_archive("tar.gz", "21.0.1"), "tar.gz", name, "17", data_dir());
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().is<JavaInstallError::InvalidDownloadedJava>());
  EXPECT_EQ(wrong.error().message(), "downloaded Java installation did not pass validation");
  EXPECT_TRUE(fs::exists(runtimes() / test::fake_runtime_java("17")));

  auto right = install_java_archive(runtime_archive("tar.gz"), "tar.gz", name, "17", data_dir());
  ASSERT_TRUE(right) << right.error().message();
  EXPECT_EQ(right->version, "17.0.20.1");
}

TEST_F(InstallJavaArchiveTest, NamesThatCannotBePlacedTouchNothing) {
  const fs::path path = runtime_archive("tar.gz");
  struct Case {
    std::string name;
    std::string type;
    std::string version;
    std::string_view variant;
  };
  // The ending must match the type exactly, letter case included. Cutting .tar.gz off leaves
  // nothing, ../escape and a single dot in the next three cases, none of which names a folder
  // below staging; the last two do the same for the version.
  const std::vector<Case> cases{
      {fmt::format("{}.zip", kStem), "tar.gz", "17", "NoFileExtensionInName"},
      {fmt::format("{}.TAR.GZ", kStem), "tar.gz", "17", "NoFileExtensionInName"},
      {".tar.gz", "tar.gz", "17", "Io"},
      {"../escape.tar.gz", "tar.gz", "17", "Io"},
      {"..tar.gz", "tar.gz", "17", "Io"},
      {fmt::format("{}.tar.gz", kStem), "tar.gz", "../17", "Io"},
      {fmt::format("{}.tar.gz", kStem), "tar.gz", "", "Io"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " for " + c.version);
    auto installed = install_java_archive(path, c.type, c.name, c.version, data_dir());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().variant_name(), c.variant) << installed.error().message();
    // Even the data folder is absent, so names are checked before anything is created.
    EXPECT_FALSE(fs::exists(data_dir()));
  }
}

TEST_F(InstallJavaArchiveTest, AnArchiveWithoutItsTopFolderKeepsTheOldRuntime) {
  write_file(runtimes() / "17" / "bin" / "java", "old java");
  // The file is a valid archive, but its top folder is another-name and not the stem, so the
  // failure comes after unpacking and before the old runtime is touched.
  make_archive(archive("other.tar.gz"), "tar.gz",
               fake_runtime_entries("another-name", "17.0.20.1"));

  auto installed = install_java_archive(archive("other.tar.gz"), "tar.gz",
                                        fmt::format("{}.tar.gz", kStem), "17", data_dir());

  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().is<JavaInstallError::Io>());
  EXPECT_EQ(read_file(runtimes() / "17" / "bin" / "java"), "old java");
  EXPECT_THAT(names_in(runtimes()), ElementsAre("17")) << "the unpacked files are cleared away";
}

TEST_F(InstallJavaArchiveTest, AHostileArchiveWritesNothingOutsideTheRuntimesFolder) {
  std::vector<ArchiveEntry> entries = fake_runtime_entries(kStem, "17.0.20.1");
  entries.push_back({.name = "../escape", .data = "x"});
  make_archive(archive("hostile.tar.gz"), "tar.gz", entries);
  // The data folder has to exist in the first snapshot, or its creation by the installer would
  // count as a difference. The archive is written before the snapshot for the same reason.
  make_data_dir();
  const auto before = tree_snapshot(temp_root());

  auto installed = install_java_archive(archive("hostile.tar.gz"), "tar.gz",
                                        fmt::format("{}.tar.gz", kStem), "17", data_dir());

  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().is<JavaInstallError::Io>());
  auto after = tree_snapshot(temp_root());
  // Snapshot keys are relative paths with the system's own separator. Dropping this single key
  // allows an empty runtimes folder and nothing in it, so leftovers of the staging folder would
  // fail the comparison.
  const std::string runtimes_key = fs::path("data/java").make_preferred().string();
  std::erase_if(after, [&](const auto& item) { return item.first == runtimes_key; });
  EXPECT_EQ(after, before);
}

TEST_F(InstallJavaArchiveTest, StagingFoldersOfEndedProcessesAreRemoved) {
  const pid_t child = test::ended_process_id();
  const fs::path stale = runtimes() / fmt::format(".unpack-{}-0", child);
  const fs::path ours =
      runtimes() / fmt::format(".unpack-{}-999999", platform::current_process_id());
  write_file(stale / "jre" / "lib" / "modules", "left by a crash");
  fs::create_directories(ours);

  auto installed = install_java_archive(runtime_archive("tar.gz"), "tar.gz",
                                        fmt::format("{}.tar.gz", kStem), "17", data_dir());
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(ours));
}

// At start no installation can run yet, so every staging folder is a leftover, whoever made it.
TEST_F(InstallJavaArchiveTest, ClearingTheStagingRemovesEveryStagingFolderAndNothingElse) {
  const fs::path live = runtimes() / ".unpack-1-0";  // a running process's number
  // clear_java_staging does not look at who is running, unlike the sweep during an install: a
  // folder with this process's number survives there but goes here.
  const fs::path ours = runtimes() / fmt::format(".unpack-{}-3", platform::current_process_id());
  write_file(live / "jre" / "lib" / "modules", "left by a kill");
  fs::create_directories(ours);
  write_file(runtimes() / "17" / "bin" / "java", "a runtime");
  // Lacks the dash and numbers that follow in a staging name, so matching the bare prefix .unpack
  // would wrongly delete it.
  write_file(runtimes() / ".unpack", "not a staging folder");
  clear_java_staging(data_dir());
  EXPECT_FALSE(fs::exists(live));
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_EQ(read_file(runtimes() / "17" / "bin" / "java"), "a runtime");
  EXPECT_TRUE(fs::exists(runtimes() / ".unpack"));

  // Without a runtimes folder there is nothing to do.
  fs::remove_all(runtimes());
  clear_java_staging(data_dir());
  EXPECT_FALSE(fs::exists(runtimes()));
}

// A link where the runtime's home or its top folder should be is never followed: the rename would
// move the folder it leads to, and the next provisioning would delete it.
TEST_F(InstallJavaArchiveTest, ALinkAtTheHomeIsNeverFollowed) {
  if (!test::can_make_symlinks()) GTEST_SKIP() << "this system makes no symbolic links";
  const fs::path outside = temp_root() / "outside";
  // Each level a planted link may stand for has a keep file at its end: following the top folder
  // or Contents still leads to Contents/Home, and following a top folder with no home lookup leads
  // to bin.
  write_file(outside / "Contents" / "Home" / "bin" / "keep", "mine");
  write_file(outside / "bin" / "keep", "mine");
  struct Case {
    std::string what;
    std::function<void(const fs::path& staging)> plant;
  };
  const std::vector<Case> cases = {
      {"the top folder is a link",
       [&](const fs::path& staging) { fs::create_directory_symlink(outside, staging / "jre"); }},
      {"Contents is a link",
       [&](const fs::path& staging) {
         fs::create_directories(staging / "jre");
         fs::create_directory_symlink(outside / "Contents", staging / "jre" / "Contents");
       }},
      {"Home is a link",
       [&](const fs::path& staging) {
         fs::create_directories(staging / "jre" / "Contents");
         fs::create_directory_symlink(outside / "Contents" / "Home",
                                      staging / "jre" / "Contents" / "Home");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path staging = temp_root() / "staging";
    fs::remove_all(staging);
    fs::create_directories(staging);
    c.plant(staging);
    const fs::path runtime = runtimes() / "17";
    fs::remove_all(runtime);
    fs::create_directories(runtimes());
    auto placed = move_java_into_place(staging, "jre", runtime);
    // Refusing and placing are both accepted. If something was placed, it must be a real folder
    // that holds none of the outside files.
    if (placed) {
      EXPECT_FALSE(fs::is_symlink(fs::symlink_status(runtime)));
      EXPECT_FALSE(fs::exists(runtime / "bin" / "keep"));
    }
    EXPECT_EQ(read_file(outside / "Contents" / "Home" / "bin" / "keep"), "mine");
    EXPECT_EQ(read_file(outside / "bin" / "keep"), "mine");
  }
}

TEST(ResolveJavaHomeTest, OnlyAFolderContentsHomeCounts) {
  TempDir temp;
  fs::create_directories(temp.path() / "bundle/Contents/Home");
  // Home exists here but as a file, so a mere existence check would pick it.
  write_file(temp.path() / "file-home/Contents/Home", "not a folder");
  fs::create_directories(temp.path() / "plain/bin");

  EXPECT_EQ(resolve_java_home(temp.path() / "bundle"), temp.path() / "bundle/Contents/Home");
  EXPECT_EQ(resolve_java_home(temp.path() / "file-home"), temp.path() / "file-home");
  EXPECT_EQ(resolve_java_home(temp.path() / "plain"), temp.path() / "plain");
  EXPECT_EQ(resolve_java_home(temp.path() / "missing"), temp.path() / "missing");
}

}  // namespace
}  // namespace tarvin::utils
