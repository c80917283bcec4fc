/*
 * Pins down extract_zip_to_dir: how entry names become paths, which entries are passed over, which
 * failures end the extraction and what is on disk afterwards. sanitize_entry_path is tested by
 * itself first; the other tests use a fixture that builds archives, extracts them into a sandbox
 * and compares the resulting trees. The fixture's extract wipes the sandbox on each call, so a
 * test that prepares its target calls extract_zip_to_dir directly. Refused names are skipped
 * without an error, while unreadable archives, damaged data and file system conflicts end the run
 * with an error of type Zip or Io.
 */
#include "utils/archive/zip.hpp"

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/archives.hpp"
#include "support/symlinks.hpp"
#include "support/temp_dir.hpp"
#include "utils/platform/target_platform.hpp"

namespace tarvin::utils {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using Tree = std::map<std::string, std::string>;
using test::folder_tree;
using test::make_archives;

// Both kinds of slash separate components; empty ones and "." drop out, and the rest is joined
// with "/". A ".." refuses the whole name even where it would stay inside, as in "a/../b", and so
// does a name of which nothing is left, such as ".//./".
TEST(SanitizeEntryPath, KeepsPlainComponentsAndRefusesEverythingElse) {
  struct Case {
    std::string name;
    // None when the name must be refused.
    std::optional<std::string> expected;
  };
  // Only a component of exactly two dots counts as a step up, so "..." is an ordinary name.
  // "a/C:x" passes here but is refused by the extraction, as a row of
  // EntryNamesBecomeTheExpectedTree shows.
  const std::vector<Case> cases = {
      {"../evil", std::nullopt},
      {"a/../b", std::nullopt},
      {"a/b/..", std::nullopt},
      {"a\\..\\b", std::nullopt},
      {"/abs", std::nullopt},
      {"\\abs", std::nullopt},
      {"C:x", std::nullopt},
      {"C:\\x", std::nullopt},
      {"z:/x", std::nullopt},
      {"\\\\?\\C:\\x", std::nullopt},
      {"//server/share/x", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"./", std::nullopt},
      {".//./", std::nullopt},
      {"./a/b", "a/b"},
      {"a//b", "a/b"},
      {"a\\b", "a/b"},
      {"a/./b/.", "a/b"},
      {"dir/", "dir"},
      {"dir\\", "dir"},
      {"1:x", "1:x"},  // not a drive: the first character is no letter
      {"a/C:x", "a/C:x"},
      {"...", "..."},
      {"a b/ü.txt", "a b/ü.txt"},
  };
  for (const Case& c : cases) {
    std::optional<RelativePath> got = sanitize_entry_path(c.name);
    if (!c.expected) {
      // The streamed message is evaluated only when the expectation fails. got holds a path then,
      // so got->text() is never called on an empty optional.
      EXPECT_FALSE(got) << debug_quote(c.name) << " gave " << got->text();
    } else {
      // ASSERT, because the next line dereferences got.
      ASSERT_TRUE(got) << debug_quote(c.name);
      EXPECT_EQ(got->text(), *c.expected) << debug_quote(c.name);
    }
  }
}

// A fresh target inside a folder of its own, so anything written beside the target shows.
class ZipExtraction : public ::testing::Test {
 protected:
  // Beside the sandbox and not in it, as extract removes the sandbox each time.
  fs::path archives() const { return temp_.path() / "archives"; }
  fs::path sandbox() const { return temp_.path() / "sandbox"; }
  // Not created by extract: whether it exists afterwards tells whether the extraction wrote
  // anything.
  fs::path target() const { return sandbox() / "target"; }

  // Extracts into a fresh target and checks that nothing appeared beside it.
  std::expected<void, ExtractZipError> extract(const fs::path& archive, bool skip_meta_inf,
                                               std::stop_token stop = {}) {
    // Makes calls independent of each other, but also destroys whatever a test put into the target
    // beforehand.
    fs::remove_all(sandbox());
    fs::create_directories(sandbox() / "beside");
    auto result = extract_zip_to_dir(archive, target(), skip_meta_inf, stop);
    Tree outside = folder_tree(sandbox());
    // Takes out the target and its content; what remains must be the one empty folder made above.
    std::erase_if(outside, [](const auto& entry) { return entry.first.starts_with("target"); });
    // EXPECT and not ASSERT, since ASSERT can only be used in functions that return void.
    EXPECT_EQ(outside, (Tree{{"beside", "<dir>"}})) << archive;
    return result;
  }

