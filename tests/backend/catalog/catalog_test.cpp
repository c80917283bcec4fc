/*
 * Follows a backend's instance catalog from the HTTP answer to the cache file and back. A fetch
 * reports through one channel message that holds the entries or a failure. The failure carries a
 * text when the backend answered wrongly or the URL was refused, and no text when the backend was
 * away. Fetching leaves the cache alone: saving is a separate step that writes the entries to a
 * file named by the SHA-1 of the URL. CatalogCache hands such saves to a runner given by its
 * owner, and the last test checks that the newest request wins in whatever order they run.
 */
#include "backend/catalog/catalog.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/run_loop.hpp"
#include "backend/task_message.hpp"
#include "support/digest.hpp"
#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/runtime.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
namespace runtime = utils::runtime;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using utils::log::Level;

constexpr std::string_view kPath = "/data/instance_manifest.json";

// Each in the form the cache writer gives it, so the cache file's bytes can be spelled out.
constexpr std::string_view kVanilla =
    R"({"id":"vanilla","format":1,"display_name":{"en":"Vanilla","ru":"Ванилла"},"url":"https://packs.example.com/vanilla/meta.json","sha1":"9f2c5a1b7e3d4c6f8a0b1c2d3e4f5a6b7c8d9e0f","auth_backend":{"type":"microsoft"},"required_java_version":"21","minecraft_version":"1.21.1"})";
// Covers what the entry above does not: a display name as a plain string instead of one per
// language, a provider with settings, a loader and optional sets.
constexpr std::string_view kModded =
    R"({"id":"modded","format":2,"display_name":"Modded","url":"https://packs.example.com/modded/meta.json","sha1":"0a1b2c3d4e5f60718293a4b5c6d7e8f901234567","auth_backend":{"type":"ely.by","client_id":"launcher","client_secret":"s3cret","launcher_name":"Tarvin Launcher"},"required_java_version":"17","minecraft_version":"1.20.1","loader":"forge","optional_sets":[{"id":"shaders","display_name":"Shaders","enabled_by_default":false,"mod_ids":["iris","sodium"]}]})";
// Has a higher format number than the others, null for name and auth backend, and no Minecraft
// version. Such an entry must still be kept and written back, nulls included.
constexpr std::string_view kFuture =
    R"({"id":"future","format":7,"display_name":null,"url":"https://packs.example.com/future/meta.json","sha1":"ffffffffffffffffffffffffffffffffffffffff","auth_backend":null,"required_java_version":"25"})";

// The catalog as a backend publishes it: spaced out, one entry carrying a key the launcher does
// not know, the document a key of its own.
std::string published_catalog() {
  std::string future(kFuture);
  // size() - 1 is the position of the closing brace, so the new member lands just inside the
  // object, after the last one.
  future.insert(future.size() - 1, R"(,"banner":{"colour":"red"})");
  return std::string("{\n  \"instances\": [\n    ") + std::string(kVanilla) + ",\n    " +
         std::string(kModded) + ",\n    " + future + "\n  ]\n}\n";
}

// The compact form expected on disk: the same entries in the published order, without the spacing
// and without the "banner" key, which is lost because the cache is written from the parsed
// entries.
std::string cache_document() {
  return std::string(R"({"instances":[)") + std::string(kVanilla) + "," + std::string(kModded) +
         "," + std::string(kFuture) + "]}";
}

// Gives each test a server and a client of its own. The data folder does not exist until a test
// saves or writes something, and some tests rely on that.
class Catalog : public test::TempDataDirTest {
 protected:
  // The one message a fetch sent.
  CatalogFetched fetch(const utils::Url& url, const utils::http::Client& with) {
    // The fetch has sent its message by the time it returns, so try_recv need not wait.
    auto [sender, receiver] = runtime::channel<BackendTaskMessage>();
    fetch_backend_manifest(with, url, sender);
    // Drops the last sender held here. Once the message is taken, the channel then reports Closed,
    // which proves that no second message was sent and that the fetch kept no sender.
    sender = {};
    auto message = receiver.try_recv();
    EXPECT_TRUE(message.has_value());
    EXPECT_EQ(receiver.try_recv().error(), runtime::TryRecvError::Closed);  // only one
    // Returns a failure with a text, so that a caller fails on its own checks instead of reading a
    // missing message.
    if (!message) return CatalogFetched{url, std::unexpected(std::string("no message"))};
    return std::get<CatalogFetched>(std::move(message->kind));
  }
  CatalogFetched fetch(const utils::Url& url) { return fetch(url, client); }

