/*
 * Checks the reading of zip archives held in memory: which records are listed, which bytes a
 * position gives and which error type a refusal carries. The suite's set-up writes sound and
 * damaged archives into one shared folder; the tests load them with bytes_of, open a MemoryZip
 * over the buffer and read entries by index under a size limit. Stored entries are seen inside
 * that buffer, so the byte vector must outlive the archive and the data read from it. No test
 * changes the shared files, so the order of the tests does not matter.
 */
#include "utils/archive/memory_zip.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/archives.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::utils {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;

// Entries are deflated unless told otherwise; a test that looks at bytes lying unpacked in the
// archive must ask for "stored".
Json entry(std::string name, std::string data, std::string method = "deflated") {
  return Json{{"name", std::move(name)}, {"data", std::move(data)}, {"method", std::move(method)}};
}

// `count` copies of an end record that names an empty directory at offset 0, and one more byte
// (a comment that ends in a complete end record would be that record's own).
std::string fake_ends(int count) {
  std::string hex;
  // 8 + 36 hex digits are 22 bytes, the size of an end record without a comment. 2000 copies and
  // the extra byte make 44001 bytes, still within the 65535 a zip comment may have.
  for (int i = 0; i < count; ++i) hex += "504b0506" + std::string(36, '0');
  return hex + "20";
}

// Archives written once for the whole suite, read back as bytes by file name.
class MemoryZipTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    // The name first.txt comes twice with different data, so a reader that looks entries up by
    // name would mix the two up. One entry is deflated and two are stored, so both ways of reading
    // are met.
    const Json plain = Json::array({entry("first.txt", "one", "stored"),
                                    entry("dir/second.txt", std::string(5000, 'b')),
                                    entry("first.txt", "later", "stored")});
    test::make_archives(
        Json::array({
            {{"file", "plain.zip"}, {"entries", plain}},
            {{"file", "zip64.zip"}, {"entries", plain}, {"zip64", true}},
            {{"file", "many.zip"}, {"many", {{"count", 70000}, {"folders", 7}}}},
            // Comments full of what looks like end records, and bytes after the archive.
            {{"file", "comment.zip"}, {"entries", plain}, {"comment_hex", fake_ends(2000)}},
            {{"file", "appended.zip"},
             {"entries", plain},
             {"comment_hex", fake_ends(3)},
             {"append_hex", "504b0506" + std::string(36, '0') + "ffff"}},
            {{"file", "names.zip"},
             {"entries",
              {{{"raw_name_hex", "c3bc2e747874"}, {"utf8_flag", true}},    // "ü.txt", flagged
               {{"raw_name_hex", "817e2e747874"}, {"utf8_flag", false}},   // CP437, unflagged
               {{"raw_name_hex", "c3bc2e747874"}, {"utf8_flag", false}},   // UTF-8, unflagged
               {{"raw_name_hex", "612062007a"}, {"utf8_flag", false}}}}},  // "a b", NUL, "z"
            {{"file", "crc.zip"}, {"entries", {entry("a", "aaaa", "stored")}}, {"damage", "crc"}},
            {{"file", "deflate.zip"}, {"entries", {entry("a", "aaaa")}}, {"damage", "deflate"}},
            {{"file", "truncated.zip"},
             {"entries", {entry("a", std::string(4000, 'a'), "stored")}},
             {"damage", "truncate"}},
            {{"file", "bzip2.zip"}, {"entries", {entry("a", "aaaa", "bzip2")}}},
            {{"file", "encrypted.zip"},
             {"entries", {{{"name", "a"}, {"data", "x"}, {"encrypted_flag", true}}}}},
            {{"file", "sizes.zip"},
             {"entries",
              {{{"name", "honest"}, {"zeros", 3 << 20}},
               {{"name", "liar"}, {"zeros", 3 << 20}, {"declared_size", 1000}},
               {{"name", "stored"}, {"zeros", 3 << 20}, {"method", "stored"}},
               {{"name", "short"}, {"zeros", 1000}, {"declared_size", 200 << 20}}}}},
        }),
        dir_->path());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // The returned vector owns the bytes. Keep it in a variable for as long as an archive opened
  // over it is used.
  static std::vector<std::byte> bytes_of(std::string_view file) {
    const std::string text = test::read_file(dir_->path() / file);
    const auto* data = reinterpret_cast<const std::byte*>(text.data());
    return std::vector<std::byte>(data, data + text.size());
  }

  // Built from pointer and length, so zero bytes in the data do not cut the text short.
  static std::string text_of(const ZipEntryData& data) {
    return std::string(reinterpret_cast<const char*>(data.bytes().data()), data.bytes().size());
  }

  // Set before the first test of the suite and null again after the last one.
  static test::TempDir* dir_;
};
test::TempDir* MemoryZipTest::dir_ = nullptr;

