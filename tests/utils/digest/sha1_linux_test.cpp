// File digests against the system's sha1sum, with the errors and file types of Linux.

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "utils/digest/sha1.hpp"

namespace tarvin::utils {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bytes that repeat with no period a block size would hide.
std::string noise(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

TEST(Sha1, FileDigestsAgreeWithSha1sum) {
  test::TempDir dir;
  const std::size_t sizes[] = {0, 1, 65535, 65536, 65537, 2 * 65536, 3 * 1024 * 1024 + 17};
  std::vector<fs::path> files;
  for (std::size_t size : sizes) {
    files.push_back(dir.path() / ("file-" + std::to_string(size)));
    test::write_file(files.back(), noise(size, static_cast<std::uint32_t>(size)));
  }

  test::ChildProcess::Options options{.program = "/usr/bin/sha1sum", .cwd = dir.path()};
  for (const fs::path& file : files) options.args.push_back(file.filename());
  auto child = test::ChildProcess::spawn(options);
  ASSERT_TRUE(child) << child.error();
  auto status = child->wait_for(60s);
  ASSERT_TRUE(status && status->exited && status->code == 0) << child->stderr_text();
  std::map<std::string, std::string> expected;
  std::istringstream lines(child->stdout_text());
  for (std::string digest, name; lines >> digest >> name;) expected[name] = digest;

  for (const fs::path& file : files) {
    auto digest = sha1_file(file);
    ASSERT_TRUE(digest) << digest.error().message();
    EXPECT_EQ(*digest, expected[file.filename()]) << file;
    EXPECT_EQ(digest->size(), 40u);
    EXPECT_EQ(*hash_file_sha1(file), *digest);
  }
}

TEST(Sha1, FileErrorsComeFromTheFileSystemUnchanged) {
  test::TempDir dir;
  test::write_file(dir.path() / "present", "content");
  struct Case {
    fs::path path;
    IoError::Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {dir.path() / "missing", IoError::Kind::NotFound, "No such file or directory (os error 2)"},
      {dir.path(), IoError::Kind::IsADirectory, "Is a directory (os error 21)"},
      {dir.path() / "present" / "inner", IoError::Kind::NotADirectory,
       "Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    auto digest = sha1_file(c.path);
    ASSERT_FALSE(digest) << c.path;
    EXPECT_EQ(digest.error().kind(), c.kind) << c.path;
    EXPECT_EQ(digest.error().message(), c.message);
  }
}

// A FIFO planted where a file belongs would block the open until a writer comes; a device may
// never end. Each hash runs on a thread of its own, so a fault fails the test instead of hanging
// it.
TEST(Sha1, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  test::TempDir dir;
  const fs::path fifo = dir.path() / "client.jar";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& path : {fifo, fs::path("/dev/zero")}) {
    SCOPED_TRACE(path.string());
    std::stop_source stop;
    std::promise<std::expected<std::string, IoError>> promise;
    auto future = promise.get_future();
    std::thread hasher([&] { promise.set_value(sha1_file(path, stop.get_token())); });
    const bool answered = future.wait_for(10s) == std::future_status::ready;
    if (!answered) {
      // Free a hash that waits: a writer comes and goes, and the read stops at its next block.
      stop.request_stop();
      const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    hasher.join();
    ASSERT_TRUE(answered) << "the hash waited";
    auto digest = future.get();
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error().kind(), IoError::Kind::InvalidInput);
    EXPECT_EQ(digest.error().message(), "not a regular file");
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
}

}  // namespace
}  // namespace tarvin::utils