  utils::Url url_of(std::string_view path) const { return *utils::Url::parse(server.url(path)); }

  // Must stay declared before the client: members are destroyed in reverse order, so the client
  // and its open connections go first and cannot hold up the server's end.
  test::FakeHttpServer server;
  utils::http::Client client = *utils::http::Client::build();
};

// The whole round trip: fetch, save, stop the backend, load.
TEST_F(Catalog, FetchedCatalogIsCachedAndReadBackWithTheBackendGone) {
  server.serve(std::string(kPath), {.body = published_catalog()});
  const utils::Url url = url_of(kPath);
  test::LogCapture logs;

  // A client of its own, so no kept-alive connection holds the server when it stops.
  std::optional<utils::http::Client> own = utils::http::Client::build().value();
  CatalogFetched fetched = fetch(url, *own);
  own.reset();
  EXPECT_EQ(fetched.url, url);
  ASSERT_TRUE(fetched.result.has_value());
  ASSERT_EQ(fetched.result->size(), 3u);
  EXPECT_EQ((*fetched.result)[1].optional_sets->at(0).mod_ids,
            (std::vector<std::string>{"iris", "sodium"}));
  EXPECT_TRUE(logs.contains(Level::Info, kCatalogLogTarget,
                            "Fetching backend manifest from " + url.href()));
  EXPECT_TRUE(
      logs.contains(Level::Info, kCatalogLogTarget,
                    "Fetched backend manifest from " + url.href() + ": 3 published instances"));

  ASSERT_TRUE(save_cached_manifest(data_dir(), url, *fetched.result).has_value());
  const fs::path file = data_dir() / "catalog_cache" / (test::sha1_hex(url.href()) + ".json");
  EXPECT_EQ(catalog_cache_path(data_dir(), url), file);
  // 40 hexadecimal digits of the SHA-1 plus the 5 characters of ".json" make 45.
  EXPECT_EQ(file.filename().string().size(), 45u);
  // Compares with the compact text, not with the body the server sent, so both the writer's format
  // and the loss of unknown keys are pinned.
  EXPECT_EQ(test::read_file(file), cache_document());

  // With the server stopped, the entries read next can come from nowhere but the disk.
  server.stop();
  auto cached = load_cached_manifest(data_dir(), url);
  ASSERT_TRUE(cached.has_value()) << cached.error().message();
  EXPECT_EQ(*cached, *fetched.result);
}

// No entries is a success like any other and must not be taken for a failure or a missing cache.
TEST_F(Catalog, EmptyCatalogIsCachedAsAnEmptyList) {
  server.serve(std::string(kPath), {.body = R"({"instances":[]})"});
  const utils::Url url = url_of(kPath);
  test::LogCapture logs;
  CatalogFetched fetched = fetch(url);
  ASSERT_TRUE(fetched.result.has_value());
  EXPECT_TRUE(fetched.result->empty());
  // The log is searched for a part of the message, so the URL in front need not be repeated.
  EXPECT_TRUE(logs.contains(Level::Info, kCatalogLogTarget, ": 0 published instances"));
  ASSERT_TRUE(save_cached_manifest(data_dir(), url, *fetched.result).has_value());
  EXPECT_EQ(test::read_file(catalog_cache_path(data_dir(), url)), R"({"instances":[]})");
}

