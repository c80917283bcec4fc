/*
 * Checks the installing of a Java runtime, from choosing a version and asking the Zulu package API
 * to downloading, verifying, unpacking and proving the archive. A loopback FakeHttpServer plays
 * the API with recorded answers, and archives are built on the spot from fake runtimes. The early
 * tests take one step at a time; the two provisioning fixtures then run the whole path, once
 * through the API and once from a URL in instance metadata. Besides the result, they look at the
 * reporter's calls, the requests the server counted and what is left in the data folder.
 */
#include "utils/java/install.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/digest.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_java_files.hpp"
#include "support/java_archive_files.hpp"
#include "support/log_capture.hpp"
#include "support/raw_socket.hpp"
#include "support/temp_dir.hpp"
#include "utils/java/discovery.hpp"
#include "utils/json/free_value.hpp"
#include "utils/json/json.hpp"
#include "utils/platform/file_io.hpp"

namespace tarvin::utils {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::fake_runtime_entries;
using test::FakeHttpServer;
using test::make_archive;
using test::read_file;
using test::tree_snapshot;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::string_view kPackageUuid = "1a7af289-6dd8-4db2-8615-3033731c9c85";
// Compared as a whole string, so the order of the parameters matters as much as their values; the
// provisioning fixture's server offers its package only for an exact match.
constexpr std::string_view kLinuxQuery =
    "java_version=17&os=linux-glibc&arch=x64&archive_type=tar.gz&java_package_type=jre&javafx_"
    "bundled=false"
    "&latest=true&release_status=ga";
constexpr std::string_view kWindowsQuery =
    "java_version=17&os=windows&arch=x64&archive_type=zip&java_package_type=jre&javafx_bundled="
    "false"
    "&latest=true&release_status=ga";

bool on_windows() { return platform::TargetPlatform::host().os == "windows"; }

const fs::path kAzulFixtures = fs::path(TARVIN_FIXTURES_DIR) / "upstream/java_runtime/azul";

// A document that does not parse marks the test as failed and yields an empty value, so the caller
// carries on instead of dereferencing an error.
json::FreeValue fixture_json(const fs::path& path) {
  auto value = json::parse_free(read_file(path));
  EXPECT_TRUE(value) << path;
  return value ? *value : json::FreeValue();
}

// Every call in order, and the bytes counted.
struct RecordingReporter : ProgressReporter {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::uint64_t advanced = 0;

  void set_total(std::uint64_t total) override {
    std::lock_guard lock(mutex);
    calls.push_back(fmt::format("total {}", total));
  }
  void advance(std::uint64_t amount) override {
    std::lock_guard lock(mutex);
    advanced += amount;
    // A run of advances is noted once, because the number of blocks a body arrives in varies; the
    // bytes are summed separately. After total 1500, advances of 1000 and 500 leave "total 1500",
    // "advance" and a sum of 1500.
    if (calls.empty() || calls.back() != "advance") calls.push_back("advance");
  }
  void rewind(std::uint64_t amount) override { calls.push_back(fmt::format("rewind {}", amount)); }
  void set_label(std::string_view label) override {
    calls.push_back(fmt::format("label {}", label));
  }
  void finish() override { calls.push_back("finish"); }
};

std::vector<std::string> java_downloads_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code code;
  // With the error code a missing folder gives an empty range instead of an exception, so "no
  // downloads left" also holds where ".tmp" was not created.
  for (const auto& entry : fs::directory_iterator(folder, code)) {
    if (entry.path().filename().string().starts_with("java_download."))
      names.push_back(entry.path().string());
  }
  return names;
}

http::Client make_client() {
  auto client = http::Client::build({.connect_timeout = 4s});
  EXPECT_TRUE(client);
  return *client;
}

// ---- Version, platform and query --------------------------------------------------------------

struct VersionDocument {
  // Just the members required_java_version reads from a version document; the optional covers
  // versions that do not name a Java.
  struct Java {
    std::uint64_t major_version;
  };
  std::optional<Java> java_version;
};

TEST(RequiredJavaVersionTest, TheFirstVersionDecidesAndEightIsTheDefault) {
  using Chain = std::vector<VersionDocument>;
  EXPECT_EQ(required_java_version(Chain{{VersionDocument::Java{21}}}), "21");
  EXPECT_EQ(required_java_version(Chain{{VersionDocument::Java{17}}, {VersionDocument::Java{21}}}),
            "17");
  EXPECT_EQ(required_java_version(Chain{}), "8");
  // The first version names no Java, and the answer is the default 8: the 21 of the second version
  // is not consulted.
  EXPECT_EQ(required_java_version(Chain{{std::nullopt}, {VersionDocument::Java{21}}}), "8");
}

TEST(JavaPlatformTest, NamesFollowThePlatformTable) {
  EXPECT_EQ(host_java_platform(), (on_windows() ? JavaPlatformNames{"windows", "x64"}
                                                : JavaPlatformNames{"linux", "x64"}));
  EXPECT_EQ(host_java_platform(platform::TargetPlatform::windows_x86_64()),
            (JavaPlatformNames{"windows", "x64"}));
  // Starts from the host and changes the two fields that decide the names: "osx" has to come out
  // as "macos" and "arm64" as "aarch64".
  platform::TargetPlatform mac = platform::TargetPlatform::host();
  mac.os = "osx";
  mac.arch = "arm64";
  EXPECT_EQ(host_java_platform(mac), (JavaPlatformNames{"macos", "aarch64"}));

  // The archive kind is part of the lookup: Windows has a zip row and no tar.gz row, so this gives
  // null where the next line finds one.
  EXPECT_EQ(find_zulu_platform("windows", "x64", "tar.gz"), nullptr);
  ASSERT_NE(find_zulu_platform("windows", "x64", "zip"), nullptr);
  EXPECT_EQ(find_zulu_platform("windows", "x64", "zip")->api_os, "windows");
  ASSERT_NE(find_zulu_platform("linux", "x64", "tar.gz"), nullptr);
  EXPECT_EQ(find_zulu_platform("linux", "x64", "tar.gz")->api_os, "linux-glibc");
  EXPECT_EQ(find_zulu_platform("macos", "aarch64", "zip"), nullptr);
  // The match is case-sensitive.
  EXPECT_EQ(find_zulu_platform("Linux", "x64", "tar.gz"), nullptr);
  // The order is the order of trying: tar.gz before zip.
  EXPECT_THAT(java_archive_candidates(), ElementsAre("tar.gz", "zip"));

  EXPECT_EQ(java_version_query("17", *find_zulu_platform("windows", "x64", "zip")),
            "java_version=17&os=windows&arch=x64&archive_type=zip&java_package_type=jre&javafx_"
            "bundled=false"
            "&latest=true&release_status=ga");
}

