#include "utils/platform/file_io.hpp"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tarvin::utils::platform {
namespace {

namespace fs = std::filesystem;

std::span<const std::byte> bytes_of(const std::string& text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// Stored files are read by one thread while another replaces them (the state of an instance
// while its job writes it); Windows refuses the replacement if a reader did not share deletion.
TEST(FileIo, AFileBeingReadIsReplacedWholeEveryTime) {
  test::TempDir dir;
  const fs::path path = dir.path() / "instance.json";
  const std::string first(4096, 'a');
  const std::string second(8192, 'b');
  ASSERT_TRUE(create_file_durably(path, bytes_of(first), fs::perms(0644)));

  std::atomic<bool> writing = true;
  std::atomic<int> reads = 0;
  std::atomic<int> torn = 0;
  std::thread reader([&] {
    while (writing || reads == 0) {
      auto text = read_whole_file(path);
      if (!text) continue;
      if (*text != first && *text != second) ++torn;
      ++reads;
    }
  });
  for (int round = 0; round < 300; ++round) {
    const fs::path next = dir.path() / ("instance.json.tmp." + std::to_string(round));
    ASSERT_TRUE(
        create_file_durably(next, bytes_of(round % 2 == 0 ? second : first), fs::perms(0644)));
    auto replaced = replace_file(next, path);
    ASSERT_TRUE(replaced) << "round " << round << ": " << replaced.error().message();
  }
  writing = false;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(test::read_file(path), first);
}

}  // namespace
}  // namespace tarvin::utils::platform