// What the backend answered decides between a catalog and a failure with its text; whatever it
// was, the backend was reachable and the cache is left alone.
TEST_F(Catalog, AnswersOfTheBackendAreCatalogsOrFailuresWithText) {
  // A row with `entries` set expects a catalog of that size; a row without it expects a failure,
  // whose text the loop picks by status.
  struct Case {
    std::string name;
    int status = 200;
    std::string body{};
    std::optional<std::size_t> entries{};  // none: a failure
    std::string text_after_url = "";       // the failure text after "... for url (<url>)"
    std::string decode_text = "";          // a part of the reader's refusal
  };
  const std::string one = std::string("[") + std::string(kFuture) + "]";
  // In the array form the document's single field is given by position, so the outer array must
  // hold exactly one element, the list of entries. "[]" therefore lacks it and "[[],[]]" has one
  // too many. The 500 row sends a valid catalog to show that the status alone makes it a failure.
  const std::vector<Case> cases = {
      {.name = "extra key", .body = R"({"next":{"page":2},"instances":)" + one + "}", .entries = 1},
      {.name = "array form", .body = "[" + one + "]", .entries = 1},
      {.name = "instances twice",
       .body = R"({"instances":[],"instances":[]})",
       .decode_text = "duplicate field `instances`"},
      {.name = "no instances", .body = R"({"foo":1})", .decode_text = "missing field `instances`"},
      {.name = "empty array", .body = "[]", .decode_text = "1 element"},
      {.name = "two arrays", .body = "[[],[]]", .decode_text = "trailing"},
      {.name = "trailing text", .body = R"({"instances":[]} x)", .decode_text = "trailing"},
      {.name = "bad entry",
       .body = R"({"instances":[{"id":"x"}]})",
       .decode_text = "missing field `url`"},
      {.name = "not found", .status = 404, .text_after_url = ""},
      {.name = "server error", .status = 500, .body = R"({"instances":[]})"},
  };
  const utils::Url url = url_of(kPath);
  // Puts an empty catalog in the cache first, so that a fetch that wrote to it, or deleted it,
  // would be noticed.
  ASSERT_TRUE(save_cached_manifest(data_dir(), url, {}).has_value());
  const fs::path file = catalog_cache_path(data_dir(), url);
  const std::string before = test::read_file(file);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.serve(std::string(kPath), {.status = c.status, .body = c.body});
    test::LogCapture logs;
    CatalogFetched fetched = fetch(url);
    // Every row gets an answer, so none may be logged as the backend being offline.
    EXPECT_FALSE(logs.contains(Level::Warn, kCatalogLogTarget, "offline"));
    EXPECT_EQ(test::read_file(file), before);
    if (c.entries) {
      // The error is itself an optional text, hence value_or for a failure without one.
      ASSERT_TRUE(fetched.result.has_value()) << fetched.result.error().value_or("");
      EXPECT_EQ(fetched.result->size(), *c.entries);
      continue;
    }
    ASSERT_FALSE(fetched.result.has_value());
    // The text must be present here: its absence is how a caller learns that the backend was away.
    ASSERT_TRUE(fetched.result.error().has_value());
    const std::string& text = *fetched.result.error();
    if (c.status == 404) {
      EXPECT_EQ(text,
                "network request failed while fetching manifest: HTTP status client error (404 "
                "Not Found) for url (" +
                    url.href() + ")");
    } else if (c.status == 500) {
      EXPECT_EQ(text,
                "network request failed while fetching manifest: HTTP status server error (500 "
                "Internal Server Error) for url (" +
                    url.href() + ")");
    } else {
      // The text is the client's one line; the reader's refusal is in the details.
      EXPECT_EQ(text,
                "network request failed while fetching manifest: error decoding response body "
                "for url (" +
                    url.href() + ")");
      // The first line announces the fetch, the second reports the failure. Index 1 is therefore
      // the one that carries the reader's refusal.
      ASSERT_EQ(logs.with_target(kCatalogLogTarget).size(), 2u);
      EXPECT_THAT(logs.with_target(kCatalogLogTarget)[1].message, HasSubstr(c.decode_text));
    }
    // Ends at the opening brace because the details that follow differ from row to row.
    EXPECT_TRUE(logs.contains(Level::Error, kCatalogLogTarget,
                              "Failed to fetch backend manifest at " + url.href() + ": " + text +
                                  "; details: Http(HttpError {"));
  }
}

