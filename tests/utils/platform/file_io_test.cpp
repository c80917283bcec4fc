#include "utils/platform/file_io.hpp"

#include <algorithm>
#include <atomic>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "utils/digest/sha1.hpp"

namespace tarvin::utils::platform {
namespace {

namespace fs = std::filesystem;

// One thread reading a file over and over until told to stop. `read` gives what the reader
// made of the file (its content, or its digest), which must be one of `expected` when that is
// given, or its failure.
class Reader {
 public:
  using Read = std::function<std::expected<std::string, IoError>()>;

  Reader(Read read, std::vector<std::string> expected)
      : thread_(
            [this, read = std::move(read), expected = std::move(expected)](std::stop_token stop) {
              while (!stop.stop_requested()) {
                auto result = read();
                if (!result) {
                  if (first_fault_.empty()) first_fault_ = result.error().message();
                } else if (!expected.empty() &&
                           std::ranges::find(expected, *result) == expected.end()) {
                  if (first_fault_.empty()) {
                    first_fault_ = "read " + std::to_string(result->size()) +
                                   " other bytes: " + result->substr(0, 40);
                  }
                }
                rounds_.fetch_add(1);
                rounds_.notify_all();
              }
            }) {}

  // Waits until the reader has begun and ended a whole round after this was called.
  void wait_for_another_round() {
    const int now = rounds_.load();
    for (int seen = now; seen < now + 2; seen = rounds_.load()) rounds_.wait(seen);
  }

  // Stops the reader; what it did wrong first, or "".
  std::string stop() {
    thread_.request_stop();
    thread_.join();
    return first_fault_;
  }

 private:
  std::atomic<int> rounds_ = 0;
  std::string first_fault_;
  std::jthread thread_;
};

// Stored files are read while a save replaces them: the state reads an instance's file while its
// job saves it, and on Windows an antivirus or the indexer opens a file that has just changed.
// Windows refuses to replace a file while any handle has it open, so the replacement must wait
// the reader out, and our readers must let the file be replaced under them.
TEST(ReplaceFile, AFileAnotherThreadKeepsReadingIsReplacedWholeEveryTime) {
  const std::string first(4096, 'a');
  const std::string second(8192, 'b');
  struct Case {
    const char* reader;
    std::function<std::expected<std::string, IoError>(const fs::path&)> read;
    std::vector<std::string> expected;  // none: anything
  };
  const Case cases[] = {
      {"the whole-file read", read_whole_file, {first, second}},
      {"the digest",
       [](const fs::path& path) { return sha1_file(path); },
       {sha1_hex(first), sha1_hex(second)}},
      // Another program, opening the file the C runtime's ordinary way.
      {"another program",
       [](const fs::path& path) -> std::expected<std::string, IoError> {
         std::ifstream in(path, std::ios::binary);
         return std::string(std::istreambuf_iterator<char>(in), {});
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader);
    test::TempDir dir;
    const fs::path path = dir.path() / "instance.json";
    test::write_file(path, first);
    Reader reader([&] { return c.read(path); }, c.expected);
    const int rounds = 100;
    for (int round = 0; round < rounds; ++round) {
      const fs::path next = dir.path() / ("instance.json." + std::to_string(round));
      test::write_file(next, round % 2 == 0 ? second : first);
      reader.wait_for_another_round();  // each replacement meets the reader at work
      auto replaced = replace_file(next, path);
      ASSERT_TRUE(replaced) << "round " << round << ": " << replaced.error().message();
      EXPECT_FALSE(fs::exists(next));
    }
    EXPECT_EQ(reader.stop(), "");
    EXPECT_EQ(test::read_file(path), first);
  }
}

// Refusals that no waiting mends are reported as the system gives them, and nothing moves.
TEST(ReplaceFile, LastingRefusalsLeaveBothFilesAsTheyWere) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    bool from_exists;
  };
  const Case cases[] = {
      {"a folder at the target", "new.json", "folder", true},
      {"no file to move", "missing.json", "target.json", false},
      {"the target's folder is missing", "new.json", "missing/target.json", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    fs::create_directory(dir.path() / "folder");
    test::write_file(dir.path() / "folder" / "inside.txt", "inside");
    test::write_file(dir.path() / "target.json", "old");
    if (c.from_exists) test::write_file(dir.path() / c.from, "new");

    auto replaced = replace_file(dir.path() / c.from, dir.path() / c.to);
    ASSERT_FALSE(replaced);
    EXPECT_NE(replaced.error().os_code(), 0) << replaced.error().message();
    if (!c.from_exists) {
      EXPECT_EQ(replaced.error().kind(), IoError::Kind::NotFound);
    }
    EXPECT_EQ(fs::exists(dir.path() / c.from), c.from_exists);
    EXPECT_EQ(test::read_file(dir.path() / "target.json"), "old");
    EXPECT_EQ(test::read_file(dir.path() / "folder" / "inside.txt"), "inside");
  }
}

}  // namespace
}  // namespace tarvin::utils::platform