  // googletest makes a new fixture object for each test, so no archive or tree is carried from one
  // test to the next.
  test::TempDir temp_;
};

Json entry(std::string name, std::string data = "x") {
  return Json{{"name", std::move(name)}, {"data", std::move(data)}};
}

// Each row gets an archive with a single entry, so a result belongs to one name and rows cannot
// clash. An empty expected tree means the entry was passed over; the call must succeed all the
// same.
TEST_F(ZipExtraction, EntryNamesBecomeTheExpectedTree) {
  struct Row {
    std::string name;
    bool skip_meta_inf;
    Tree expected;
  };
  const std::string d = "data";
  const Tree a_b = {{"a", "<dir>"}, {"a/b", d}};
  // A name ending in "/" makes a folder, whereas "dir\" makes a file called dir. META-INF is
  // skipped by its first component after cleaning, so "./META-INF/x" goes too, but
  // "lib/META-INF/x" and the lower-case "meta-inf/x" stay.
  const std::vector<Row> rows = {
      {"../evil", false, {}},
      {"a/../b", false, {}},
      {"a/b/..", true, {}},
      {"/abs", false, {}},
      {"\\abs", false, {}},
      {"C:x", false, {}},
      {"C:\\x", false, {}},
      {"\\\\?\\C:\\x", false, {}},
      {"//server/share/x", false, {}},
      {"", false, {}},
      {".", false, {}},
      {"./", false, {}},
      {"./a/b", false, a_b},
      {"a//b", true, a_b},
      {"a\\b", false, a_b},
      {"dir/", false, {{"dir", "<dir>"}}},
      {"dir\\", false, {{"dir", d}}},
      {"META-INF/MANIFEST.MF", true, {}},
      {"META-INF/", true, {}},
      {"./META-INF/x", true, {}},
      {"lib/META-INF/x",
       true,
       {{"lib", "<dir>"}, {"lib/META-INF", "<dir>"}, {"lib/META-INF/x", d}}},
      {"meta-inf/x", true, {{"meta-inf", "<dir>"}, {"meta-inf/x", d}}},
      {"META-INF/MANIFEST.MF", false, {{"META-INF", "<dir>"}, {"META-INF/MANIFEST.MF", d}}},
      // A drive in the middle of a path is refused like one at its start.
      {"a/C:x", false, {}},
  };
  Json layout = Json::array();
  // The row's index names its archive, which is how the second loop finds it again.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    layout.push_back({{"file", fmt::format("{}.zip", i)}, {"entries", {entry(rows[i].name, d)}}});
  }
  make_archives(layout, archives());

  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(fmt::format("entry {} (skip_meta_inf {})", debug_quote(rows[i].name),
                             rows[i].skip_meta_inf));
    auto result = extract(archives() / fmt::format("{}.zip", i), rows[i].skip_meta_inf);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(folder_tree(target()), rows[i].expected);
  }
}

TEST_F(ZipExtraction, Zip64ArchiveWithManyEntriesExtractsWhole) {
  // Each file made costs Wine's server several round trips: this archive takes most of an hour.
  if (platform::TargetPlatform::host().os == "windows") GTEST_SKIP() << "too slow under Wine";
  // Just above 65535, the highest count a classic end record can state in its 16 bits, so the
  // Zip64 records are needed to see all entries.
  constexpr int kCount = 65'600;
  constexpr int kFolders = 100;
  make_archives(Json::array({{{"file", "many.zip"},
                              {"entries",
                               {entry("../../escape.txt"), entry("/abs-escape.txt"),
                                entry("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n")}},
                              {"many", {{"count", kCount}, {"folders", kFolders}}}}}),
                archives());

  auto result = extract(archives() / "many.zip", /*skip_meta_inf=*/true);
  ASSERT_TRUE(result) << result.error().message();
  const Tree tree = folder_tree(target());
  // 65600 files and 100 folders make 65700 paths. The three extra entries, a traversal, an
  // absolute name and a META-INF file, must not add to them.
  EXPECT_EQ(tree.size(), static_cast<std::size_t>(kCount + kFolders));
  // The first and last entries and the two on either side of the 16-bit border. Entry 65535, for
  // instance, lies at f35/65535.txt, because 65535 % 100 is 35.
  for (int n : {0, 1, 65'535, 65'536, kCount - 1}) {
    const std::string path = fmt::format("f{}/{}.txt", n % kFolders, n);
    ASSERT_TRUE(tree.contains(path)) << path;
    EXPECT_EQ(tree.at(path), std::to_string(n));
  }
  // Lies outside the sandbox, where the tree comparison in extract cannot see it.
  EXPECT_FALSE(fs::exists("/abs-escape.txt"));
  EXPECT_FALSE(tree.contains("META-INF"));
}

