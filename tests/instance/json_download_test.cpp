/*
 * Checks downloading a JSON document to a file against a local fake server. Bad JSON, an HTTP
 * error status and a good document are fetched in turn to one target, and a last download aims at
 * a path that a folder occupies. After each step both the returned value or error and what lies on
 * the disk are compared.
 */
#include "instance/json_download.hpp"

#include <filesystem>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"
#include "utils/json/free_value.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

// Dereferences the parse result at once, so the text must be a valid URL.
utils::Url url(const std::string& text) { return *utils::Url::parse(text); }

// The received bytes are stored as they came (never re-serialised), and only once they parse;
// every failure leaves what was at the target.
TEST(DownloadJsonToFile, StoresTheBodyOnlyOnceItParses) {
  test::FakeHttpServer server;
  // The uneven spacing and final line feed would not survive parsing and writing again, so an
  // equal file proves the raw bytes were stored.
  const std::string body = "{ \"b\" : [1,  2],\n  \"a\": {} }\n";
  server.serve("/doc.json", {.body = body});
  server.serve("/bad.json", {.body = "{\"b\": "});
  server.serve("/down.json", {.status = 503});
  const utils::http::Client client = *utils::http::Client::build();
  test::TempDir temp;

  struct Case {
    std::string path;
    std::string_view failure;  // empty: success
  };
  // Order matters: both failures run while the target still holds "old", and the success comes
  // last because it replaces that content.
  const Case cases[] = {
      {"/bad.json", "failed to parse downloaded JSON: "},
      {"/down.json", "network request failed while fetching JSON file: HTTP status server error"},
      {"/doc.json", ""},
  };
  const fs::path target = temp.path() / "versions" / "x" / "x.json";
  test::write_file(target, "old");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto value =
        download_json_to_file<utils::json::FreeValue>(client, url(server.url(c.path)), target);
    if (c.failure.empty()) {
      ASSERT_TRUE(value) << value.error().message();
      EXPECT_EQ((*value)["b"], utils::json::FreeValue::array({1, 2}));
      EXPECT_EQ(test::read_file(target), body);
    } else {
      ASSERT_FALSE(value);
      EXPECT_THAT(value.error().message(), StartsWith(c.failure));
      EXPECT_EQ(test::read_file(target), "old");
    }
  }

  // A folder where the file must go: the save fails, the folder stays.
  fs::create_directories(temp.path() / "dir.json" / "inner");
  auto blocked = download_json_to_file<utils::json::FreeValue>(client, url(server.url("/doc.json")),
                                                               temp.path() / "dir.json");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().is<DownloadJsonError::Io>()) << blocked.error().debug();
  EXPECT_THAT(blocked.error().message(),
              StartsWith("file I/O failed while saving downloaded JSON file: "));
  EXPECT_TRUE(fs::is_directory(temp.path() / "dir.json" / "inner"));
}

}  // namespace
}  // namespace tarvin::instance
