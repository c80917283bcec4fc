/*
 * Round-trips small values through write_json_file and read_json_file in a temporary folder and
 * pins what happens when either side fails. The json_codec overload beside each struct gives the
 * reader and the writer its field names and their order. The tests compare exact bytes on disk, or
 * the variant, message and cause of the returned error, so rewording a message breaks them. The
 * concurrent test has four threads rewrite one file and relies on a value being recomputable from
 * two numbers stored inside it.
 */
#include <atomic>
#include <cerrno>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "utils/files/files.hpp"
#include "utils/files/json_file.hpp"

namespace tarvin::utils {
namespace {

namespace fs = std::filesystem;

// The length of pad follows from writer and round, so a value read back can be checked as a whole
// against the two numbers it carries.
struct Written {
  std::uint64_t writer = 0;
  std::uint64_t round = 0;
  std::string pad;
  bool operator==(const Written&) const = default;
};

// Chosen by the type of its tag parameter. The record is a function-local static, built once on
// first use; the language makes that initialization thread-safe, which matters because several
// writer threads may ask for it at once.
const json::Record<Written>& json_codec(json::For<Written>) {
  static const auto record = json::record<Written>(
      "Written", json::field("writer", &Written::writer), json::field("round", &Written::round),
      json::field("pad", &Written::pad));
  return record;
}

struct Catalog {
  std::vector<std::string> instances;
};

const json::Record<Catalog>& json_codec(json::For<Catalog>) {
  static const auto record =
      json::record<Catalog>("Catalog", json::field("instances", &Catalog::instances));
  return record;
}

// A double can hold values that JSON has no spelling for, namely NaN and the infinities.
struct Measured {
  double value = 0;
  bool operator==(const Measured&) const = default;
};

const json::Record<Measured>& json_codec(json::For<Measured>) {
  static const auto record =
      json::record<Measured>("Measured", json::field("value", &Measured::value));
  return record;
}

// What the reader would refuse is never stored: it would be set aside as corrupt on the next start.
TEST(JsonFiles, ValuesTheReaderWouldRefuseAreNotWritten) {
  test::TempDir dir;
  const fs::path path = dir.path() / "x.json";
  // This value has to survive the five refused writes that follow.
  ASSERT_TRUE(write_json_file(path, Catalog{{"kept"}}));

  // The byte 0xFF cannot occur anywhere in UTF-8, so this text is ill-formed however it is read.
  auto not_utf8 = write_json_file(path, Catalog{{"a\xff\xfe"}});
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().variant_name(), "Json");
  EXPECT_EQ(not_utf8.error().message(),
            "failed to serialize JSON payload: a text to write is not UTF-8");
  // A cut multi-byte sequence too.
  EXPECT_FALSE(write_json_file(path, Catalog{{"\xd0"}}));
  // HUGE_VAL is infinity where double follows IEEE 754, so the loop covers NaN and both
  // infinities.
  for (double odd : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    auto written = write_json_file(path, Measured{odd});
    ASSERT_FALSE(written) << odd;
    EXPECT_EQ(written.error().message(),
              "failed to serialize JSON payload: NaN or an infinity cannot be written as JSON");
  }
  // A refused write leaves the target untouched, not emptied or half replaced.
  EXPECT_EQ(test::read_file(path), R"({"instances":["kept"]})");

  // Writing another type over the same path replaces the whole content; nothing of the catalog is
  // merged in.
  ASSERT_TRUE(write_json_file(path, Measured{1.5}));
  EXPECT_EQ(test::read_file(path), R"({"value":1.5})");
  ASSERT_TRUE(write_json_file(path, Catalog{{"Привет"}}));
  // The unchecked writer keeps its form for callers that build texts for display.
  EXPECT_EQ(json::write(Measured{std::nan("")}), R"({"value":null})");
}

TEST(JsonFiles, CompactRoundTrip) {
  test::TempDir dir;
  // The folder catalog_cache has not been made, so the first write must create it as well.
  fs::path path = dir.path() / "catalog_cache/x.json";
  ASSERT_TRUE(write_json_file(path, Catalog{}));
  // An empty vector is written as an empty array, not left out, and the text has no spaces or
  // final newline.
  EXPECT_EQ(test::read_file(path), R"({"instances":[]})");
  ASSERT_TRUE(write_json_file(path, Catalog{{"a", "b c"}}));
  EXPECT_EQ(test::read_file(path), R"({"instances":["a","b c"]})");
  auto read = read_json_file<Catalog>(path);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->instances, (std::vector<std::string>{"a", "b c"}));
}