TEST_F(ZipExtraction, NamesNotKnownAsTextArePassedOver) {
  make_archives(
      Json::array(
          {{{"file", "names.zip"},
            {"entries",
             {entry("before.txt"),
              // "caf" and CP437 0x82 (e acute), not flagged as UTF-8.
              {{"raw_name_hex", "63616682"}, {"data", "legacy"}},
              // Valid UTF-8 but not flagged as such.
              {{"raw_name_hex", "6e61c3af7665"}, {"data", "unflagged"}, {"utf8_flag", false}},
              entry("café.txt", "flagged"),
              entry("after.txt")}}}}),
      archives());

  auto result = extract(archives() / "names.zip", false);
  ASSERT_TRUE(result) << result.error().message();
  // Both unflagged names are missing, even the one that is valid UTF-8. after.txt shows that the
  // extraction carries on behind them.
  EXPECT_EQ(folder_tree(target()),
            (Tree{{"after.txt", "x"}, {"before.txt", "x"}, {"café.txt", "flagged"}}));
}

TEST_F(ZipExtraction, NothingToWriteLeavesTheTargetMissing) {
  make_archives(Json::array({{{"file", "empty.zip"}},
                             {{"file", "skipped.zip"},
                              {"entries", {entry("../x"), entry("META-INF/x"), entry("/y")}}}}),
                archives());
  // One archive has no entries, the other only entries that are passed over. Success therefore
  // does not promise that the target exists; a caller has to allow for a missing folder.
  for (const char* name : {"empty.zip", "skipped.zip"}) {
    auto result = extract(archives() / name, true);
    ASSERT_TRUE(result) << name << ": " << result.error().message();
    EXPECT_FALSE(fs::exists(target())) << name;
  }
}

TEST_F(ZipExtraction, LaterEntriesAndArchivesReplaceFilesAndLeaveOthersAlone) {
  make_archives(
      Json::array({{{"file", "twice.zip"},
                    {"entries",
                     {entry("a/x.txt", "first"), entry("b/", ""), entry("a/x.txt", "second")}}}}),
      archives());
  fs::create_directories(target() / "a");
  // Longer than "second", so a file overwritten without being shortened would keep a visible tail.
  test::write_file(target() / "a" / "x.txt", "old content, longer than the new one");
  test::write_file(target() / "kept.txt", "kept");

  // Called directly, because the fixture's extract would wipe the files just prepared.
  ASSERT_TRUE(extract_zip_to_dir(archives() / "twice.zip", target(), false));
  // The later of two entries with the same name wins, and a file the archive does not mention is
  // left alone.
  EXPECT_EQ(folder_tree(target()),
            (Tree{{"a", "<dir>"}, {"a/x.txt", "second"}, {"b", "<dir>"}, {"kept.txt", "kept"}}));
}

TEST_F(ZipExtraction, ArchivesTheReaderRefusesFailWithZipBeforeWritingAnything) {
  test::write_file(archives() / "text.zip", "this is not a zip archive, only some text");
  test::write_file(archives() / "empty-file.zip", "");

  // Both files can be read but have no end record, so the error is of type Zip and comes before
  // the target is created.
  for (const char* name : {"text.zip", "empty-file.zip"}) {
    auto result = extract(archives() / name, false);
    ASSERT_FALSE(result) << name;
    EXPECT_TRUE(result.error().is<ExtractZipError::Zip>());
    EXPECT_EQ(result.error().message(),
              "failed to read zip archive: unable to locate the end of central directory record.");
    EXPECT_FALSE(fs::exists(target()));
  }

  auto missing = extract(archives() / "missing.zip", false);
  ASSERT_FALSE(missing);
  // A file that cannot be opened is reported as Io; Zip is for content the reader refuses.
  ASSERT_TRUE(missing.error().is<ExtractZipError::Io>());
  // The system's own text: "No such file or directory (os error 2)" on Linux.
  const IoError not_found =
      IoError::from_error_code(std::make_error_code(std::errc::no_such_file_or_directory));
  // The expected error is built from the portable code, so number and text match the system the
  // test runs on.
  EXPECT_EQ(missing.error().get_if<ExtractZipError::Io>()->cause.os_code(), not_found.os_code());
  EXPECT_EQ(missing.error().message(),
            "file I/O failed while extracting zip archive: " + not_found.message());
}

