// A Forge create with the test installer, whose first attempt a folder in the way of a copy
// stops.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "backend/local/local_create.hpp"
#include "backend/local/local_create_fixture.hpp"
#include "generate/loader/forge.hpp"
#include "support/digest.hpp"
#include "support/fake_forge_installer.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
using generate::test_support::upstream_fixture;
using test_support::kHandle;
using test_support::LocalCreate;
using ::testing::StartsWith;

// Holds the game version 1.20.1 and the loader version 47.4.23. The jobs below and the version
// fixture use the same pair, so they have to change together.
constexpr std::string_view kInstallerPath =
    "/net/minecraftforge/forge/1.20.1-47.4.23/forge-1.20.1-47.4.23-installer.jar";

// Shows whether a file was touched even when its bytes are the same: writing in place moves the
// modification time, and replacing the file by a rename brings another inode. The times are
// compared by field because timespec has no equality operator.
struct FileStamp {
  ino_t inode;
  timespec mtime;
  friend bool operator==(const FileStamp& a, const FileStamp& b) {
    return a.inode == b.inode && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec;
  }
};

std::map<fs::path, FileStamp> stamps_below(const fs::path& root) {
  std::map<fs::path, FileStamp> stamps;
  // The recursive iterator would throw on a missing folder, so that case yields an empty map.
  if (!fs::exists(root)) return stamps;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Folders are left out because their times change whenever an entry is added, which a retry
    // may rightly do.
    if (!entry.is_regular_file()) continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0) stamps[entry.path()] = {st.st_ino, st.st_mtim};
  }
  return stamps;
}

class LocalForgeCreate : public LocalCreate {
 protected:
  // False when this machine cannot run the test installer or has no Java 17.
  bool serve_forge() {
    services.serve_manifest();
    services.server().serve(
        std::string(generate::kForgePromotionsPath),
        {.body = test::read_file(upstream_fixture("forge/promotions_slim.json")),
         .content_type = "application/json"});
    services.server().serve(std::string(generate::kForgeMavenMetadataPath),
                            {.body = test::read_file(upstream_fixture("forge/maven-metadata.json")),
                             .content_type = "application/json"});
    const std::string version_json =
        test::read_file(upstream_fixture("forge/version_manifests/1.20.1-47.4.23.json"));
    auto jar = test::fake_forge_installer("1.20.1-forge-47.4.23", version_json);
    // Checked before *jar is read below, since no installer may have been built.
    if (!jar || !java_17_available()) return false;
    const std::string bytes = test::read_file(*jar);
    services.server().serve(std::string(kInstallerPath), {.body = bytes});
    // Hashed from the very bytes that are served, so the installer matches its checksum.
    services.server().serve(std::string(kInstallerPath) + ".sha1", {.body = test::sha1_hex(bytes)});
    return true;
  }
};

TEST_F(LocalForgeCreate, ABlockedCopyFailsAndARetryKeepsWhatAlreadyMatched) {
  if (!serve_forge()) GTEST_SKIP() << "no JDK 17 to run the test installer";
  const std::vector<std::string> jars = test::fake_forge_installer_libraries();
  ASSERT_GE(jars.size(), 2u);
  // A folder with a file in it stands where the first library must go, and a file copy cannot
  // replace it.
  const fs::path blocked = data_dir / "libraries" / jars.front();
  test::write_file(blocked / "in-the-way.txt", "a folder where a jar must go");
  const fs::path meta_json = data_dir / "instances" / "forged" / "meta.json";

  auto failed = run_local_create(job("forged", "1.20.1", bridge::LoaderKind::Forge, "47.4.23"));

  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error(), StartsWith("file I/O failed while copying file: "));
  EXPECT_TRUE(java_messages().empty());
  EXPECT_FALSE(fs::exists(meta_json));
  EXPECT_TRUE(install_runs.empty());
  // Starts as false, so the check below also fails when no copy stage was opened at all.
  bool copy_stage_finished = false;
  for (const TaskEntry& entry : stages()) {
    if (entry.kind == TaskKind::CopyingFiles) copy_stage_finished = entry.done;
  }
  EXPECT_TRUE(copy_stage_finished);

  // Cleared before the stamps are taken, so the file in the way is not among those that must
  // survive the retry.
  fs::remove_all(blocked);
  // Everything the first attempt put into the shared folders and matched then.
  std::map<fs::path, FileStamp> before = stamps_below(data_dir / "libraries");
  // With an empty map the loop below would pass without having compared a single file.
  ASSERT_FALSE(before.empty());

  // Uses the same folder name again, so the retry has to cope with what the first attempt left
  // there.
  auto retried = run_local_create(job("forged", "1.20.1", bridge::LoaderKind::Forge, "47.4.23"));

  ASSERT_TRUE(retried.has_value()) << retried.error();
  std::map<fs::path, FileStamp> after = stamps_below(data_dir / "libraries");
  // Walks only the earlier files: the retry may add new ones, such as the library that was
  // blocked.
  for (const auto& [path, stamp] : before) {
    ASSERT_TRUE(after.contains(path)) << path;
    EXPECT_TRUE(after.at(path) == stamp) << path << " was rewritten";
  }
  for (const std::string& jar : jars)
    EXPECT_TRUE(fs::is_regular_file(data_dir / "libraries" / jar));
  // install_runs is not cleared between the attempts, so a size of one also confirms that the
  // first attempt added nothing.
  ASSERT_EQ(install_runs.size(), 1u);
  EXPECT_TRUE(install_runs[0].meta_json_present);
  const auto java = java_messages();
  ASSERT_EQ(java.size(), 1u);
  EXPECT_EQ(java[0].java_path, retried->java.path.string());
  EXPECT_EQ(retried->descriptor.handle.value, kHandle);
  EXPECT_EQ(retried->descriptor.folder_name, "forged");
  EXPECT_EQ(retried->descriptor.source, std::nullopt);
  EXPECT_EQ(retried->descriptor.last_synced_sha1, std::nullopt);
  EXPECT_EQ(retried->descriptor.state, instance::LocalInstanceState::Installed);
}

}  // namespace
}  // namespace tarvin::backend