TEST(JsonFiles, ReadFailuresAreIoOrJson) {
  test::TempDir dir;
  test::write_file(dir.path() / "empty.json", "");
  test::write_file(dir.path() / "garbage.json", "not json");
  // A complete value followed by more text is still an error, so the parser must insist on the end
  // of the input.
  test::write_file(dir.path() / "trailing.json", R"({"instances":[]} x)");
  // This is well-formed JSON of the wrong shape: a number where the codec expects an array.
  test::write_file(dir.path() / "wrong.json", R"({"instances":5})");
  fs::create_directories(dir.path() / "folder.json");
  struct Case {
    std::string name;
    std::string_view variant;
  };
  for (const Case& c :
       {Case{"missing.json", "Io"}, Case{"folder.json", "Io"}, Case{"empty.json", "Json"},
        Case{"garbage.json", "Json"}, Case{"trailing.json", "Json"}, Case{"wrong.json", "Json"}}) {
    auto read = read_json_file<Catalog>(dir.path() / c.name);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().variant_name(), c.variant) << c.name;
    // The message is a prefix for the step that failed plus the message of the source, so each of
    // these errors must carry a source.
    std::string prefix = c.variant == "Io" ? "failed to read JSON file from disk: "
                                           : "failed to parse JSON file from disk: ";
    EXPECT_EQ(read.error().message(), prefix + read.error().source()->message());
  }
  // Nothing on disk changes when a read fails.
  EXPECT_EQ(test::read_file(dir.path() / "garbage.json"), "not json");
  // A missing file and an unreadable one share the variant Io; the kind of the underlying IoError
  // is what tells them apart.
  auto missing = read_json_file<Catalog>(dir.path() / "missing.json");
  EXPECT_EQ(find_cause<IoError>(missing.error())->kind(), IoError::Kind::NotFound);
}

TEST(JsonFiles, AFifoWhereTheFileBelongsIsRefusedAtOnce) {
  test::TempDir dir;
  // A plain blocking open of a FIFO for reading waits for a writer, so a regression here would
  // hang the test instead of failing an expectation.
  const fs::path fifo = dir.path() / "instances.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened without blocking: no writer ever comes.
  auto read = read_json_file<Catalog>(fifo);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().variant_name(), "Io");
  EXPECT_EQ(read.error().message(), "failed to read JSON file from disk: not a regular file");
  EXPECT_EQ(find_cause<IoError>(read.error())->kind(), IoError::Kind::InvalidInput);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(JsonFiles, ChainOfAReadFromADirectory) {
  test::TempDir dir;
  auto read = read_json_file<Catalog>(dir.path());
  ASSERT_FALSE(read);
  const std::string os = "Is a directory (os error 21)";
  EXPECT_EQ(read.error().message(), "failed to read JSON file from disk: " + os);
  EXPECT_EQ(read.error().debug(),
            R"(Io(Os { code: 21, kind: IsADirectory, message: "Is a directory" }))");
  // The system's text appears twice: once inside the outer message, which quotes its cause, and
  // once in the list of causes.
  EXPECT_EQ(error_report(read.error()),
            "failed to read JSON file from disk: " + os + "\n\nCaused by:\n    " + os);
  // Wrapped by a caller, as the asset and instance steps do.
  WriteJsonFileError write = write_json_file(dir.path(), Catalog{}).error();
  EXPECT_EQ(write.message(), "failed to write JSON file to disk: " + os);
  EXPECT_EQ(find_cause<IoError>(write)->os_code(), EISDIR);
}

TEST(JsonFiles, ConcurrentRewritesLeaveOneParseableValue) {
  test::TempDir dir;
  fs::path target = dir.path() / "state.json";
  auto value_of = [](std::uint64_t writer, std::uint64_t round) {
    // Lengths run from 0 to 299, so two writes rarely have the same size. Writer 3 in round 199
    // gives (111 + 199) % 300 = 10 characters.
    return Written{writer, round, std::string((writer * 37 + round) % 300, 'x')};
  };
  // The threads only count failures; the main thread asserts on the total after joining them.
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (std::uint64_t w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (std::uint64_t r = 0; r < 200; ++r) {
        if (!write_json_file(target, value_of(w, r))) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto read = read_json_file<Written>(target);
  ASSERT_TRUE(read) << read.error().message();
  // Which write lands last is up to the scheduler. The test therefore takes whichever value won,
  // checks that its numbers are ones a writer used, and rebuilds the expected value from them.
  ASSERT_LT(read->writer, 4u);
  ASSERT_LT(read->round, 200u);
  EXPECT_EQ(*read, value_of(read->writer, read->round));
  // The part ".tmp." marks the temporary files; none may be left after 800 writes.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace tarvin::utils
