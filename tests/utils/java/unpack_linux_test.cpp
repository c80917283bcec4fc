// The permission bits a Java runtime's entries get when unpacked (Windows keeps no such bits).

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/java_archive_files.hpp"
#include "support/temp_dir.hpp"
#include "utils/java/probe.hpp"
#include "utils/java/unpack.hpp"

namespace tarvin::utils {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using EntryKind = ArchiveEntry::Kind;

// Uses lstat, so a link's own bits are read and not its target's. A missing path gives 0, which
// fails the checks below that expect set bits.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  // The mask drops the file type and keeps the set-id and sticky bits beside the nine permission
  // bits, so a test can look for 07000.
  return info.st_mode & 07777;
}

TEST(JavaUnpackModes, ExecutableBitsAreKeptSetIdBitsDroppedAndTheOwnerMayWrite) {
  for (const std::string format : {"tar.gz", "zip"}) {
    SCOPED_TRACE(format);
    test::TempDir temp;
    const fs::path path = temp.path() / ("runtime." + format);
    std::vector<ArchiveEntry> entries = test::fake_runtime_entries("jre", "17.0.9");
    // 06755 is 0755 with both set-id bits on; only the leading 06 has to vanish.
    entries.push_back({.name = "jre/bin/keytool", .data = "#!/bin/sh\n", .mode = 06755});
    entries.push_back({.name = "jre/bin/jspawnhelper", .data = "#!/bin/sh\n", .mode = 0777});
    // The folder comes without owner write (0500), and the next entry has to be created inside it,
    // so the archive's mode cannot simply be in force while files are written.
    entries.push_back({.name = "./jre/conf/", .kind = EntryKind::Dir, .mode = 0500});
    entries.push_back({.name = "jre/conf/security", .data = "policy"});
    test::make_archive(path, format, entries);

    auto unpacked = unpack_java_archive(path, format, temp.path() / "java");

    ASSERT_TRUE(unpacked) << unpacked.error().message();
    const fs::path jre = temp.path() / "java" / "jre";
    EXPECT_EQ(mode_of(jre / "bin/java") & 0111, 0111u);
    // Set-id bits are dropped; owners always keep write access so the runtime can be replaced.
    EXPECT_EQ(mode_of(jre / "bin/keytool") & 07000, 0u);
    EXPECT_EQ(mode_of(jre / "conf") & 0700, 0700u);
    // Both formats apply the umask, and nobody but the owner may write.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    // Under a umask of 022 or 002 the 0777 entry becomes 0755; under 077 it becomes 0700.
    EXPECT_EQ(mode_of(jre / "bin/jspawnhelper"), 0777u & ~(mask | 022u));
    EXPECT_EQ(validate_java_executable("17", jre / "bin/java"), true);
  }
}

TEST(JavaUnpackModes, ZipEntriesWithoutUnixAttributesGetPlainModes) {
  test::TempDir temp;
  const fs::path path = temp.path() / "windows.zip";
  // Neither entry carries Unix attributes, so no mode bits can be taken from the archive and the
  // extractor has to choose usable ones.
  test::make_archive(path, "zip",
                     {{.name = "jre/bin/", .kind = EntryKind::Dir, .unix_attributes = false},
                      {.name = "jre/bin/java.exe", .data = "MZ", .unix_attributes = false}});

  ASSERT_TRUE(unpack_java_archive(path, "zip", temp.path() / "java"));
  EXPECT_EQ(test::read_file(temp.path() / "java/jre/bin/java.exe"), "MZ");
  EXPECT_EQ(mode_of(temp.path() / "java/jre/bin/java.exe") & 0600, 0600u);
}

}  // namespace
}  // namespace tarvin::utils