TEST_F(MemoryZipTest, ListsEveryRecordInOrderAndReadsByPosition) {
  // The same three records in four wrappings: a plain archive, one with Zip64 records, one whose
  // comment imitates end records, and one with further bytes after its end. The reader must settle
  // on the real end record each time.
  for (std::string_view file : {"plain.zip", "zip64.zip", "comment.zip", "appended.zip"}) {
    SCOPED_TRACE(file);
    const std::vector<std::byte> bytes = bytes_of(file);
    auto zip = MemoryZip::open(bytes);
    ASSERT_TRUE(zip) << zip.error().message();
    ASSERT_EQ(zip->entries().size(), 3u);
    EXPECT_EQ(zip->entries()[0].name, "first.txt");
    EXPECT_EQ(zip->entries()[1].name, "dir/second.txt");
    EXPECT_EQ(zip->entries()[2].name, "first.txt");  // a repeated name is its own record

    // Positions 0 and 2 share a name but must give "one" and "later".
    auto first = zip->read(0, 100);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(text_of(*first), "one");
    // Stored data is seen in place.
    EXPECT_GE(first->bytes().data(), bytes.data());
    // Both ends are checked, since a view could start in the buffer and still run past it.
    EXPECT_LE(first->bytes().data() + first->bytes().size(), bytes.data() + bytes.size());
    // The limit equals the entry's size: 5000 bytes under a limit of 5000 are allowed.
    auto second = zip->read(1, 5000);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(text_of(*second), std::string(5000, 'b'));
    auto later = zip->read(2, 100);
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(text_of(*later), "later");
  }
}

TEST_F(MemoryZipTest, ReadsTheZip64RecordsOfAnArchiveWithManyEntries) {
  const std::vector<std::byte> bytes = bytes_of("many.zip");
  auto zip = MemoryZip::open(bytes);
  ASSERT_TRUE(zip) << zip.error().message();
  // 70000 is more than 65535, the highest count the 16-bit field of a classic end record can
  // state, so the number has to come from the Zip64 record.
  ASSERT_EQ(zip->entries().size(), 70000u);
  // 7 × 9999 is 69993, which leaves 6 for entry 69999: hence folder f6.
  EXPECT_EQ(zip->entries()[69999].name, "f6/69999.txt");
  auto last = zip->read(69999, 100);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(text_of(*last), "69999");
}

// Names come out as the raw bytes of the record, whatever the flag says; zip_name_is_text alone
// judges whether they may be taken as text.
TEST_F(MemoryZipTest, NamesAreStoredBytesAndTextOnlyWhenAsciiOrFlaggedUtf8) {
  const std::vector<std::byte> bytes = bytes_of("names.zip");
  auto zip = MemoryZip::open(bytes);
  ASSERT_TRUE(zip) << zip.error().message();
  ASSERT_EQ(zip->entries().size(), 4u);
  const auto& entries = zip->entries();
  EXPECT_EQ(entries[0].name, "\xC3\xBC.txt");
  EXPECT_TRUE(entries[0].utf8_flag);
  EXPECT_TRUE(zip_name_is_text(entries[0]));
  EXPECT_EQ(entries[1].name, "\x81~.txt");
  EXPECT_FALSE(zip_name_is_text(entries[1]));
  EXPECT_EQ(entries[2].name, "\xC3\xBC.txt");
  // The same bytes as entry 0. Only the missing flag makes the difference, so valid UTF-8 is not
  // enough by itself.
  EXPECT_FALSE(entries[2].utf8_flag);
  EXPECT_FALSE(zip_name_is_text(entries[2]));
  // The length is given because a plain literal would end at the zero byte. NUL is within ASCII,
  // so the name still counts as text.
  EXPECT_EQ(entries[3].name, std::string_view("a b\0z", 5));
  EXPECT_TRUE(zip_name_is_text(entries[3]));

  // C3 opens a two-byte sequence, but "(" cannot continue one. The flag alone does not make a name
  // text; the bytes must be valid too.
  const ZipEntryRecord flagged_invalid{"\xC3(", true, 0};
  const ZipEntryRecord ascii_flagged{"plain", true, 0};
  EXPECT_FALSE(zip_name_is_text(flagged_invalid));
  EXPECT_TRUE(zip_name_is_text(ascii_flagged));
}

