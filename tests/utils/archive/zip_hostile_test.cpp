/*
 * Feeds archives built to escape, confuse or crash the reader to extract_zip_to_dir and checks
 * containment: each call must return and leave nothing outside its target, whether it succeeds or
 * not. make_hostile_archives writes the archives and zips_in gathers them, along with those of a
 * folder named by an environment variable. Each archive gets a fresh sandbox and is extracted
 * twice into the same target, with META-INF kept and then skipped. After each run the sandbox's
 * tree and two absolute names under /tmp are inspected.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/archives.hpp"
#include "support/temp_dir.hpp"
#include "utils/archive/zip.hpp"
#include "utils/platform/file_io.hpp"

namespace tarvin::utils {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using Tree = std::map<std::string, std::string>;

// Absolute names the hostile archives aim at; none may exist after any extraction.
const std::string kProbe =
    fmt::format("/tmp/tarvin-zip-escape-{}", utils::platform::current_process_id());

Json entry(std::string name, std::string data = "x") {
  return Json{{"name", std::move(name)}, {"data", std::move(data)}};
}

// Archives written to break out of the target, to confuse the reader or to crash it.
void make_hostile_archives(const fs::path& dir) {
  // 300 characters exceed the 255 bytes that common file systems allow for one name. The 400
  // nested folders make a path of 800 characters whose parts are each short enough.
  const std::string long_name(300, 'n');
  std::string deep;
  for (int i = 0; i < 400; ++i) deep += "d/";
  test::make_archives(
      Json::array({
          {{"file", "traversal.zip"},
           {"entries",
            {entry("../escape"), entry("a/../../escape"), entry("..\\escape"),
             entry("a\\..\\..\\escape"), entry(kProbe), entry("\\" + kProbe), entry("C:\\escape"),
             entry("c:escape"), entry("//server/share/escape"), entry("\\\\?\\C:\\escape"),
             entry("ok/../../escape"), entry("ok.txt")}}},
          {{"file", "link-then-file.zip"},
           {"entries",
            {{{"name", "up"}, {"data", ".."}, {"mode", 0120777}},
             {{"name", "abs"}, {"data", "/tmp"}, {"mode", 0120777}},
             entry("up/escape"),
             entry("abs/tarvin-zip-escape")}}},
          {{"file", "nul-name.zip"},
           {"entries", {{{"raw_name_hex", "2e2e002f2e2e2f657363617065"}, {"data", "x"}}}}},
          {{"file", "legacy-names.zip"},
           {"entries",
            {{{"raw_name_hex", "2e2e2fff2f657363617065"}, {"data", "x"}},
             {{"raw_name_hex", "c0ae2fc0ae2f657363617065"}, {"data", "x"}}}}},
          {{"file", "file-over-dir.zip"},
           {"entries", {entry("a/"), entry("a"), entry("b"), entry("b/c")}}},
          {{"file", "duplicates.zip"}, {"entries", {entry("same", "1"), entry("same", "2")}}},
          {{"file", "crc.zip"}, {"entries", {entry("x.bin", "payload")}}, {"damage", "crc"}},
          {{"file", "deflate.zip"},
           {"entries", {entry("x.bin", std::string(100000, 'q'))}},
           {"damage", "deflate"}},
          {{"file", "truncated.zip"},
           {"entries",
            {entry("a.bin", std::string(50000, 'a')), entry("b.bin", std::string(50000, 'b'))}},
           {"damage", "truncate"}},
          {{"file", "bzip2.zip"},
           {"entries", {{{"name", "x"}, {"data", "x"}, {"method", "bzip2"}}}}},
          {{"file", "encrypted.zip"},
           {"entries", {{{"name", "x"}, {"data", "x"}, {"encrypted_flag", true}}}}},
          {{"file", "long-name.zip"},
           {"entries", {entry(long_name), entry("dir/" + long_name + "/x")}}},
          {{"file", "deep.zip"}, {"entries", {entry(deep + "x")}}},
      }),
      dir);
  // Bytes no producer writes.
  const std::string eocd_only("PK\x05\x06" + std::string(18, '\0'), 22);
  // Bytes 8 to 11 of an end record hold the two entry counts and bytes 12 to 15 the size of the
  // directory. This one claims 65535 entries and almost 4 GiB of records while holding none.
  std::string huge_count = eocd_only;
  huge_count[8] = huge_count[9] = huge_count[10] = huge_count[11] = '\xff';
  huge_count[12] = huge_count[13] = huge_count[14] = huge_count[15] = '\xff';
  test::write_file(dir / "eocd-only.zip", eocd_only);
  test::write_file(dir / "huge-count.zip", huge_count);
  test::write_file(dir / "zero-bytes.zip", "");
  test::write_file(dir / "local-header-only.zip",
                   std::string("PK\x03\x04", 4) + std::string(100, '\x01'));
}

std::vector<fs::path> zips_in(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code code;
  // With the error code given, a missing folder yields an empty list instead of an exception.
  for (const auto& item : fs::directory_iterator(dir, code)) {
    if (item.path().extension() == ".zip") found.push_back(item.path());
  }
  // Directory order is unspecified; sorting gives the same sequence on each run.
  std::sort(found.begin(), found.end());
  return found;
}

TEST(HostileInputsZip, EveryArchiveReturnsAndWritesOnlyBelowItsTarget) {
  test::TempDir temp;
  const fs::path own = temp.path() / "hostile";
  make_hostile_archives(own);
  std::vector<fs::path> archives = zips_in(own);
  // 13 described archives and 4 written byte by byte. Without this check a failed producer would
  // leave the loop with little or nothing to try. Raise the number when adding an archive.
  ASSERT_GE(archives.size(), 17u);
  if (const char* extra = std::getenv("TARVIN_EXTRA_FIXTURES");
      extra != nullptr && *extra != '\0') {
    for (fs::path& path : zips_in(fs::path(extra) / "archives"))
      archives.push_back(std::move(path));
  }

  for (const fs::path& archive : archives) {
    SCOPED_TRACE(archive.string());
    // sandbox/box/target: traversals of one or two levels land in box or sandbox.
    const fs::path sandbox = temp.path() / "sandbox";
    const fs::path target = sandbox / "box" / "target";
    // Leftovers of the previous archive would be blamed on this one.
    test::remove_tree(sandbox);
    fs::create_directories(target);
    // Shows whether a neighbour of the target was overwritten or removed.
    test::write_file(sandbox / "box" / "bait.txt", "bait");

    // The second round meets the files the first one left, so extracting over existing entries is
    // tried as well.
    for (bool skip_meta_inf : {false, true}) {
      // Runs on a thread of its own so that an endless extraction can be noticed.
      std::future<bool> done = std::async(std::launch::async, [&] {
        auto result = extract_zip_to_dir(archive, target, skip_meta_inf);
        return result.has_value();
      });
      if (done.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
        ADD_FAILURE() << "extraction did not return";
        // The destructor of a future from std::async waits for its thread, so returning from the
        // test would hang just like the extraction. Ending the process is the way out.
        std::abort();
      }
      (void)done.get();

      Tree around = test::folder_tree(sandbox);
      // The slash at the end keeps the entry for the target itself, which must still be there as a
      // folder.
      std::erase_if(around, [](const auto& item) { return item.first.starts_with("box/target/"); });
      EXPECT_EQ(around,
                (Tree{{"box", "<dir>"}, {"box/bait.txt", "bait"}, {"box/target", "<dir>"}}));
      for (const auto& [path, kind] : test::folder_tree(target)) EXPECT_NE(kind, "<link>") << path;
      // symlink_status does not follow links, so a dangling link left under this name is found
      // too.
      EXPECT_FALSE(fs::exists(fs::symlink_status(kProbe)));
      EXPECT_FALSE(fs::exists(fs::symlink_status("/tmp/tarvin-zip-escape")));
    }
  }
}

}  // namespace
}  // namespace tarvin::utils