TEST(JavaRuntimeUrlTest, MetadataRuntimesComeOverHttpsOrFromLoopback) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"https://cdn.example.com/jre.zip", true}, {"HTTPS://CDN.EXAMPLE.COM/jre.zip", true},
      {"http://cdn.example.com/jre.zip", false}, {"http://127.0.0.1:8080/jre.zip", true},
      {"http://127.8.9.10/jre.zip", true},       {"http://[::1]/jre.zip", true},
      {"http://localhost/jre.zip", false},       {"http://128.0.0.1/jre.zip", false},
      {"ftp://cdn.example.com/jre.zip", false},  {"file:///tmp/jre.zip", false},
  };
  for (const auto& [text, trusted] : cases) {
    EXPECT_EQ(is_trusted_runtime_url(*Url::parse(text)), trusted) << text;
  }
}

class ZuluQueryTest : public ::testing::Test {
 protected:
  // Puts the answer on the packages path and asks for a Linux Java 17. A test may call it
  // repeatedly, each call with an answer of its own.
  std::expected<std::optional<ZuluPackage>, JavaInstallError> query(
      FakeHttpServer::Response answer) {
    server_.serve(std::string(kZuluPackagesPath), std::move(answer));
    return query_zulu_package(client_, endpoints_, "17",
                              *find_zulu_platform("linux", "x64", "tar.gz"));
  }

  FakeHttpServer server_;
  // Needs the server's address, so it must stay declared after server_.
  Endpoints endpoints_ = Endpoints::all_at(*Url::parse(server_.base_url()));
  http::Client client_ = make_client();
};

TEST_F(ZuluQueryTest, TheFirstPackageOfTheAnswerIsProposed) {
  auto package = query(
      {.body = read_file(kAzulFixtures / "packages.json"), .content_type = "application/json"});

  ASSERT_TRUE(package) << package.error().message();
  ASSERT_TRUE(*package);
  // The recorded answer starts with a Java 26 for macOS, though the query asks for Java 17 on
  // Linux. It is proposed all the same: the first entry is taken as it comes, and the filtering is
  // left to the API's query.
  EXPECT_EQ((*package)->name, "zulu26.32.203-ca-jre26.0.2.1-macosx_x64.zip");
  EXPECT_EQ((*package)->download_url.href(),
            "https://cdn.azul.com/zulu/bin/zulu26.32.203-ca-jre26.0.2.1-macosx_x64.zip");
  EXPECT_EQ((*package)->package_uuid, "c4c965f6-654c-4511-987c-dce3a44fbcc2");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].path, kZuluPackagesPath);
  EXPECT_EQ(server_.requests()[0].query, kLinuxQuery);
}