TEST_F(MemoryZipTest, SizeBoundsHoldForDeclaredAndInflatedSizes) {
  const std::vector<std::byte> bytes = bytes_of("sizes.zip");
  auto zip = MemoryZip::open(bytes);
  ASSERT_TRUE(zip) << zip.error().message();

  auto honest = zip->read(0, 3 << 20);
  ASSERT_TRUE(honest.has_value());
  EXPECT_EQ(honest->bytes().size(), std::size_t{3} << 20);
  // One byte below the declared size is enough to be refused, and with its own error type, so a
  // caller can tell a limit from damage.
  auto refused = zip->read(0, (3 << 20) - 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(std::holds_alternative<ZipEntryOverLimit>(refused.error()));
  auto stored = zip->read(2, (3 << 20) - 1);
  ASSERT_FALSE(stored.has_value());
  EXPECT_TRUE(std::holds_alternative<ZipEntryOverLimit>(stored.error()));

  // Claims 1000 bytes and inflates to 3 MiB: the data is damaged, and no more than the claim is
  // ever taken in.
  auto liar = zip->read(1, 1 << 20);
  // The limit of 1 MiB admits the declared 1000 bytes, so the refusal has to come from the data
  // and not from the limit.
  ASSERT_FALSE(liar.has_value());
  ASSERT_TRUE(std::holds_alternative<IoError>(liar.error()));
  EXPECT_EQ(std::get<IoError>(liar.error()).kind(), IoError::Kind::InvalidData);

  // Claims 200 MiB and holds 1000 bytes: damaged as well.
  auto short_data = zip->read(3, 256 << 20);
  // 256 MiB admits the declared 200 MiB, so again it is the mismatch that is reported.
  ASSERT_FALSE(short_data.has_value());
  ASSERT_TRUE(std::holds_alternative<IoError>(short_data.error()));
}

TEST_F(MemoryZipTest, FailuresToOpenAndToReadAreKeptApart) {
  struct Case {
    std::string file;
    std::string open_error;  // empty: the archive opens
    std::string read_error;  // "Zip: <kind>" or "Io: <kind>"
  };
  // Opening does not check the entries' data, so a bad checksum, a broken stream or an unsupported
  // method shows at the first read. The cut archive has lost its end record and fails at opening
  // already.
  const std::vector<Case> cases = {
      {"crc.zip", "", "Io: InvalidData"},
      {"deflate.zip", "", "Io: InvalidData"},
      {"truncated.zip", "NoEndOfCentralDirectory", ""},
      {"bzip2.zip", "", "Zip: UnsupportedCompression"},
      {"encrypted.zip", "", "Zip: NotSupported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<std::byte> bytes = bytes_of(c.file);
    auto zip = MemoryZip::open(bytes);
    if (!c.open_error.empty()) {
      ASSERT_FALSE(zip);
      EXPECT_EQ(zip_error_kind_name(zip.error().kind()), c.open_error);
      continue;
    }
    ASSERT_TRUE(zip) << zip.error().message();
    auto data = zip->read(0, 1 << 20);
    ASSERT_FALSE(data.has_value());
    // Stays empty when the error is of neither type, for example ZipEntryOverLimit; the comparison
    // below then fails.
    std::string got;
    if (const auto* zip_error = std::get_if<ZipError>(&data.error())) {
      got = "Zip: " + std::string(zip_error_kind_name(zip_error->kind()));
    } else if (const auto* io = std::get_if<IoError>(&data.error())) {
      got = "Io: " + std::string(io_error_kind_name(io->kind()));
    }
    EXPECT_EQ(got, c.read_error);
  }
}

TEST_F(MemoryZipTest, DataThatCannotHoldAnEndRecordIsNoArchive) {
  // An end record takes at least 22 bytes. The first two texts are shorter, the second being a
  // bare signature; the third has 41 bytes but no signature.
  for (std::string_view text : {std::string_view(""), std::string_view("PK\x05\x06", 4),
                                std::string_view("not a zip archive at all, but long enough")}) {
    SCOPED_TRACE(text);
    const auto* data = reinterpret_cast<const std::byte*>(text.data());
    auto zip = MemoryZip::open(std::span(data, text.size()));
    ASSERT_FALSE(zip);
    EXPECT_EQ(zip.error().kind(), ZipError::Kind::NoEndOfCentralDirectory);
  }
  const std::vector<std::byte> bytes = bytes_of("plain.zip");
  auto zip = MemoryZip::open(bytes);
  ASSERT_TRUE(zip);
  // The archive has positions 0 to 2, so 3 is the first one past the end. It must give an error
  // value, not read out of range.
  auto beyond = zip->read(3, 100);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_TRUE(std::holds_alternative<ZipError>(beyond.error()));
}

}  // namespace
}  // namespace tarvin::utils