// No connection and no answer in time are the backend being away: no text, a warning, and no
// error line.
TEST_F(Catalog, UnreachableBackendHasNoText) {
  // Answers only after 5 s, while the client below waits 200 ms for the response head. The wide
  // gap keeps a slow machine from changing the outcome.
  server.serve("/silent", {.body = R"({"instances":[]})", .delay = 5s});
  const utils::http::Client impatient =
      *utils::http::Client::build({.response_head_timeout = 200ms});
  // Nothing listens on this port, so the connection is refused, whereas the silent URL connects
  // and then runs into the timeout. Both must end the same way.
  const utils::Url closed = *utils::Url::parse(
      "http://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + std::string(kPath));
  const utils::Url silent = url_of("/silent");

  for (const utils::Url& url : {closed, silent}) {
    SCOPED_TRACE(url.href());
    test::LogCapture logs;
    CatalogFetched fetched = fetch(url, impatient);
    ASSERT_FALSE(fetched.result.has_value());
    // The result is a failure, but an empty one: nullopt here means "away", not "no error".
    EXPECT_EQ(fetched.result.error(), std::nullopt);
    EXPECT_TRUE(logs.contains(
        Level::Warn, kCatalogLogTarget,
        "Backend manifest at " + url.href() + " is offline or timed out: Http(HttpError {"));
    EXPECT_TRUE(logs.with_target(kCatalogLogTarget).size() == 2u);  // fetching, offline
  }
  // Neither failure may create the data folder, let alone a cache file.
  EXPECT_FALSE(fs::exists(data_dir()));
}

// A URL the client will not send is no sign of the backend being away.
TEST_F(Catalog, RefusedUrlIsAFailureWithText) {
  const utils::Url url = *utils::Url::parse("file:///srv/instance_manifest.json");
  CatalogFetched fetched = fetch(url);
  ASSERT_FALSE(fetched.result.has_value());
  ASSERT_TRUE(fetched.result.error().has_value());
  EXPECT_THAT(*fetched.result.error(),
              StartsWith("network request failed while fetching manifest: "));
}

TEST_F(Catalog, CacheFileIsNamedByTheSerialisedUrl) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  // Parsing lower-cases the host and turns an empty path into "/", so the first two pairs share a
  // file. A trailing slash, the case of the path and a query are kept, so the other pairs do not.
  const std::vector<Case> cases = {
      {"https://Packs.EXAMPLE.com/data/instance_manifest.json",
       "https://packs.example.com/data/instance_manifest.json", true},
      {"https://packs.example.com", "https://packs.example.com/", true},
      {"https://packs.example.com/data/", "https://packs.example.com/data", false},
      {"https://packs.example.com/Data", "https://packs.example.com/data", false},
      {"https://packs.example.com/data?a=1", "https://packs.example.com/data", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    const utils::Url a = *utils::Url::parse(c.a);
    const utils::Url b = *utils::Url::parse(c.b);
    EXPECT_EQ(catalog_cache_path(data_dir(), a) == catalog_cache_path(data_dir(), b), c.same);
    // Hashes href(), the parsed form, rather than the text of the row; hashing the raw text would
    // give the first pair two names.
    EXPECT_EQ(catalog_cache_path(data_dir(), a).filename().string(),
              test::sha1_hex(a.href()) + ".json");
  }
  EXPECT_FALSE(fs::exists(data_dir()));  // naming touches nothing
}

TEST_F(Catalog, CacheFailuresAreTheFileVariants) {
  const utils::Url url =
      *utils::Url::parse("https://packs.example.com/data/instance_manifest.json");
  // A cache that was never written is an error, not an empty catalog, so a caller can tell the two
  // apart.
  auto missing = load_cached_manifest(data_dir(), url);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is<CatalogError::ReadFileJson>());
  EXPECT_THAT(
      missing.error().message(),
      StartsWith("failed to read manifest JSON file: failed to read JSON file from disk: "));

  // The first object alone would be a valid cache. The second value after it makes the file
  // corrupt, because the whole text must be one document.
  test::write_file(catalog_cache_path(data_dir(), url), R"({"instances":[]} {})");
  auto corrupt = load_cached_manifest(data_dir(), url);
  ASSERT_FALSE(corrupt.has_value());
  EXPECT_THAT(
      corrupt.error().message(),
      StartsWith("failed to read manifest JSON file: failed to parse JSON file from disk: "));
  EXPECT_THAT(corrupt.error().debug(), StartsWith("ReadFileJson("));

  // A file where the folder must go.
  fs::remove_all(data_dir() / "catalog_cache");
  // The folder was cleared just before, since the corrupt file had created it and a plain file
  // cannot take its name while it exists.
  test::write_file(data_dir() / "catalog_cache", "");
  auto blocked = save_cached_manifest(data_dir(), url, {});
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().is<CatalogError::WriteFileJson>());
  EXPECT_THAT(blocked.error().message(), StartsWith("failed to write manifest JSON file: "));

  // The background save only logs it.
  test::LogCapture logs;
  // Runs the work on the spot, so the log line is there as soon as save() returns. The folder's
  // name is still taken by the plain file from above, so this save fails too.
  const CatalogCache at_once([](const std::function<void()>& work) { work(); });
  at_once.save(data_dir(), url, std::make_shared<const CatalogEntries>());
  EXPECT_TRUE(logs.contains(Level::Warn, kLogTarget,
                            "Failed to save cached backend manifest for " + url.href() +
                                ": failed to write manifest JSON file: "));
}