TEST_F(ZipExtraction, UnsupportedMethodStopsAtItsEntryWithoutCreatingItsFile) {
  make_archives(Json::array({{{"file", "bzip2.zip"},
                              {"entries",
                               {entry("first.txt"),
                                {{"name", "sub/packed.txt"}, {"data", "bz"}, {"method", "bzip2"}},
                                entry("never.txt")}}}}),
                archives());

  auto result = extract(archives() / "bzip2.zip", false);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<ExtractZipError::Zip>());
  // 12 is the number the zip format gives to bzip2.
  EXPECT_EQ(result.error().message(), "failed to read zip archive: compression not supported: 12");
  // Nothing is rolled back: first.txt stays, and so does the folder made for the refused entry.
  // never.txt is missing since the extraction stopped before it.
  EXPECT_EQ(folder_tree(target()), (Tree{{"first.txt", "x"}, {"sub", "<dir>"}}));
}

TEST_F(ZipExtraction, LocalHeadersMustAgreeWithTheDirectoryAndDataIsNeverShared) {
  const std::string big(1 << 20, 'b');
  make_archives(
      Json::array(
          {{{"file", "signature.zip"},
            {"entries", {entry("first.txt"), entry("second.txt")}},
            {"damage", "local-signature"}},
           {{"file", "name.zip"}, {"entries", {entry("first.txt")}}, {"damage", "local-name"}},
           {{"file", "shared.zip"},
            {"entries", {{{"name", "big.bin"}, {"data", big}, {"method", "stored"}}}},
            {"damage", "shared-data"},
            {"repeat", 200}},
           // Duplicate names with data of their own stay allowed.
           {{"file", "twice.zip"},
            {"entries", {entry("same.txt", "one"), entry("same.txt", "two")}}}}),
      archives());

  auto signature = extract(archives() / "signature.zip", false);
  ASSERT_FALSE(signature);
  EXPECT_TRUE(signature.error().is<ExtractZipError::Zip>());
  // 0x4034b50 is the signature "PK\3\4" of a local header read as a little-endian number;
  // 0x58585858 is four times the letter X, found in its place.
  EXPECT_EQ(signature.error().message(),
            "failed to read zip archive: Encountered an unexpected header (actual: 0x58585858, "
            "expected: 0x4034b50).");
  EXPECT_EQ(folder_tree(target()), Tree{});

  // The local header carries a name too, and it must agree with the one in the central directory.
  auto name = extract(archives() / "name.zip", false);
  ASSERT_FALSE(name);
  EXPECT_TRUE(name.error().is<ExtractZipError::Zip>());
  EXPECT_EQ(name.error().message(),
            "failed to read zip archive: invalid Zip archive: local header of `first.txt` does not "
            "match the central directory");

  // 201 records, one entry of 1 MiB: refused before anything is written.
  EXPECT_LT(fs::file_size(archives() / "shared.zip"), 2u * big.size());
  // An archive below 2 MiB cannot hold the data twice, yet its 201 records would unpack to 201
  // MiB.
  auto shared = extract(archives() / "shared.zip", false);
  ASSERT_FALSE(shared);
  EXPECT_TRUE(shared.error().is<ExtractZipError::Zip>());
  EXPECT_EQ(shared.error().message(),
            "failed to read zip archive: invalid Zip archive: entries overlap: two entries share "
            "their data");
  EXPECT_FALSE(fs::exists(target()));

  // A repeated name is no overlap: each of these records has its own data, and the second replaces
  // the first.
  ASSERT_TRUE(extract(archives() / "twice.zip", false));
  EXPECT_EQ(folder_tree(target()), (Tree{{"same.txt", "two"}}));
}

