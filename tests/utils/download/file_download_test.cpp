/*
 * Tests the download of a URL's body to a path on disk: either the whole body ends up at the
 * target, or the call returns an error and whatever was at the target before is still there. Tests
 * script a local HTTP server, run a download into a temporary folder, then check the error
 * variant, the target's contents and often the full listing of the folder, which would expose a
 * leftover temporary file. Failures divide into Http, for trouble with the transfer, including a
 * stop or an exceeded limit, and Io, for trouble with the file system.
 */
#include "utils/download/file_download.hpp"

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_http_server.hpp"
#include "support/flooding_server.hpp"
#include "support/symlinks.hpp"
#include "support/temp_dir.hpp"
#include "utils/error_chain.hpp"

namespace tarvin::utils {
namespace {

namespace fs = std::filesystem;
using test::FakeHttpServer;

// Lists files and folders at every depth as sorted paths relative to dir, since directory
// iteration has no fixed order. generic_string gives forward slashes on every platform, so the
// expected lists can be literals. A folder that cannot be opened yields an empty list, because the
// error_code overload then returns the end iterator.
std::vector<std::string> names_below(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code code;
  for (auto it = fs::recursive_directory_iterator(dir, code);
       it != fs::recursive_directory_iterator(); ++it) {
    names.push_back(fs::relative(it->path(), dir).generic_string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Makes a repeatable pattern in which lost, repeated or swapped blocks show up. Multiplying by 131
// alone would repeat every 256 bytes, so i / 977 shifts the pattern by one every 977 bytes: index
// 1 gives 131, index 2 gives 262 & 0xff = 6, and index 977 gives 244 where the product alone would
// give 243.
std::string bytes_of_size(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return bytes;
}

class FileDownloadTest : public ::testing::Test {
 protected:
  // The parse result is dereferenced unchecked, so path must form a valid URL with the server's
  // address.
  Url url(std::string_view path) const { return *Url::parse(server.url(path)); }

  // GoogleTest builds a new fixture for each test, so served paths and request counts do not carry
  // over. Members are destroyed in reverse order, so the client goes before the server it talks
  // to.
  FakeHttpServer server;
  http::Client client = *http::Client::build();
  test::TempDir dir;
};

TEST_F(FileDownloadTest, StreamsTheBodyIntoMissingFoldersAndLeavesOnlyTheTarget) {
  // Several receive buffers long, so the file is written block by block.
  const std::string body = bytes_of_size(1'000'003);
  server.serve("/lib/a.jar", {.body = body});
  const fs::path target = dir.path() / "libraries" / "g" / "a" / "a.jar";

  ASSERT_TRUE(download_file_to_path(client, url("/lib/a.jar"), target));
  EXPECT_EQ(test::read_file(target), body);
  EXPECT_EQ(names_below(dir.path()),
            (std::vector<std::string>{"libraries", "libraries/g", "libraries/g/a",
                                      "libraries/g/a/a.jar"}));

  // A second download replaces what is there.
  server.serve("/lib/a.jar", {.body = "newer"});
  ASSERT_TRUE(download_file_to_path(client, url("/lib/a.jar"), target));
  EXPECT_EQ(test::read_file(target), "newer");
}

TEST_F(FileDownloadTest, NetworkFailuresSaveNothingAndKeepAnEarlierFile) {
  server.serve("/missing.jar", {.status = 404, .body = "<html>not found</html>"});
  server.serve("/broken.jar", {.status = 503, .body = "busy"});
  server.serve("/cut.jar", {.body = bytes_of_size(50'000), .cut_after = 1000});
  const std::string closed = fmt::format("http://127.0.0.1:{}/x.jar", test::closed_loopback_port());

  struct Case {
    std::string url;
    // Empty when the failure carries no HTTP error status, as with a body cut short or a refused
    // connection.
    std::optional<std::uint16_t> status;
  };
  const std::vector<Case> cases = {
      {server.url("/missing.jar"), 404},
      {server.url("/broken.jar"), 503},
      {server.url("/cut.jar"), std::nullopt},
      {closed, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const fs::path target = dir.path() / "files" / "kept.jar";
    test::write_file(target, "earlier");
    auto fetched = download_file_to_path(client, *Url::parse(c.url), target);
    ASSERT_FALSE(fetched);
    const auto* http = fetched.error().get_if<DownloadFileError::Http>();
    // Guards the dereference below. A failed ASSERT leaves the whole test function, so the
    // remaining cases would not run.
    ASSERT_NE(http, nullptr) << fetched.error().debug();
    EXPECT_EQ(http->cause.status(), c.status);
    EXPECT_TRUE(
        fetched.error().message().starts_with("network request failed while downloading file: "))
        << fetched.error().message();
    EXPECT_EQ(test::read_file(target), "earlier");
    EXPECT_EQ(names_below(dir.path()), (std::vector<std::string>{"files", "files/kept.jar"}));
  }
}

// A server that declares a huge body or never ends it fills no disk: the download stops at its
// limit and keeps an earlier file.
TEST_F(FileDownloadTest, ABodyPastTheLimitFailsWithoutFillingTheDisk) {
  constexpr std::uint64_t kLimit = 300'000;
  // The first pass declares 10 << 30 = 10737418240 bytes, the number expected in the message
  // below. The second declares no length, so the excess can only be noticed by counting the bytes
  // received.
  for (std::optional<std::uint64_t> declared :
       {std::optional<std::uint64_t>(std::uint64_t{10} << 30), std::optional<std::uint64_t>()}) {
    SCOPED_TRACE(declared.value_or(0));
    test::FloodingServer flood({.declared_length = declared});
    const fs::path target = dir.path() / "files" / "kept.jar";
    test::write_file(target, "earlier");
    auto fetched = download_file_to_path(client, *Url::parse(flood.url()), target, {}, kLimit);
    // The bound, 33554432 bytes, is far above kLimit because the server can send more than the
    // client reads: the surplus sits in socket buffers.
    EXPECT_LT(flood.wait_for_body_sent(), std::uint64_t{32} << 20);
    ASSERT_FALSE(fetched);
    ASSERT_TRUE(fetched.error().is<DownloadFileError::Http>()) << fetched.error().debug();
    // The limit's words reach the failure text through the causes.
    EXPECT_EQ(utils::error_with_causes(fetched.error()),
              fmt::format("network request failed while downloading file: request or response "
                          "body error for url ({0}): the response body is larger than 300000 "
                          "bytes{1}",
                          flood.url(), declared ? " (it declares 10737418240 bytes)" : ""));
    EXPECT_EQ(test::read_file(target), "earlier");
    EXPECT_EQ(names_below(dir.path()), (std::vector<std::string>{"files", "files/kept.jar"}));
  }
}

TEST_F(FileDownloadTest, FileFailuresAreIoAndLeaveNoTemporaryFile) {
  server.serve("/a.jar", {.body = "content"});

  // A file where the folder must go: the folders cannot be made.
  test::write_file(dir.path() / "blocker", "x");
  auto no_folder = download_file_to_path(client, url("/a.jar"), dir.path() / "blocker" / "a.jar");
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().is<DownloadFileError::Io>()) << no_folder.error().debug();
  EXPECT_TRUE(no_folder.error().message().starts_with("file I/O failed while downloading file: "));
  // No request was made, so the folders must be created before the server is contacted.
  EXPECT_EQ(server.request_count("/a.jar"), 0u);

  // A folder at the target: the body arrives, the rename is refused and its file goes.
  fs::create_directories(dir.path() / "taken" / "a.jar" / "inside");
  auto no_rename = download_file_to_path(client, url("/a.jar"), dir.path() / "taken" / "a.jar");
  ASSERT_FALSE(no_rename);
  EXPECT_TRUE(no_rename.error().is<DownloadFileError::Io>()) << no_rename.error().debug();
  EXPECT_EQ(names_below(dir.path() / "taken"), (std::vector<std::string>{"a.jar", "a.jar/inside"}));
}

// Someone who can write the folder plants an entry at the temporary name before the body comes:
// the body must never reach what the entry points at, and the entry is not ours to remove.
TEST_F(FileDownloadTest, AnEntryPlantedAtTheTemporaryNameIsNeverWrittenThrough) {
  if (!test::can_make_symlinks()) GTEST_SKIP() << "this system makes no symbolic links";
  server.serve("/a.jar", {.body = "unverified body"});
  const fs::path folder = dir.path() / "libraries";
  const fs::path target = folder / "a.jar";
  const fs::path temp = folder / "a.jar.tmp.planted";
  const fs::path victim = dir.path() / "victim";
  const fs::path absent = dir.path() / "absent";
  // File tests that existing content is kept, HardLink and Link that victim is not changed through
  // another name, and DanglingLink that opening the name does not create absent.
  enum class Plant { File, HardLink, Link, DanglingLink };
  for (Plant plant : {Plant::File, Plant::HardLink, Plant::Link, Plant::DanglingLink}) {
    SCOPED_TRACE(static_cast<int>(plant));
    // remove_all deletes links without following them, so each pass starts with an empty folder
    // and victim is untouched.
    fs::remove_all(folder);
    fs::create_directories(folder);
    test::write_file(victim, "victim");
    switch (plant) {
      case Plant::File: test::write_file(temp, "planted"); break;
      case Plant::HardLink: fs::create_hard_link(victim, temp); break;
      case Plant::Link: fs::create_symlink(victim, temp); break;
      case Plant::DanglingLink: fs::create_symlink(absent, temp); break;
    }
    // This variant takes the temporary path from the caller, which lets the test occupy that exact
    // name beforehand.
    auto fetched = detail::download_file_through(client, url("/a.jar"), target, temp);
    ASSERT_FALSE(fetched);
    EXPECT_TRUE(fetched.error().is<DownloadFileError::Io>()) << fetched.error().debug();
    EXPECT_EQ(test::read_file(victim), "victim");
    EXPECT_FALSE(fs::exists(fs::symlink_status(absent)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    // symlink_status looks at the entry itself. Plain fs::exists(temp) would follow the dangling
    // link and report false even though the link is still there.
    EXPECT_TRUE(fs::exists(fs::symlink_status(temp)));
    if (plant == Plant::File) {
      EXPECT_EQ(test::read_file(temp), "planted");
    }
  }
  // With the name free the same call places the file.
  fs::remove(temp);
  ASSERT_TRUE(detail::download_file_through(client, url("/a.jar"), target, temp));
  EXPECT_EQ(test::read_file(target), "unverified body");
  EXPECT_EQ(names_below(folder), std::vector<std::string>{"a.jar"});
}

TEST_F(FileDownloadTest, AStopRequestEndsTheDownloadWithoutAFile) {
  server.serve("/slow.jar", {.body = "late", .delay = std::chrono::seconds(5)});
  std::stop_source stop;
  // The stop is requested before the call, so the token is already set when the download starts
  // and the result does not depend on timing.
  stop.request_stop();
  auto fetched =
      download_file_to_path(client, url("/slow.jar"), dir.path() / "slow.jar", stop.get_token());
  ASSERT_FALSE(fetched);
  const auto* http = fetched.error().get_if<DownloadFileError::Http>();
  ASSERT_NE(http, nullptr) << fetched.error().debug();
  EXPECT_EQ(http->cause.kind(), http::HttpError::Kind::Cancelled);
  // The target lies directly in the temporary folder, so no parent folder needs creating and even
  // one leftover entry would fail this check.
  EXPECT_TRUE(names_below(dir.path()).empty());
}

}  // namespace
}  // namespace tarvin::utils