// Saves run on other threads and may start in any order; the newest catalog must stay, and a
// removal must not be undone by a save that was still waiting.
TEST_F(Catalog, TheLatestSaveOrRemovalWinsWhateverOrderTheWorkRuns) {
  // Declared before the cache because the cache's runner refers to it.
  std::vector<std::function<void()>> queued;
  const CatalogCache cache([&](std::function<void()> work) { queued.push_back(std::move(work)); });
  const auto url = *utils::Url::parse("http://backend.test/catalog.json");
  // Sets the URL and a 40-character hash besides the id, so that the entry can be read back from
  // the file; the id tells which save wrote it.
  auto entries = [](std::string_view id) {
    CatalogEntries list(1);
    list[0].id = std::string(id);
    list[0].url = *utils::Url::parse("http://backend.test/meta.json");
    list[0].sha1 = std::string(40, 'a');
    return std::make_shared<const CatalogEntries>(std::move(list));
  };
  // Runs the waiting work backwards, so the oldest save comes last, and then empties the queue so
  // that nothing runs again in the next stage.
  auto run_newest_first = [&] {
    for (auto work = queued.rbegin(); work != queued.rend(); ++work) (*work)();
    queued.clear();
  };

  cache.save(data_dir(), url, entries("older"));
  cache.save(data_dir(), url, entries("newer"));
  run_newest_first();
  auto cached = load_cached_manifest(data_dir(), url);
  ASSERT_TRUE(cached);
  ASSERT_EQ(cached->size(), 1U);
  // "newer" ran first and "older" after it. The late one has to notice that it was overtaken and
  // write nothing, or its id would be found here.
  EXPECT_EQ((*cached)[0].id, "newer");

  cache.save(data_dir(), url, entries("after removal"));
  // The removal acts at once, while the save requested just before it is still in the queue.
  ASSERT_TRUE(cache.remove(data_dir(), url));
  run_newest_first();
  // The waiting save has now run. The file must still be gone, which takes both a removal of the
  // "newer" catalog and a late save that gives way to it.
  EXPECT_FALSE(fs::exists(catalog_cache_path(data_dir(), url)));
  // Removing what is not there counts as success, so callers need not check first.
  EXPECT_TRUE(cache.remove(data_dir(), url));  // nothing there
}

}  // namespace
}  // namespace tarvin::backend