TEST_F(ZipExtraction, DamagedDataFailsWithIoAndLeavesNoPartialFile) {
  const std::string big(200'000, 'z');
  make_archives(Json::array({{{"file", "crc.zip"},
                              {"entries",
                               {{{"name", "stored.txt"}, {"data", "hello"}, {"method", "stored"}}}},
                              {"damage", "crc"}},
                             {{"file", "deflate.zip"},
                              {"entries", {{{"name", "dir/packed.bin"}, {"data", big}}}},
                              {"damage", "deflate"}}}),
                archives());

  // The entry is stored, so there is no compressed stream to break and the checksum is what gives
  // the damage away.
  auto crc = extract(archives() / "crc.zip", false);
  ASSERT_FALSE(crc);
  ASSERT_TRUE(crc.error().is<ExtractZipError::Io>());
  EXPECT_EQ(crc.error().get_if<ExtractZipError::Io>()->cause.kind(), IoError::Kind::InvalidData);
  EXPECT_TRUE(crc.error().message().starts_with(
      "file I/O failed while extracting zip archive: invalid checksum"))
      << crc.error().message();
  // The file with the wrong checksum is not left behind under its name.
  EXPECT_EQ(folder_tree(target()), Tree{});

  auto deflate = extract(archives() / "deflate.zip", false);
  ASSERT_FALSE(deflate);
  ASSERT_TRUE(deflate.error().is<ExtractZipError::Io>()) << deflate.error().debug();
  // Only the file is missing; the folder made for it stays.
  EXPECT_EQ(folder_tree(target()), (Tree{{"dir", "<dir>"}}));
}

TEST_F(ZipExtraction, FileSystemConflictsFailWithIo) {
  make_archives(
      Json::array({{{"file", "file-then-dir.zip"}, {"entries", {entry("a"), entry("a/b")}}},
                   {{"file", "dir-then-file.zip"}, {"entries", {entry("a/"), entry("a")}}}}),
      archives());

  auto file_then_dir = extract(archives() / "file-then-dir.zip", false);
  ASSERT_FALSE(file_then_dir);
  ASSERT_TRUE(file_then_dir.error().is<ExtractZipError::Io>());
  EXPECT_EQ(file_then_dir.error().get_if<ExtractZipError::Io>()->cause.kind(),
            IoError::Kind::AlreadyExists);
  // "a" was written as a file before "a/b" needed a folder of that name. The file survives the
  // failure.
  EXPECT_EQ(folder_tree(target()), (Tree{{"a", "x"}}));

  auto dir_then_file = extract(archives() / "dir-then-file.zip", false);
  ASSERT_FALSE(dir_then_file);
  ASSERT_TRUE(dir_then_file.error().is<ExtractZipError::Io>());
  // Windows refuses a file put over a folder as access denied.
  EXPECT_EQ(dir_then_file.error().get_if<ExtractZipError::Io>()->cause.kind(),
            platform::TargetPlatform::host().os == "windows" ? IoError::Kind::PermissionDenied
                                                             : IoError::Kind::IsADirectory);
  // The reverse order: the folder is there first, and the file of the same name must not replace
  // it.
  EXPECT_EQ(folder_tree(target()), (Tree{{"a", "<dir>"}}));
}

TEST_F(ZipExtraction, LinksAreNeverMadeNorFollowed) {
  if (!test::can_make_symlinks()) GTEST_SKIP() << "this system makes no symbolic links";
  make_archives(
      Json::array({{{"file", "link-entry.zip"},
                    {"entries",
                     {{{"name", "lib.so"}, {"data", "../../outside"}, {"mode", 0120777}},
                      entry("real.txt")}}},
                   {{"file", "through-link.zip"}, {"entries", {entry("sub/x.txt", "pwned")}}}}),
      archives());

  auto link_entry = extract(archives() / "link-entry.zip", false);
  ASSERT_TRUE(link_entry) << link_entry.error().message();
  // The entry marked as a link is passed over without an error. Neither a link nor a file holding
  // the link's text appears.
  EXPECT_EQ(folder_tree(target()), (Tree{{"real.txt", "x"}}));

  // A link already in the target where a folder of an entry must be.
  fs::remove_all(sandbox());
  // Set up by hand, as the fixture's extract would remove the link before extracting.
  fs::create_directories(sandbox() / "beside");
  fs::create_directories(target());
  fs::create_directory_symlink(sandbox() / "beside", target() / "sub");
  auto through_link = extract_zip_to_dir(archives() / "through-link.zip", target(), false);
  ASSERT_FALSE(through_link);
  ASSERT_TRUE(through_link.error().is<ExtractZipError::Io>());
  // The link leads to an existing folder and forms no loop; ELOOP here says that a link stood
  // where none may be followed.
  EXPECT_EQ(through_link.error().get_if<ExtractZipError::Io>()->cause.os_code(), ELOOP);
  // sub/x.txt would have landed here had the link been followed.
  EXPECT_EQ(folder_tree(sandbox() / "beside"), Tree{});
}

TEST_F(ZipExtraction, StopRequestedEndsTheExtractionWithInterrupted) {
  make_archives(Json::array({{{"file", "two.zip"}, {"entries", {entry("a.txt"), entry("b.txt")}}}}),
                archives());
  std::stop_source stop;
  // Requested before the call, so the extraction has to notice it before its first entry; that is
  // why even the target is missing below.
  stop.request_stop();
  auto result = extract(archives() / "two.zip", false, stop.get_token());
  ASSERT_FALSE(result);
  ASSERT_TRUE(result.error().is<ExtractZipError::Io>());
  EXPECT_EQ(result.error().get_if<ExtractZipError::Io>()->cause.kind(), IoError::Kind::Interrupted);
  EXPECT_FALSE(fs::exists(target()));
}

}  // namespace
}  // namespace tarvin::utils