TEST_F(ZuluQueryTest, AnswersThatNameNoUsablePackage) {
  const std::string uuid = fmt::format("\"package_uuid\":\"{}\"", kPackageUuid);
  struct Case {
    std::string body;
    std::string_view variant;  // "" for no package
  };
  // An empty array is a success without a package. Otherwise the variant tells how far reading
  // got: no array, no text as name, no text as download URL, a URL that is relative, and "Json"
  // for a missing or malformed package id, for text that is not JSON, and for a second document
  // after the first.
  const std::vector<Case> cases{
      {"[]", ""},
      {"  [ ]\n", ""},
      {R"({"message":"Not Found"})", "NoVersionsArray"},
      {R"(["zulu.tar.gz"])", "NoPackageName"},
      {fmt::format(R"([{{"download_url":"https://x/a.tar.gz",{}}}])", uuid), "NoPackageName"},
      {fmt::format(R"([{{"name":7,"download_url":"https://x/a.tar.gz",{}}}])", uuid),
       "NoPackageName"},
      {fmt::format(R"([{{"name":"a.tar.gz","download_url":5,{}}}])", uuid), "NoDownloadURL"},
      {fmt::format(R"([{{"name":"a.tar.gz",{}}}])", uuid), "NoDownloadURL"},
      {fmt::format(R"([{{"name":"a.tar.gz","download_url":"/zulu/a.tar.gz",{}}}])", uuid), "Url"},
      {R"([{"name":"a.tar.gz","download_url":"https://x/a.tar.gz"}])", "Json"},
      {R"([{"name":"a.tar.gz","download_url":"https://x/a.tar.gz","package_uuid":"../../x"}])",
       "Json"},
      {"<html>Bad Gateway</html>", "Json"},
      {"[] []", "Json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto package = query({.body = c.body});
    // An empty variant means the call must succeed with an empty optional, which is different from
    // an error.
    if (c.variant.empty()) {
      ASSERT_TRUE(package) << package.error().message();
      EXPECT_FALSE(*package);
      continue;
    }
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error().variant_name(), c.variant) << package.error().message();
  }
  // The status does not decide here: the 404's body is read like any other, and as an object it
  // fails for not being an array.
  EXPECT_EQ(query({.status = 404, .body = R"({"message":"Not Found"})"}).error().message(),
            "Java metadata response does not contain a versions array");
}

TEST_F(ZuluQueryTest, TheAnswerIsDecodedByItsCharset) {
  // The byte E9 is "é" in ISO-8859-1 but not valid UTF-8 in this place. The name must come back as
  // C3 A9, which takes honouring the charset, here written in quotes.
  const std::string latin1_name = "zulu-\xE9.tar.gz";
  const std::string body =
      fmt::format(R"([{{"name":"{}","download_url":"https://x/a.tar.gz","package_uuid":"{}"}}])",
                  latin1_name, kPackageUuid);
  auto latin1 = query({.body = body, .content_type = "application/json; charset=\"ISO-8859-1\""});
  ASSERT_TRUE(latin1) << latin1.error().message();
  EXPECT_EQ((*latin1)->name, "zulu-\xC3\xA9.tar.gz");

  const std::string utf8 = fmt::format(
      R"([{{"name":"zulu.tar.gz","download_url":"https://x/a.tar.gz","package_uuid":"{}"}}])",
      kPackageUuid);
  // The byte order mark has to be dropped before parsing, since JSON text may not begin with one.
  auto with_bom = query({.body = "\xEF\xBB\xBF" + utf8, .content_type = "application/json"});
  ASSERT_TRUE(with_bom) << with_bom.error().message();
  EXPECT_EQ((*with_bom)->name, "zulu.tar.gz");
}

TEST_F(ZuluQueryTest, AnUnreachableApiIsAnHttpFailure) {
  // A port on which nothing listens, so the connection is refused at once and no real host is
  // contacted.
  Endpoints closed = Endpoints::all_at(
      *Url::parse(fmt::format("http://127.0.0.1:{}", test::closed_loopback_port())));
  auto package =
      query_zulu_package(client_, closed, "17", *find_zulu_platform("linux", "x64", "tar.gz"));
  ASSERT_FALSE(package);
  EXPECT_TRUE(package.error().is<JavaInstallError::Http>());
  EXPECT_THAT(package.error().message(),
              HasSubstr("network request failed while downloading Java: "));
}

// The package details the API publishes: the digest is read, everything else is passed over.
TEST(RealDocumentsZuluPackageDetails, TheDigestOfEachPublishedPackageIsRead) {
  std::vector<fs::path> documents;
  for (const auto& entry : fs::directory_iterator(kAzulFixtures / "versions"))
    documents.push_back(entry.path());
  // An optional folder of further documents; a variable that is set but empty counts as unset.
  if (const char* extra = std::getenv("TARVIN_EXTRA_FIXTURES");
      extra != nullptr && *extra != '\0') {
    // Given to the iterator so that an extra folder without this subfolder adds nothing instead of
    // throwing.
    std::error_code code;
    for (const auto& entry :
         fs::directory_iterator(fs::path(extra) / "java_runtime/azul/versions", code)) {
      documents.push_back(entry.path());
    }
  }
  FakeHttpServer server;
  const Endpoints endpoints = Endpoints::all_at(*Url::parse(server.base_url()));
  const http::Client client = make_client();
  for (const auto& document : documents) {
    SCOPED_TRACE(document.string());
    json::FreeValue details = fixture_json(document);
    // The document's own id becomes the request path, so each one is asked for at its own address,
    // and its digest is read back independently through the JSON value.
    const std::string uuid = details["package_uuid"].get<std::string>();
    server.serve(fmt::format("{}{}", kZuluPackagesPath, uuid), {.body = read_file(document)});

    auto sha256 = query_zulu_package_sha256(client, endpoints, uuid);

    ASSERT_TRUE(sha256) << sha256.error().message();
    EXPECT_EQ(*sha256, details["sha256_hash"].get<std::string>());
  }
  // Keeps the test from passing with nothing checked, should the fixtures folder be empty.
  EXPECT_GE(documents.size(), 3u);
}

TEST(ZuluPackageDetailsTest, MissingOrFailedDetailsAreRefused) {
  FakeHttpServer server;
  const Endpoints endpoints = Endpoints::all_at(*Url::parse(server.base_url()));
  const http::Client client = make_client();
  const std::string path = fmt::format("{}{}", kZuluPackagesPath, kPackageUuid);
  struct Case {
    FakeHttpServer::Response answer;
    std::string_view variant;
  };
  // For the details the status does count: the 404 is an Http error although its body has the
  // digest field. The other three answers are 200s whose digest is missing, not hexadecimal, or
  // null.
  const std::vector<Case> cases{
      {{.status = 404, .body = R"({"sha256_hash":"00"})"}, "Http"},
      {{.body = R"({"name":"zulu.tar.gz"})"}, "Json"},
      {{.body = R"({"sha256_hash":"not a digest"})"}, "Json"},
      {{.body = R"({"sha256_hash":null})"}, "Json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.body);
    server.serve(path, c.answer);
    auto sha256 = query_zulu_package_sha256(client, endpoints, kPackageUuid);
    ASSERT_FALSE(sha256);
    EXPECT_EQ(sha256.error().variant_name(), c.variant) << sha256.error().message();
  }
  // Capital hexadecimal digits are accepted and returned in lower case, the form in which a
  // computed digest is compared.
  const std::string upper(64, 'A');
  server.serve(path, {.body = fmt::format(R"({{"sha256_hash":"{}"}})", upper)});
  EXPECT_EQ(query_zulu_package_sha256(client, endpoints, kPackageUuid).value(),
            std::string(64, 'a'));
}

// ---- The temporary archive and its download ---------------------------------------------------

TEST(JavaArchiveTempPathTest, EveryCallGetsItsOwnNameInTmp) {
  test::TempDir temp;
  // Neither file exists when the second name is asked for, so the difference cannot come from
  // seeing the first file on disk.
  auto first = java_archive_temp_path(temp.path() / "data", "zip");
  auto second = java_archive_temp_path(temp.path() / "data", "zip");

  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(fs::is_directory(temp.path() / "data" / ".tmp"));
  EXPECT_EQ(first->parent_path(), temp.path() / "data" / ".tmp");
  EXPECT_THAT(
      first->filename().string(),
      ::testing::StartsWith(fmt::format("java_download.{}.", platform::current_process_id())));
  EXPECT_THAT(first->filename().string(), ::testing::EndsWith(".zip"));
  // Naming creates the folder and not the file; the download does that.
  EXPECT_FALSE(fs::exists(*first));

  // A plain file named ".tmp" stands where the folder should go, so creating the folder fails and
  // the error is Io.
  test::write_file(temp.path() / "blocked" / ".tmp", "a file where the folder goes");
  auto blocked = java_archive_temp_path(temp.path() / "blocked", "zip");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().is<JavaInstallError::Io>());
}

// A crashed download leaves its archive (some hundred megabytes) behind.
TEST(JavaArchiveTempPathTest, ArchivesOfEndedProcessesGoWhenTheNextIsNamed) {
  test::TempDir temp;
  const fs::path folder = temp.path() / "data" / ".tmp";
  // The id of a process that has already ended, which marks the files named after it as left
  // behind.
  const pid_t ended = test::ended_process_id();
  // In "sleep" mode the child does not end by itself, so its id belongs to a live process during
  // the clean-up below.
  auto running = test::ChildProcess::spawn({.program = TARVIN_PROCESS_CHILD, .args = {"sleep"}});
  ASSERT_TRUE(running) << running.error();
  // The names read java_download, process id, number, ending. Both archive endings are present,
  // since the clean-up must recognise either.
  const std::string stale[] = {fmt::format("java_download.{}.0.zip", ended),
                               fmt::format("java_download.{}.7.tar.gz", ended)};
  // None of these may go: the owner is alive in the first two, and the third belongs to the ended
  // process but lacks the java_download prefix.
  const std::vector<std::string> kept = {
      // This process: a download under way.
      fmt::format("java_download.{}.999.zip", platform::current_process_id()),
      fmt::format("java_download.{}.0.zip", running->pid()),  // a running process
      fmt::format("dl-{}-0", ended),                          // another writer's
  };
  for (const auto& name : stale) test::write_file(folder / name, "left by a crash");
  for (const auto& name : kept) test::write_file(folder / name, "other");

  // The clean-up is a side effect of asking for a name, so this call is the one under test.
  auto next = java_archive_temp_path(temp.path() / "data", "zip");
  ASSERT_TRUE(next);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // The new name is not among the files because nothing has been written to it yet. The order is
  // left open, as a directory listing has none.
  EXPECT_THAT(names, ::testing::UnorderedElementsAreArray(kept));
}

// Answers one connection with an HTTP/1.0 response without a length: the body ends where the
// connection does.
class UnsizedBodyServer {
 public:
  explicit UnsizedBodyServer(std::string body)
      : body_(std::move(body)), listener_(test::listen_on_loopback(port_)) {
    // Started in the body, when all members exist; the thread uses the listener and the body text
    // at once.
    thread_ = std::thread([this] { serve_one(); });
  }
  // The order matters. Shutting the listener down first lets a waiting accept return, so the join
  // cannot hang when no client came; closing waits until the thread no longer uses the socket.
  ~UnsizedBodyServer() {
    test::shut_down(listener_);
    thread_.join();
    test::close_socket(listener_);
  }

  std::string url() const { return fmt::format("http://127.0.0.1:{}/jre.tar.gz", port_); }

 private:
  void serve_one() {
    const test::RawSocket connection = test::accept_connection(listener_);
    if (connection == test::kNoSocket) return;
    std::string request;
    char buffer[4096];
    // Reads up to the blank line that ends the request's header. Closing a connection with unread
    // input can reset it, and the client might then lose part of the answer.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const std::ptrdiff_t n = test::receive_some(connection, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    // No Content-Length is sent, so closing the connection on the next line is what tells the
    // client that the body is complete.
    test::send_all(connection, "HTTP/1.0 200 OK\r\nContent-Type: application/gzip\r\n\r\n" + body_);
    test::close_socket(connection);
  }

  std::string body_;
  // Must stay before listener_: members are initialised in the order of declaration, and
  // listen_on_loopback stores the chosen port here. Declared later, the port would be set back to
  // 0.
  int port_ = 0;
  test::RawSocket listener_;
  std::thread thread_;
};

TEST(DownloadJavaArchiveTest, StreamsTheBodyCountingItAgainstItsLength) {
  test::TempDir temp;
  FakeHttpServer server;
  const http::Client client = make_client();
  // 3,145,745 bytes: large enough to arrive in many pieces, and the odd 17 keep the size from
  // being a multiple of a usual block size.
  std::string body(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats after 251 bytes, a prime, so it does not line up with blocks of a power of
  // two; a swapped or doubled block changes the content and the digest.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 % 251);
  server.serve("/jre.tar.gz", {.body = body});
  RecordingReporter reporter;

  auto downloaded = download_java_archive(client, *Url::parse(server.url("/jre.tar.gz")),
                                          temp.path() / "a.tar.gz", &reporter);

  ASSERT_TRUE(downloaded) << downloaded.error().message();
  EXPECT_EQ(downloaded->size, body.size());
  EXPECT_EQ(downloaded->sha256, test::sha256_hex(body));
  EXPECT_EQ(read_file(temp.path() / "a.tar.gz"), body);
  // The total comes first, from the Content-Length, and the advances after it add up to the same
  // number.
  EXPECT_THAT(reporter.calls, ElementsAre(fmt::format("total {}", body.size()), "advance"));
  EXPECT_EQ(reporter.advanced, body.size());
}

TEST(DownloadJavaArchiveTest, WithoutALengthTheTotalIsZeroAndEveryBlockStillCounts) {
  test::TempDir temp;
  const std::string body(200'000, 'j');
  UnsizedBodyServer server(body);
  RecordingReporter reporter;

  auto downloaded =
      download_java_archive(make_client(), *Url::parse(server.url()), temp.path() / "a", &reporter);

  ASSERT_TRUE(downloaded) << downloaded.error().message();
  // An unknown length is reported as a total of 0, once, and the bytes are still counted as they
  // arrive.
  EXPECT_THAT(reporter.calls, ElementsAre("total 0", "advance"));
  EXPECT_EQ(reporter.advanced, body.size());
  EXPECT_EQ(read_file(temp.path() / "a"), body);
}

TEST(DownloadJavaArchiveTest, AnErrorStatusIsNeverSavedAndACutBodyFails) {
  test::TempDir temp;
  FakeHttpServer server;
  const http::Client client = make_client();
  server.serve("/missing.tar.gz", {.status = 404, .body = "<html>Not Found</html>"});
  // Announces 100,000 bytes and breaks off after 1,000, so the shortfall has to be noticed from
  // the length.
  server.serve("/cut.tar.gz", {.body = std::string(100'000, 'c'), .cut_after = 1000});

  auto missing = download_java_archive(client, *Url::parse(server.url("/missing.tar.gz")),
                                       temp.path() / "m", nullptr);
  ASSERT_FALSE(missing);
  ASSERT_TRUE(missing.error().is<JavaInstallError::Http>());
  // The status is kept inside the error's cause, so a caller can tell a 404 from a broken
  // connection.
  EXPECT_EQ(missing.error().get_if<JavaInstallError::Http>()->cause.status(), 404);
  // The status is checked before the target file is opened, so the error page does not reach the
  // disk.
  EXPECT_FALSE(fs::exists(temp.path() / "m"));

  auto cut = download_java_archive(client, *Url::parse(server.url("/cut.tar.gz")),
                                   temp.path() / "c", nullptr);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().is<JavaInstallError::Http>()) << cut.error().message();
}

// ---- Provisioning from the package API --------------------------------------------------------

// The archive kind the package API is asked for on this system, and the package it proposes.
const std::string kHostFormat = on_windows() ? "zip" : "tar.gz";
constexpr std::string_view kLinuxArchiveStem = "zulu17.68.203-ca-jre17.0.20.1-linux_x64";
// Follows the host, unlike the Linux stem above, which the test with a tar.gz archive uses on any
// system.
const std::string kArchiveStem =
    on_windows() ? "zulu17.68.203-ca-jre17.0.20.1-win_x64" : std::string(kLinuxArchiveStem);
const std::string kArchiveName = kArchiveStem + "." + kHostFormat;

// A Linux machine, whose archives are tar.gz ones wherever the tests run.
platform::TargetPlatform linux_platform() {
  // A copy of the host with the fields replaced that name the system, the archive kind and the
  // executable; the rest keeps the host's values.
  platform::TargetPlatform linux = platform::TargetPlatform::host();
  linux.os = "linux";
  linux.arch = "x86_64";
  linux.runtime_archive = platform::RuntimeArchiveKind::TarGz;
  linux.java_executable = "java";
  return linux;
}

// The package API on loopback: answers shaped like the recorded ones, proposing one package of
// this system's archive kind whose archive is served beside them.
class ZuluProvisionTest : public test::TempDataDirTest {
 protected:
  ZuluProvisionTest() {
    // The handler reads list_answer_ at the time of the request, so a package published after
    // construction is seen. Reading and changing it both happen under mutex_.
    server_.route("GET", std::string(kZuluPackagesPath),
                  [this](const FakeHttpServer::Request& request) {
                    std::lock_guard lock(mutex_);
                    // Any other query gets an empty array, the API's way of saying that no package
                    // fits. A wrong parameter therefore ends in NoJavaVersionsAvailable and not in
                    // a server error.
                    if (request.query != expected_query_)
                      return FakeHttpServer::Response{.body = "[]"};
                    return FakeHttpServer::Response{.body = list_answer_.dump(),
                                                    .content_type = "application/json"};
                  });
  }

  std::string archive_path() const { return fmt::format("/zulu/bin/{}", kArchiveName); }

  // Publishes the archive made of `entries`, with the digest of `published` when given.
  void publish(const std::vector<ArchiveEntry>& entries, std::string_view format = kHostFormat,
               std::optional<std::string> published = std::nullopt) {
    // Built outside the data folder, and left out of outside_java, so that publishing does not
    // disturb the snapshots compared there.
    const fs::path built = temp_root() / "published";
    make_archive(built, format, entries);
    const std::string name =
        format == kHostFormat ? kArchiveName : fmt::format("{}.{}", kLinuxArchiveStem, format);
    publish_bytes(read_file(built), published, name, format);
  }

  void publish_bytes(std::string bytes, std::optional<std::string> published = std::nullopt,
                     std::string_view name = kArchiveName, std::string_view format = kHostFormat) {
    // Kept so that tests can compare the reported total with the archive's size, and so that a
    // handler can serve the bytes again.
    archive_bytes_ = std::move(bytes);
    const std::string url = server_.url(archive_path());
    // The recorded package serves as the pattern, so the answer keeps all the fields of a real
    // one, with the name, URL and id replaced.
    json::FreeValue package = fixture_json(kAzulFixtures / "packages.json")[0];
    package["name"] = name;
    package["download_url"] = url;
    package["package_uuid"] = kPackageUuid;
    // A second entry with another id, for which no details are served: picking it instead of the
    // first would make the installation fail.
    json::FreeValue second = package;
    second["name"] = "zulu17.0.0-not-this-one.tar.gz";
    second["package_uuid"] = "79ecbf18-ebe6-4c52-999f-aede97dbdca1";
    {
      std::lock_guard lock(mutex_);
      list_answer_ = json::FreeValue::array({package, second});
    }
    json::FreeValue details =
        fixture_json(kAzulFixtures / "versions" / fmt::format("{}.json", kPackageUuid));
    details["name"] = name;
    details["download_url"] = url;
    details["archive_type"] = format;
    details["size"] = archive_bytes_.size();
    // Normally the true digest of the bytes served. A test passes another one to make the archive
    // look changed after publication.
    details["sha256_hash"] = published.value_or(test::sha256_hex(archive_bytes_));
    server_.serve(fmt::format("{}{}", kZuluPackagesPath, kPackageUuid), {.body = details.dump(4)});
    // The path comes from the host's archive name even when another format is published. That is
    // harmless to the tests, as the client follows the URL in the answer.
    server_.serve(archive_path(), {.body = archive_bytes_});
  }

  std::expected<JavaCandidate, JavaInstallError> provision(
      ProgressReporter* reporter, std::optional<std::string_view> label,
      const platform::TargetPlatform& platform = platform::TargetPlatform::host()) {
    // Asks for Java 17 throughout; the platform can be replaced to run the Windows or Linux path
    // on either host.
    return install_zulu_java(client_, endpoints_, "17", data_dir(), reporter, label, {}, platform);
  }

  fs::path runtimes() const { return data_dir() / "java"; }

  // Everything in the scratch folder but the runtimes folder and ".tmp".
  std::map<std::string, std::string> outside_java() const {
    // Leaves out the places an installation may write to and the archive built by publish, so any
    // difference between two snapshots is a file written where none belongs.
    return tree_snapshot(temp_root(), {runtimes(), data_dir() / ".tmp", temp_root() / "published"});
  }

  FakeHttpServer server_{16};
  Endpoints endpoints_ = Endpoints::all_at(*Url::parse(server_.base_url()));
  http::Client client_ = make_client();
  std::string archive_bytes_;
  std::mutex mutex_;
  std::string expected_query_{on_windows() ? kWindowsQuery : kLinuxQuery};
  json::FreeValue list_answer_ = json::FreeValue::array();
};

TEST_F(ZuluProvisionTest, PlacesAValidatedRuntimeInAnEmptyDataFolderAndASecondRunFindsIt) {
  publish(fake_runtime_entries(kArchiveStem, "17.0.20.1"));
  RecordingReporter reporter;

  auto installed = provision(&reporter, "Unpacking Java");

  ASSERT_TRUE(installed) << installed.error().message();
  const fs::path java = data_dir() / "java" / test::fake_runtime_java("17");
  EXPECT_EQ(installed->path, java);
  EXPECT_EQ(installed->version, "17.0.20.1");
  EXPECT_TRUE(validate_java_executable("17", java));
  // The download reports its size and bytes; then a total of 0 and the label switch the same
  // reporter to the unpacking, whose length is not known beforehand.
  EXPECT_THAT(reporter.calls, ElementsAre(fmt::format("total {}", archive_bytes_.size()), "advance",
                                          "total 0", "label Unpacking Java"));
  EXPECT_EQ(reporter.advanced, archive_bytes_.size());
  EXPECT_THAT(java_downloads_in(data_dir() / ".tmp"), IsEmpty());
  EXPECT_EQ(server_.request_count(archive_path()), 1u);

  // The next run asks the discovery first, which finds the placed runtime.
  const std::size_t requests = server_.requests().size();
  // Empties the other sources, PATH included, so the runtime can be found only in the data folder.
  JavaSearchPlaces own_only{.registry = nullptr,
                            .homes = {},
                            .install_roots = {},
                            .executable = platform::TargetPlatform::host().java_executable};
  auto found = find_installed_java("17", data_dir(), own_only, {.path_variable = ""});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, java);
  // An unchanged count proves that the second run was answered from disk.
  EXPECT_EQ(server_.requests().size(), requests);
}

TEST_F(ZuluProvisionTest, ATamperedArchiveIsRefusedAndNothingIsPlaced) {
  // The archive itself is intact; the digest published for it belongs to a different text, so the
  // comparison after the download must fail.
  publish(fake_runtime_entries(kArchiveStem, "17.0.20.1"), kHostFormat,
          test::sha256_hex("the archive that was published"));

  auto installed = provision(nullptr, std::nullopt);

  ASSERT_FALSE(installed);
  ASSERT_TRUE(installed.error().is<JavaInstallError::Io>());
  EXPECT_THAT(installed.error().message(), HasSubstr("SHA-256"));
  // The digest is checked before unpacking, so not even the runtimes folder has been created.
  EXPECT_FALSE(fs::exists(runtimes()));
  EXPECT_THAT(java_downloads_in(data_dir() / ".tmp"), IsEmpty());
}

// A tar.gz archive (a Linux machine's), whose unpacking refuses escaping entries.
TEST_F(ZuluProvisionTest, AHostileArchiveWritesNothingOutsideTheRuntimesFolder) {
  std::vector<ArchiveEntry> entries = fake_runtime_entries(kLinuxArchiveStem, "17.0.20.1");
  // Two ways out of the folder: a name that climbs above it, and a link. From the link's place in
  // <stem>/bin, the four steps up pass the stem, then the unpacking folder, and end two levels
  // above it.
  entries.push_back({.name = "../escape", .data = "x"});
  entries.push_back({.name = fmt::format("{}/bin/out", kLinuxArchiveStem),
                     .kind = ArchiveEntry::Kind::Symlink,
                     .target = "../../../.."});
  expected_query_ = kLinuxQuery;
  publish(entries, "tar.gz");
  make_data_dir();
  // Taken after publishing and after creating the data folder, so only the installation itself can
  // cause a difference.
  const auto before = outside_java();
  test::LogCapture logs;

  auto installed = provision(nullptr, std::nullopt, linux_platform());

  ASSERT_FALSE(installed);
  // The refusal inside the archive shows up in the log, checked below; the caller just learns that
  // no kind of archive gave a runtime.
  EXPECT_TRUE(installed.error().is<JavaInstallError::NoJavaVersionsAvailable>());
  EXPECT_EQ(installed.error().message(), "no Java versions available");
  EXPECT_EQ(outside_java(), before);
  EXPECT_THAT(test::links_leaving(runtimes()), IsEmpty());
  EXPECT_FALSE(fs::exists(runtimes() / "17"));
  EXPECT_THAT(java_downloads_in(data_dir() / ".tmp"), IsEmpty());
  EXPECT_TRUE(logs.contains(log::Level::Warn, kJavaInstallLogTarget, "refused archive entry"));
}

TEST_F(ZuluProvisionTest, OnWindowsOneZipQueryIsMadeAndAFailedUnpackingEndsTheSearch) {
  expected_query_ = kWindowsQuery;
  // The digest is computed from these same bytes and matches, so the page gets past the check and
  // fails at unpacking.
  publish_bytes("<html>not a zip archive</html>", std::nullopt,
                "zulu17.68.203-ca-jre17.0.20.1-win_x64.zip", "zip");
  test::LogCapture logs;

  auto installed = provision(nullptr, std::nullopt, platform::TargetPlatform::windows_x86_64());

  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().is<JavaInstallError::NoJavaVersionsAvailable>());
  // The failed unpacking is not followed by a query for another archive kind, because Windows has
  // a row for zip alone.
  EXPECT_EQ(server_.request_count(std::string(kZuluPackagesPath)), 1u);
  EXPECT_EQ(server_.requests()[0].query, expected_query_);
  EXPECT_THAT(java_downloads_in(data_dir() / ".tmp"), IsEmpty());
  EXPECT_TRUE(
      logs.contains(log::Level::Warn, kJavaInstallLogTarget, "failed to extract Java archive"));
}

TEST_F(ZuluProvisionTest, NoPackageForAnyKindMeansNoVersionsAvailable) {
  // Matches no request, so the server answers with an empty array.
  expected_query_ = "no query matches";

  auto installed = provision(nullptr, std::nullopt);

  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().is<JavaInstallError::NoJavaVersionsAvailable>());
  // Only the tar.gz kind has a row for this machine.
  EXPECT_EQ(server_.requests().size(), 1u);
  // Without a package there is nothing to store, and the data folder has not been created.
  EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(ZuluProvisionTest, FailuresOfTheQueryAndTheDownloadEndTheCall) {
  // Publishing comes first so that the query and the digest succeed; the next line then replaces
  // the archive with an error page, which leaves the download as the step that fails.
  publish(fake_runtime_entries(kArchiveStem, "17.0.20.1"));
  server_.serve(archive_path(), {.status = 503, .body = "<html>Service Unavailable</html>"});
  auto unavailable = provision(nullptr, std::nullopt);
  ASSERT_FALSE(unavailable);
  EXPECT_TRUE(unavailable.error().is<JavaInstallError::Http>());
  EXPECT_FALSE(fs::exists(runtimes()));
  EXPECT_THAT(java_downloads_in(data_dir() / ".tmp"), IsEmpty());

  // Takes the place of the fixture's handler. As with the 404 above, the body decides and not the
  // status, so the error is NoVersionsArray.
  server_.route("GET", std::string(kZuluPackagesPath), [](const FakeHttpServer::Request&) {
    return FakeHttpServer::Response{.status = 500, .body = R"({"error":"internal"})"};
  });
  auto no_array = provision(nullptr, std::nullopt);
  ASSERT_FALSE(no_array);
  EXPECT_TRUE(no_array.error().is<JavaInstallError::NoVersionsArray>());
}

TEST_F(ZuluProvisionTest, ConcurrentProvisioningsOfOneVersionDownloadOnce) {
  publish(fake_runtime_entries(kArchiveStem, "17.0.20.1"));
  // The first download is held until the second provisioning has had time to reach its wait.
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool archive_requested = false;
  bool released = false;
  // Tells the test that the download has begun, then holds the answer until released is set.
  // Waiting gives up the lock, so the test can take it to set the flag.
  server_.route("GET", archive_path(), [&](const FakeHttpServer::Request&) {
    std::unique_lock lock(gate_mutex);
    archive_requested = true;
    gate.notify_all();
    gate.wait(lock, [&] { return released; });
    return FakeHttpServer::Response{.body = archive_bytes_};
  });

  // Both results start out as errors, so a thread that assigned nothing would fail the checks
  // below instead of passing them.
  std::expected<JavaCandidate, JavaInstallError> first =
      std::unexpected(JavaInstallError::NoJavaVersionsAvailable{});
  std::expected<JavaCandidate, JavaInstallError> second = first;
  std::thread first_thread([&] { first = provision(nullptr, std::nullopt); });
  {
    std::unique_lock lock(gate_mutex);
    // A missed deadline is noted and the test goes on: returning here would destroy a running
    // std::thread, which ends the whole program.
    EXPECT_TRUE(gate.wait_for(lock, 10s, [&] { return archive_requested; }));
  }
  std::thread second_thread([&] { second = provision(nullptr, std::nullopt); });
  std::this_thread::sleep_for(300ms);
  {
    // Set under the lock, so the handler cannot check the flag and then fall asleep just as the
    // notification goes by.
    std::lock_guard lock(gate_mutex);
    released = true;
  }
  gate.notify_all();
  // Both joins come before the results are read, since the threads write to them, and before the
  // gate leaves scope.
  first_thread.join();
  second_thread.join();

  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(first->path, data_dir() / "java" / test::fake_runtime_java("17"));
  EXPECT_EQ(second->path, first->path);
  // One request for two successes: the second call waited and then took the runtime the first had
  // placed.
  EXPECT_EQ(server_.request_count(archive_path()), 1u);
}

// ---- Provisioning a runtime named by instance metadata ---------------------------------------

class MetadataRuntimeTest : public test::TempDataDirTest {
 protected:
  // The system and architecture stay "linux" and "x64" on every host, and the name ends in ".zip"
  // to agree with the archive type. Tests override the name to break that agreement.
  JavaRuntime record(std::string url, std::string name = std::string(kArchiveStem) + ".zip") const {
    return JavaRuntime{.name = std::move(name),
                       .version = "17",
                       .os = "linux",
                       .arch = "x64",
                       .archive_type = "zip",
                       .url = *Url::parse(url)};
  }

  // Works on its own copy, so a record can be changed in place inside the table of cases.
  static JavaRuntime with_type(JavaRuntime runtime, std::string type) {
    runtime.archive_type = std::move(type);
    return runtime;
  }

  void serve_runtime_zip() {
    const fs::path built = temp_root() / "runtime.zip";
    make_archive(built, "zip", fake_runtime_entries(kArchiveStem, "17.0.9"));
    // Kept for the expected total, which must equal the number of bytes served.
    zip_bytes_ = read_file(built);
    server_.serve("/runtimes/jre17.zip", {.body = zip_bytes_});
  }

  FakeHttpServer server_;
  http::Client client_ = make_client();
  std::string zip_bytes_;
};

TEST_F(MetadataRuntimeTest, TheNamedArchiveIsDownloadedUnpackedAndProved) {
  serve_runtime_zip();
  RecordingReporter reporter;

  auto installed = install_java_runtime(client_, record(server_.url("/runtimes/jre17.zip")), "17",
                                        data_dir(), reporter, "Unpacking Java");

  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(installed->path, data_dir() / "java" / test::fake_runtime_java("17"));
  EXPECT_EQ(installed->version, "17.0.9");
  // The same sequence as for a package from the API: first the download, then the label for the
  // unpacking.
  EXPECT_THAT(reporter.calls, ElementsAre(fmt::format("total {}", zip_bytes_.size()), "advance",
                                          "total 0", "label Unpacking Java"));
  EXPECT_THAT(java_downloads_in(data_dir() / ".tmp"), IsEmpty());
}

TEST_F(MetadataRuntimeTest, PlainHttpToAnotherHostIsRefusedBeforeAnythingIsSent) {
  RecordingReporter reporter;
  auto installed = install_java_runtime(client_, record("http://cdn.example.com/jre17.zip"), "17",
                                        data_dir(), reporter, "Unpacking Java");

  ASSERT_FALSE(installed);
  ASSERT_TRUE(installed.error().is<JavaInstallError::Http>());
  EXPECT_EQ(installed.error().message(),
            "network request failed while downloading Java: invalid request for url "
            "(http://cdn.example.com/jre17.zip): "
            "a Java runtime named by instance metadata is downloaded only over https");
  // No call on the reporter and no data folder: the URL is judged before the download or any
  // preparation on disk starts.
  EXPECT_THAT(reporter.calls, IsEmpty());
  EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(MetadataRuntimeTest, FailuresAfterTheRequestLeaveNoArchiveBehind) {
  serve_runtime_zip();
  server_.serve("/runtimes/gone.zip", {.status = 404, .body = "<html>Not Found</html>"});
  server_.serve("/runtimes/page.zip", {.body = "<html>a page, not an archive</html>"});
  RecordingReporter reporter;
  struct Case {
    JavaRuntime runtime;
    std::string_view variant;
  };
  // The name must end in a dot and the archive type. A ".tar.gz" name with the type "zip" fails
  // this; "x.a/../../b" with the type "a/../../b" passes it, since the text after "x." is exactly
  // the type, and so the row gets as far as unpacking a page that is no archive.
  const std::vector<Case> cases{
      {record(server_.url("/runtimes/gone.zip")), "Http"},
      {record(server_.url("/runtimes/page.zip")), "Extract"},
      {record(server_.url("/runtimes/jre17.zip"), std::string(kArchiveStem) + ".tar.gz"),
       "NoFileExtensionInName"},
      {record(fmt::format("http://127.0.0.1:{}/jre17.zip", test::closed_loopback_port())), "Http"},
      // Read from metadata as any text, an unknown kind takes the zip path and fails there.
      {with_type(record(server_.url("/runtimes/page.zip"), std::string(kArchiveStem) + ".7z"),
                 "7z"),
       "Extract"},
      {with_type(record(server_.url("/runtimes/page.zip"), "x.a/../../b"), "a/../../b"), "Extract"},
      // A name that is no single file name is refused at unpacking.
      {record(server_.url("/runtimes/jre17.zip"), "../" + std::string(kArchiveStem) + ".zip"),
       "Io"},
  };
  // The cases share one data folder, so an archive or runtime left by an earlier row would also
  // fail the rows after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runtime.url.href());
    auto installed =
        install_java_runtime(client_, c.runtime, "17", data_dir(), reporter, "Unpacking Java");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().variant_name(), c.variant) << installed.error().message();
    EXPECT_THAT(java_downloads_in(data_dir() / ".tmp"), IsEmpty());
    // Checked even for the rows that serve a good archive: a refused name must not leave a partly
    // placed runtime where the discovery would look.
    EXPECT_FALSE(fs::exists(data_dir() / "java" / "17"));
  }
}

}  // namespace
}  // namespace tarvin::utils
