/*
 * Checks reading a stored version document and rewriting its download URLs so that they point at a
 * resources server. The helpers turn JSON text into records, and the `ReplaceDownloadUrlsTest`
 * fixture passes them to `replace_version_download_urls` with a local HTTP server and a temporary
 * data directory. Tests then compare the returned document, the requests the server saw and the
 * files on disk, because a library without a digest or size has to be hashed from a local or
 * fetched file. Further tests pin the error texts and cause chains, and the last one repeats the
 * whole path on real documents.
 */
#include "instance/version/version_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "instance/version/version_json.hpp"
#include "support/digest.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"
#include "utils/files/paths.hpp"
#include "utils/json/json.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
using test::FakeHttpServer;
using utils::Url;

// A text that does not parse marks the test as failed without stopping it; the blank URL lets the
// caller carry on to its own comparison.
Url url(std::string_view text) {
  auto parsed = Url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : Url::blank();
}

// Every regular file below `dir`, relative and with "/".
std::vector<std::string> files_below(const fs::path& dir) {
  std::vector<std::string> files;
  std::error_code code;
  // Given an error code, the iterator becomes the end iterator when `dir` cannot be opened, so a
  // missing folder yields an empty list instead of an exception. Tests can then ask what was left
  // behind without knowing whether the data directory was ever made.
  for (auto it = fs::recursive_directory_iterator(dir, code);
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) files.push_back(fs::relative(it->path(), dir).generic_string());
  }
  // Directory iteration has no fixed order; sorting makes the result comparable with a literal
  // list.
  std::sort(files.begin(), files.end());
  return files;
}

VersionMetadata version_from(std::string_view json) {
  auto version = parse_version_metadata_json(json);
  // The streamed message is evaluated only when the expectation fails, so `error()` is not called
  // on a successful result.
  EXPECT_TRUE(version) << version.error().message() << "\n" << json;
  return version ? *version : VersionMetadata{};
}

// Reads one library object on its own, for tests that wrap it in a minimal version through
// `rebase_one`. A failed read is reported and gives an empty library.
Library library_from(std::string_view json) {
  auto library = utils::json::read<Library>(json);
  EXPECT_TRUE(library) << library.error().message() << "\n" << json;
  return library ? *library : Library{};
}

// ---- The error ----------------------------------------------------------------------------------

TEST(VersionMetadataErrorTexts, EveryVariantInOrderWithItsTextDiagnosticAndCause) {
  // These causes are named locals because the table keeps pointers to some of them, so they must
  // outlive the loop. Each is also the source of the expected text: a row joins its own prefix to
  // the cause's `message()` or `debug()`, which keeps system-dependent wording out of the
  // literals.
  const utils::IoError io = utils::IoError::from_os(ENOENT);
  const LibraryError library = library_error::InvalidLibraryName{"a:b"};
  const auto status = utils::http::HttpError::status_error("http://h/x.jar", 404);
  const auto parse_url = Url::parse("no url").error();
  const utils::UnsafePathError unsafe_id(utils::UnsafePathError::Kind::Separator, "a/b");
  using E = VersionMetadataError;

  // One row per error variant. An empty `debug` means the debug text is not compared, as for
  // `HashStruct`. A null `cause` only skips the comparison with a known cause; apart from
  // `MissingMinecraftArguments`, the row must still have a source.
  struct Case {
    VersionMetadataError error;
    std::string_view name;
    std::string message;
    std::string debug;
    const utils::Error* cause;  // null: none
  };
  const VersionMetadataError in_version = E::LibraryInVersion{"1.20.1", library};
  const VersionMetadataError download =
      E::DownloadLibrary{"http://h/x.jar", utils::DownloadFileError::Http{status}};
  const VersionMetadataError hash = E::HashFileIo{"/data/libraries/x.jar", io};
  const std::vector<Case> cases = {
      {in_version, "LibraryInVersion",
       "version '1.20.1': failed while processing library metadata: " + library.message(),
       "LibraryInVersion { version_id: \"1.20.1\", source: " + library.debug() + " }", &library},
      {E::LibraryRemote{library}, "LibraryRemote",
       "failed while processing version library metadata: " + library.message(),
       "LibraryRemote(" + library.debug() + ")", &library},
      {E::ReadFileParsed{utils::ReadJsonFileError::Io{io}}, "ReadFileParsed",
       "failed to read local version metadata JSON: failed to read JSON file from disk: " +
           io.message(),
       "ReadFileParsed(Io(" + io.debug() + "))", &io},
      {E::Network{status}, "Network",
       "network request failed while fetching version metadata: " + status.message(),
       "Network(" + status.debug() + ")", &status},
      {E::DownloadCheckIo{utils::DownloadCheckError::Io{io}}, "DownloadCheckIo",
       "failed to check local version metadata state: failed while reading local files for "
       "download checks: " +
           io.message(),
       "DownloadCheckIo(Io(" + io.debug() + "))", &io},
      {E::DownloadFileParsed{DownloadJsonError::Io{io}}, "DownloadFileParsed",
       "failed to parse downloaded version metadata JSON: file I/O failed while saving downloaded "
       "JSON file: " +
           io.message(),
       "DownloadFileParsed(Io(" + io.debug() + "))", &io},
      {E::HashStruct{HashValueError::Serialize{utils::json::Error::data("bad value")}},
       "HashStruct",
       "failed to hash version metadata for manifest: failed to serialize value for hashing: bad "
       "value",
       "", nullptr},
      {E::MissingMinecraftArguments{}, "MissingMinecraftArguments",
       "missing minecraft arguments for legacy version metadata", "MissingMinecraftArguments",
       nullptr},
      {E::WriteFileJson{utils::WriteJsonFileError::Io{io}}, "WriteFileJson",
       "failed to write version metadata JSON file: failed to write JSON file to disk: " +
           io.message(),
       "WriteFileJson(Io(" + io.debug() + "))", &io},
      {download, "DownloadLibrary",
       "failed to download library http://h/x.jar to hash it: network request failed while "
       "downloading file: " +
           status.message(),
       "DownloadLibrary { url: \"http://h/x.jar\", source: Http(" + status.debug() + ") }",
       &status},
      {hash, "HashFileIo",
       "failed to hash local library file /data/libraries/x.jar: " + io.message(),
       "HashFileIo { path: \"/data/libraries/x.jar\", source: " + io.debug() + " }", &io},
      {E::AssetsMetadata{AssetsMetadataError::ParseUrl{parse_url}}, "AssetsMetadata",
       "failed to gather assets metadata check tasks: failed to build asset object URL: " +
           parse_url.message(),
       "AssetsMetadata(ParseUrl(" + parse_url.debug() + "))", &parse_url},
      {E::InvalidVersionId{unsafe_id}, "InvalidVersionId",
       "invalid version id: " + unsafe_id.message(), "InvalidVersionId(" + unsafe_id.debug() + ")",
       &unsafe_id},
  };
  // The position of a row doubles as the expected variant index, so a new variant needs a row at
  // the same position and a new count here.
  ASSERT_EQ(cases.size(), 13u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Ties the row to the alternative's place in the variant: `LibraryInVersion` must be 0 and
    // `InvalidVersionId` 12. Reordering the alternatives breaks this even when all texts stay the
    // same.
    EXPECT_EQ(c.error.value().index(), i);
    EXPECT_EQ(c.error.variant_name(), c.name);
    EXPECT_EQ(c.error.message(), c.message);
    if (!c.debug.empty()) {
      EXPECT_EQ(c.error.debug(), c.debug);
    }
    // The one variant that wraps nothing: its source must be null, and the walk down the chain
    // below would have nothing to start from.
    if (c.name == "MissingMinecraftArguments") {
      EXPECT_EQ(c.error.source(), nullptr);
      continue;
    }
    // Has to be an assertion that stops the test, since the loop below dereferences this pointer.
    ASSERT_NE(c.error.source(), nullptr);
    // The chain reaches the innermost cause, whose text ends the message.
    const utils::Error* last = c.error.source();
    while (last->source() != nullptr) last = last->source();
    // Each level appends its cause's text, so the full message must end with the innermost one.
    // For `DownloadLibrary` the chain passes the download error and ends at the HTTP status error.
    EXPECT_TRUE(c.message.ends_with(last->message()));
    if (c.cause != nullptr) {
      // Compared by text and not by address, because the chain holds its own copy of the cause and
      // not the local object.
      EXPECT_EQ(last->message(), c.cause->message());
    }
  }
}

// ---- Reading a stored document ------------------------------------------------------------------

constexpr std::string_view kSmallVersion =
    R"({"id": "1.20.1", "mainClass": "net.minecraft.client.main.Main", "libraries": [],
        "minecraftArguments": "--username ${auth_player_name}"})";

// The id is used twice in the path, as folder and as file name: "1.20.1" is read from
// versions/1.20.1/1.20.1.json. The two newlines after the document show that trailing white space
// is accepted.
TEST(ReadLocalVersionMetadata, ReadsTheDocumentInItsVersionFolder) {
  test::TempDir dir;
  test::write_file(dir.path() / "versions" / "1.20.1" / "1.20.1.json",
                   std::string(kSmallVersion) + "\n\n");
  auto version = read_local_version_metadata(dir.path(), "1.20.1");
  ASSERT_TRUE(version) << version.error().message();
  EXPECT_EQ(*version, version_from(kSmallVersion));
}

TEST(ReadLocalVersionMetadata, EveryFailureIsReadFileParsedWithItsCause) {
  test::TempDir dir;
  test::write_file(dir.path() / "versions" / "trailing" / "trailing.json",
                   std::string(kSmallVersion) + " {}");
  // A directory stands where the file should be, so the path exists but reading it fails. It must
  // come out as a read failure like the missing file, not as a parse failure.
  fs::create_directories(dir.path() / "versions" / "folder" / "folder.json");
  test::write_file(dir.path() / "escaped.json", kSmallVersion);

  struct Case {
    std::string id;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"missing",
       "failed to read local version metadata JSON: failed to read JSON file from disk: "},
      {"folder",
       "failed to read local version metadata JSON: failed to read JSON file from disk: "},
      {"trailing",
       "failed to read local version metadata JSON: failed to parse JSON file from disk: "
       "trailing characters at line 2"},
      // Ids that would leave "versions" never reach the disk.
      {"..",
       "failed to read local version metadata JSON: failed to read JSON file from disk: unsafe "
       "path"},
      {"../..",
       "failed to read local version metadata JSON: failed to read JSON file from disk: unsafe "
       "path"},
      {"",
       "failed to read local version metadata JSON: failed to read JSON file from disk: unsafe "
       "path"},
  };
  for (const Case& c : cases) {
    auto version = read_local_version_metadata(dir.path(), c.id);
    ASSERT_FALSE(version) << c.id;
    EXPECT_TRUE(version.error().is<VersionMetadataError::ReadFileParsed>())
        << version.error().debug();
    // Only the start is compared, because the rest holds the operating system's wording or a
    // column number.
    EXPECT_TRUE(version.error().message().starts_with(c.prefix)) << version.error().message();
  }
  auto missing = read_local_version_metadata(dir.path(), "missing");
  // `find_cause` looks through the chain for an error of the given type, so a caller can tell a
  // document that is not there from one that cannot be read, although both are `ReadFileParsed`.
  const auto* io = utils::find_cause<utils::IoError>(missing.error());
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->kind(), utils::IoError::Kind::NotFound);
}

// ---- Rebasing downloads -------------------------------------------------------------------------

class ReplaceDownloadUrlsTest : public test::TempDataDirTest {
 protected:
  Url base() const { return url(server.url("/res/")); }
  std::string at_base(std::string_view reference) const {
    return server.url("/res/") + std::string(reference);
  }
  // A repository no test serves: reaching it fails the test's expectations.
  std::string dead_repository() const {
    return fmt::format("http://127.0.0.1:{}/repo/", test::closed_loopback_port());
  }

  std::expected<VersionMetadata, VersionMetadataError> rebase(
      const VersionMetadata& version) const {
    return replace_version_download_urls(version, client, base(), data_dir());
  }
  // Puts the library in a version with no client download and no asset index, so nothing but the
  // library itself can cause an error or a change. Errors are passed on unchanged for the caller
  // to inspect.
  std::expected<Library, VersionMetadataError> rebase_one(const Library& library) const {
    VersionMetadata version{.id = "v", .libraries = {library}, .main_class = "M"};
    auto rebased = rebase(version);
    if (!rebased) return std::unexpected(std::move(rebased.error()));
    EXPECT_EQ(rebased->libraries.size(), 1u);
    // `at` throws when the list is empty, which ends the test cleanly after the size check above,
    // itself not a stopping one, has reported the mismatch.
    return rebased->libraries.at(0);
  }

  FakeHttpServer server;
  utils::http::Client client = *utils::http::Client::build();
};

// Covers the four ways a library can describe its files. The first has its own artifact, which
// wins over the top-level `url`, `sha1` and `size`: digest "b1" and size 78 stay, "top" and 1 go.
// The second has those three top-level fields only, and they become the artifact. The third has
// just a `url`, so its file is fetched and hashed. The fourth has classifiers as well.
TEST_F(ReplaceDownloadUrlsTest, RebasesEveryKindOfLibraryOntoTheResourcesServer) {
  const std::string tool_bytes = "the bytes of a library jar served by its repository";
  server.serve("/repo/net/example/tool/1.0/tool-1.0.jar", {.body = tool_bytes});
  // The text goes through `fmt::format`, so each literal brace is doubled; only {0} and {1} are
  // filled in. The dead repository goes to the library with digest and size, the served one to the
  // library with neither, so a needless fetch for the former would fail the test.
  const std::string json = fmt::format(R"({{
    "id": "1.20.1", "mainClass": "net.minecraft.client.main.Main", "inheritsFrom": "base",
    "javaVersion": {{"majorVersion": 17}}, "minecraftArguments": "--demo",
    "arguments": {{"game": ["--width", {{"rules": [{{"action": "allow", "features": {{"has_custom_resolution": true}}}}], "value": "${{resolution_width}}"}}], "jvm": []}},
    "assetIndex": {{"id": "5", "sha1": "ai", "url": "https://meta.example/packages/ai/5.json"}},
    "downloads": {{"client": {{"sha1": "cl", "size": 24, "url": "https://data.example/objects/cl/client.jar"}}}},
    "libraries": [
      {{"name": "com.mojang:brigadier:1.1.8",
        "downloads": {{"artifact": {{"sha1": "b1", "size": 78, "url": "https://libraries.example/elsewhere/b.jar"}}}},
        "url": "https://libraries.example/", "sha1": "top", "size": 1}},
      {{"name": "net.fabricmc:sponge-mixin:0.12.5", "url": "{0}", "sha1": "s2", "size": 42}},
      {{"name": "net.example:tool:1.0", "url": "{1}"}},
      {{"name": "org.lwjgl:lwjgl:3.3.3",
        "downloads": {{
          "artifact": {{"sha1": "l1", "size": 10, "url": "https://libraries.example/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar"}},
          "classifiers": {{
            "natives-windows": {{"sha1": "w1", "size": 11, "url": "https://libraries.example/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar"}},
            "natives-linux": {{"sha1": "x1", "size": 12, "url": "https://other.example/a/b/lwjgl-3.3.3-natives-linux.jar?sig=1"}}}}}},
        "natives": {{"windows": "natives-windows", "linux": "natives-linux"}},
        "rules": [{{"action": "allow"}}, {{"action": "disallow", "os": {{"name": "osx"}}}}]}}
    ]}})",
                                       dead_repository(), server.url("/repo/"));
  const VersionMetadata version = version_from(json);

  auto rebased = rebase(version);
  ASSERT_TRUE(rebased) << rebased.error().message();

  // Starts from a copy, so whatever is not changed below, such as arguments, Java version and
  // `inheritsFrom`, is required to come through untouched.
  VersionMetadata expected = version;
  // The new place comes from the version id alone, not from the old URL: client.jar becomes
  // versions/1.20.1/1.20.1.jar. Digest and size keep their values.
  expected.downloads->client->url = url(at_base("versions/1.20.1/1.20.1.jar"));
  expected.asset_index->url = url(at_base("assets/indexes/5.json"));
  // A main file is placed by its Maven name: `com.mojang:brigadier:1.1.8` gives
  // com/mojang/brigadier/1.1.8/brigadier-1.1.8.jar, although the old URL ended in elsewhere/b.jar.
  // A classifier file goes into a folder named after its key and keeps the last segment of its old
  // path, without the query: "?sig=1" is gone. The top-level `url`, `sha1` and `size` are absent
  // from all results.
  expected.libraries = {
      Library{.name = "com.mojang:brigadier:1.1.8",
              .downloads =
                  LibraryDownloads{
                      .artifact =
                          Download{.sha1 = "b1",
                                   .url = url(at_base(
                                       "libraries/com/mojang/brigadier/1.1.8/brigadier-1.1.8.jar")),
                                   .size = 78}}},
      Library{.name = "net.fabricmc:sponge-mixin:0.12.5",
              .downloads =
                  LibraryDownloads{
                      .artifact = Download{.sha1 = "s2",
                                           .url = url(at_base("libraries/net/fabricmc/sponge-mixin/"
                                                              "0.12.5/sponge-mixin-0.12.5.jar")),
                                           .size = 42}}},
      Library{.name = "net.example:tool:1.0",
              .downloads =
                  LibraryDownloads{.artifact =
                                       Download{.sha1 = test::sha1_hex(tool_bytes),
                                                .url = url(at_base(
                                                    "libraries/net/example/tool/1.0/tool-1.0.jar")),
                                                .size = tool_bytes.size()}}},
      Library{.name = "org.lwjgl:lwjgl:3.3.3",
              .downloads =
                  LibraryDownloads{.artifact =
                                       Download{
                                           .sha1 = "l1",
                                           .url = url(at_base(
                                               "libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar")),
                                           .size = 10},
                                   .classifiers =
                                       std::unordered_map<std::string, Download>{
                                           {"natives-windows",
                                            Download{.sha1 = "w1",
                                                     .url = url(at_base(
                                                         "libraries/org/lwjgl/lwjgl/3.3.3/"
                                                         "natives-windows/"
                                                         "lwjgl-3.3.3-natives-windows.jar")),
                                                     .size = 11}},
                                           {"natives-linux", Download{.sha1 = "x1",
                                                                      .url =
                                                                          url(at_base("libraries/"
                                                                                      "org/lwjgl/"
                                                                                      "lwjgl/3.3.3/"
                                                                                      "natives-"
                                                                                      "linux/"
                                                                                      "lwjgl-3.3.3-"
                                                                                      "natives-"
                                                                                      "linux.jar")),
                                                                      .size = 12}}}},
              .rules = version.libraries[3].rules,
              .natives = version.libraries[3].natives},
  };
  EXPECT_EQ(*rebased, expected);
  // The function returns a changed copy; parsing the same text again gives the untouched
  // reference.
  EXPECT_EQ(version, version_from(json)) << "the input stays as it was";

  // Only the library without a digest was fetched, into the shared folder, and it stays there.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(files_below(data_dir()),
            (std::vector<std::string>{"libraries/net/example/tool/1.0/tool-1.0.jar"}));
  // The stored bytes must be those the digest was taken from, since later runs hash this file
  // instead of fetching it again.
  EXPECT_EQ(test::read_file(data_dir() / "libraries/net/example/tool/1.0/tool-1.0.jar"),
            tool_bytes);

  // A second run finds the file and asks nothing.
  auto again = rebase(version);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, expected);
  EXPECT_EQ(server.requests().size(), 1u);
}

// The server has no entry for this path and answers 404. The error has to name the repository URL
// that was asked for, which is the library's `url` plus its Maven path, and not the rewritten one.
TEST_F(ReplaceDownloadUrlsTest, AMissingRepositoryFileFailsNamingItsUrlAndLeavesNothing) {
  const Library gone = library_from(fmt::format(
      R"({{"name": "net.example:gone:2.0", "url": "{}"}})", server.url("/missing-repo/")));
  auto rebased = rebase_one(gone);
  ASSERT_FALSE(rebased);
  // `get_if` gives null for another variant, so the assertion guards the field access below and
  // prints what came instead.
  const auto* failure = rebased.error().get_if<VersionMetadataError::DownloadLibrary>();
  ASSERT_NE(failure, nullptr) << rebased.error().debug();
  const std::string repository_url = server.url("/missing-repo/net/example/gone/2.0/gone-2.0.jar");
  EXPECT_EQ(failure->url, repository_url);
  EXPECT_TRUE(rebased.error().message().starts_with(fmt::format(
      "failed to download library {} to hash it: network request failed while downloading file: ",
      repository_url)))
      << rebased.error().message();
  const auto* http = utils::find_cause<utils::http::HttpError>(rebased.error());
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status(), 404);
  // One request only: a 404 is not tried again.
  EXPECT_EQ(server.request_count("/missing-repo/net/example/gone/2.0/gone-2.0.jar"), 1u);
  // Folders may remain, but no file, partial or complete. A leftover at the final path would be
  // taken as the library by the next run, because existing files are used as they are.
  EXPECT_TRUE(files_below(data_dir()).empty());
}

// Only downloads that are present are rewritten; none are invented. A document without
// `downloads`, or with an empty one, comes back equal to its input.
TEST_F(ReplaceDownloadUrlsTest, TheVersionsOwnDownloadsFollowWhatTheDocumentHas) {
  const VersionMetadata bare =
      version_from(R"({"id": "a1.0.4", "mainClass": "M", "libraries": []})");
  auto rebased_bare = rebase(bare);
  ASSERT_TRUE(rebased_bare);
  EXPECT_EQ(*rebased_bare, bare);

  const VersionMetadata no_client =
      version_from(R"({"id": "x", "mainClass": "M", "libraries": [], "downloads": {}})");
  auto rebased_no_client = rebase(no_client);
  ASSERT_TRUE(rebased_no_client);
  EXPECT_EQ(*rebased_no_client, no_client);

  // An empty download still gets its place.
  const VersionMetadata empty_client = version_from(
      R"({"id": "x", "mainClass": "M", "libraries": [], "downloads": {"client": {"sha1": "", "size": 0, "url": ""}}})");
  auto rebased_empty = rebase(empty_client);
  ASSERT_TRUE(rebased_empty);
  EXPECT_EQ(rebased_empty->downloads->client->url.href(), at_base("versions/x/x.jar"));
}

// Ordinary relative resolution would replace the last segment, turning /mirror/res plus versions/…
// into /mirror/versions/…. Here "res" must be kept as a folder, and the base's query "?q=1" must
// not reach the results. No file is needed, as the library has digest and size.
TEST_F(ReplaceDownloadUrlsTest, ABaseWithoutFinalSlashKeepsItsLastSegment) {
  const VersionMetadata version = version_from(R"({"id": "1.8.9", "mainClass": "M",
      "assetIndex": {"id": "1.8", "sha1": "a", "url": "https://meta.example/1.8.json"},
      "downloads": {"client": {"sha1": "c", "size": 1, "url": "https://data.example/client.jar"}},
      "libraries": [{"name": "g:a:1", "downloads": {"artifact": {"sha1": "s", "size": 2, "url": "https://l.example/a.jar"}}}]})");
  auto rebased = replace_version_download_urls(
      version, client, url("http://127.0.0.1:9/mirror/res?q=1"), data_dir());
  ASSERT_TRUE(rebased) << rebased.error().message();
  EXPECT_EQ(rebased->downloads->client->url.href(),
            "http://127.0.0.1:9/mirror/res/versions/1.8.9/1.8.9.jar");
  EXPECT_EQ(rebased->asset_index->url.href(),
            "http://127.0.0.1:9/mirror/res/assets/indexes/1.8.json");
  EXPECT_EQ(rebased->libraries[0].downloads->artifact->url.href(),
            "http://127.0.0.1:9/mirror/res/libraries/g/a/1/a-1.jar");
}

// Whether a place is built depends on what the library offers, not on its name. The result always
// has a `downloads` object, even an empty one, and the stray `sha1` and `size` are dropped when
// there is no file they could describe.
TEST_F(ReplaceDownloadUrlsTest, LibrariesWithoutAMainFileOrWithOnlyClassifiers) {
  // Neither downloads nor url: nothing is built, so a name of two parts passes.
  auto plain = rebase_one(library_from(
      R"({"name": "only:two", "rules": [{"action": "allow"}], "sha1": "x", "size": 3})"));
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(*plain, (Library{.name = "only:two",
                             .downloads = LibraryDownloads{},
                             .rules = std::vector<Rule>{{.action = "allow"}}}));

  // Classifiers and no artifact: no main file, even with a repository url, and nothing fetched.
  auto natives =
      rebase_one(library_from(fmt::format(R"({{"name": "org.lwjgl:lwjgl-glfw:3.2.2", "url": "{}",
      "natives": {{"windows": "natives-windows"}},
      "downloads": {{"classifiers": {{"natives-windows": {{"sha1": "w", "size": 5, "url": "https://l.example/x/glfw-natives.jar"}},
                                     "natives-empty": {{"sha1": "", "size": 0, "url": ""}},
                                     "natives-dir": {{"sha1": "d", "size": 1, "url": "https://l.example/x/"}}}}}}}})",
                                          dead_repository())));
  ASSERT_TRUE(natives) << natives.error().message();
  ASSERT_TRUE(natives->downloads);
  // The presence of `downloads` settles the matter: with classifiers alone the repository `url` is
  // not turned into an artifact, and it is cleared from the result.
  EXPECT_EQ(natives->downloads->artifact, std::nullopt);
  EXPECT_EQ(natives->url, std::nullopt);
  // The map from system to classifier key is kept as it was, and so are the keys it refers to.
  EXPECT_EQ(natives->natives,
            (std::unordered_map<std::string, std::string>{{"windows", "natives-windows"}}));
  const auto& classifiers = natives->downloads->classifiers.value();
  ASSERT_EQ(classifiers.size(), 3u);
  EXPECT_EQ(classifiers.at("natives-windows"),
            (Download{.sha1 = "w",
                      .url = url(at_base(
                          "libraries/org/lwjgl/lwjgl-glfw/3.2.2/natives-windows/glfw-natives.jar")),
                      .size = 5}));
  // Nothing after the last "/" of the old path: the place ends with the key's folder.
  EXPECT_EQ(classifiers.at("natives-empty").url.href(),
            at_base("libraries/org/lwjgl/lwjgl-glfw/3.2.2/natives-empty/"));
  EXPECT_EQ(classifiers.at("natives-dir").url.href(),
            at_base("libraries/org/lwjgl/lwjgl-glfw/3.2.2/natives-dir/"));
  // The repository here is a closed port, so the successful result already excludes a fetch from
  // it; this also excludes any request to the test server.
  EXPECT_TRUE(server.requests().empty());
  // Rewriting alone must not even create the data directory.
  EXPECT_FALSE(fs::exists(data_dir()));
}

// A file found at the library's place stands in for a fetch, with no comparison against the
// repository. The repository is unreachable here, so success proves the local file was enough.
TEST_F(ReplaceDownloadUrlsTest, ALibraryFileAlreadyThereIsUsedAsItIs) {
  const fs::path file =
      data_dir() / "libraries" / "net" / "example" / "tool" / "1.0" / "tool-1.0.jar";
  const std::string damaged = "not what the repository has";
  test::write_file(file, damaged);
  const std::string repository = dead_repository();

  struct Case {
    std::string json;
    Download expected;
  };
  const std::string location = at_base("libraries/net/example/tool/1.0/tool-1.0.jar");
  // Each value given in the document wins, and only the missing one is taken from the file. The
  // text in the file has 27 bytes, so the rows expect computed digest and 27, computed digest and
  // 999, then "given" and 27.
  const std::vector<Case> cases = {
      {fmt::format(R"({{"name": "net.example:tool:1.0", "url": "{}"}})", repository),
       Download{.sha1 = test::sha1_hex(damaged), .url = url(location), .size = damaged.size()}},
      {fmt::format(R"({{"name": "net.example:tool:1.0", "url": "{}", "size": 999}})", repository),
       Download{.sha1 = test::sha1_hex(damaged), .url = url(location), .size = 999}},
      {fmt::format(R"({{"name": "net.example:tool:1.0", "url": "{}", "sha1": "given"}})",
                   repository),
       Download{.sha1 = "given", .url = url(location), .size = damaged.size()}},
  };
  for (const Case& c : cases) {
    auto rebased = rebase_one(library_from(c.json));
    ASSERT_TRUE(rebased) << c.json << ": " << rebased.error().message();
    ASSERT_TRUE(rebased->downloads);
    EXPECT_EQ(rebased->downloads->artifact, c.expected) << c.json;
    EXPECT_EQ(rebased->downloads->classifiers, std::nullopt);
    // Digest and size now live in the artifact; the top-level fields are emptied so that the
    // values are not stated twice.
    EXPECT_EQ(rebased->sha1, std::nullopt);
    EXPECT_EQ(rebased->size, std::nullopt);
  }
  // The existing file is read but never replaced.
  EXPECT_EQ(test::read_file(file), damaged);

  // A digest and a size in the document: no file is looked at or made.
  fs::remove_all(data_dir());
  auto given = rebase_one(library_from(fmt::format(
      R"({{"name": "net.example:tool:1.0", "url": "{}", "sha1": "s", "size": 4}})", repository)));
  ASSERT_TRUE(given) << given.error().message();
  EXPECT_EQ(given->downloads->artifact, (Download{.sha1 = "s", .url = url(location), .size = 4}));
  EXPECT_FALSE(fs::exists(data_dir()));
}

// A directory with the jar's name exists, so no fetch is tried, but it cannot be read as a file.
// The error carries the local path, unlike a failed fetch, which carries the URL.
TEST_F(ReplaceDownloadUrlsTest, ALibraryFileThatCannotBeHashedFailsWithItsPath) {
  const fs::path folder =
      data_dir() / "libraries" / "net" / "example" / "tool" / "1.0" / "tool-1.0.jar";
  fs::create_directories(folder);
  // One missing value is enough to need the file: with only a size or only a digest given, the
  // failure is the same as with neither.
  for (std::string_view extra : {"", R"(, "size": 3)", R"(, "sha1": "s")"}) {
    auto rebased = rebase_one(library_from(fmt::format(
        R"({{"name": "net.example:tool:1.0", "url": "{}"{}}})", dead_repository(), extra)));
    ASSERT_FALSE(rebased) << extra;
    const auto* failure = rebased.error().get_if<VersionMetadataError::HashFileIo>();
    ASSERT_NE(failure, nullptr) << rebased.error().debug();
    EXPECT_EQ(failure->path, folder);
    EXPECT_TRUE(rebased.error().message().starts_with("failed to hash local library file " +
                                                      folder.string() + ": "))
        << rebased.error().message();
  }
}

// A place is built from names, keys and ids taken from the document, so each of them has to be
// refused when it is malformed or would lead out of its folder.
TEST_F(ReplaceDownloadUrlsTest, NamesAndIdsThatCannotGiveAPlaceAreRefused) {
  const std::string two_parts =
      "failed while processing version library metadata: library 'only:two': invalid library name "
      "(expected group:artifact:version[:classifier], got \"only:two\")";
  // The same two-part name passes when no file has to be placed. Here an artifact, a repository
  // `url` or a classifier needs a path, so it is refused, even in the third row, where digest and
  // size are given and nothing would be fetched.
  const std::vector<std::string> refused_libraries = {
      R"({"name": "only:two", "downloads": {"artifact": {"sha1": "s", "size": 1, "url": "https://l.example/a.jar"}}})",
      R"({"name": "only:two", "url": "https://l.example/"})",
      R"({"name": "only:two", "url": "https://l.example/", "sha1": "s", "size": 1})",
      R"({"name": "only:two", "downloads": {"classifiers": {"c": {"sha1": "s", "size": 1, "url": "https://l.example/c.jar"}}}})",
  };
  for (const std::string& json : refused_libraries) {
    auto rebased = rebase_one(library_from(json));
    ASSERT_FALSE(rebased) << json;
    EXPECT_TRUE(rebased.error().is<VersionMetadataError::LibraryRemote>())
        << rebased.error().debug();
    EXPECT_EQ(rebased.error().message(), two_parts);
  }

  // The parts that can lead out of the folder, in order: the artifact name, the classifier key,
  // the file name taken from the old URL, and the artifact name again on the repository route. In
  // the third row the text after the last "/" is `..\..\evil`, whose backslashes are separators on
  // Windows.
  const std::vector<std::string> escaping = {
      R"({"name": "g:..:1", "downloads": {"artifact": {"sha1": "s", "size": 1, "url": "https://l.example/a.jar"}}})",
      R"({"name": "g:a:1", "downloads": {"classifiers": {"..": {"sha1": "s", "size": 1, "url": "https://l.example/c.jar"}}}})",
      R"({"name": "g:a:1", "downloads": {"classifiers": {"c": {"sha1": "s", "size": 1, "url": "x:a/..\\..\\evil"}}}})",
      R"({"name": "g:..:1", "url": "https://l.example/"})",
  };
  for (const std::string& json : escaping) {
    auto rebased = rebase_one(library_from(json));
    ASSERT_FALSE(rebased) << json;
    EXPECT_TRUE(rebased.error().is<VersionMetadataError::LibraryRemote>())
        << rebased.error().debug();
    EXPECT_TRUE(rebased.error().message().starts_with(
        "failed while processing version library metadata: library '"))
        << rebased.error().message();
  }

  // Ids of the version or its asset index that are no plain name would place files outside
  // their folders.
  for (
      std::string_view json : {
          R"({"id": "..", "mainClass": "M", "libraries": [], "downloads": {"client": {"sha1": "c", "size": 1, "url": "https://d.example/c.jar"}}})",
          R"({"id": "x", "mainClass": "M", "libraries": [], "assetIndex": {"id": "../../a", "sha1": "a", "url": "https://m.example/a.json"}})",
      }) {
    auto rebased = rebase(version_from(json));
    ASSERT_FALSE(rebased) << json;
    // The same variant covers bad ids of the version and the asset index, although no library is
    // involved.
    EXPECT_TRUE(rebased.error().is<VersionMetadataError::LibraryRemote>())
        << rebased.error().debug();
  }
  // Checked once after all the cases: every refusal comes before the first request and before any
  // folder is made.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(data_dir()));
}

// A mailto URL has no path hierarchy to put a reference below. That must come back as an error,
// not as a document with half-built URLs.
TEST_F(ReplaceDownloadUrlsTest, ABaseThatTakesNoReferencesIsRefused) {
  const VersionMetadata version = version_from(
      R"({"id": "x", "mainClass": "M", "libraries": [], "downloads": {"client": {"sha1": "c", "size": 1, "url": "https://d.example/c.jar"}}})");
  auto rebased =
      replace_version_download_urls(version, client, url("mailto:files@example.org"), data_dir());
  ASSERT_FALSE(rebased);
  EXPECT_TRUE(rebased.error().is<VersionMetadataError::LibraryRemote>()) << rebased.error().debug();
}

// ---- Real documents ---------------------------------------------------------------------------

std::vector<fs::path> real_version_documents() {
  std::vector<fs::path> files;
  // Takes only .json files directly in the folder, without going into subfolders. A folder that
  // cannot be opened throws, so missing fixtures fail the test instead of passing it with no
  // documents.
  auto add_from = [&](const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file() && entry.path().extension() == ".json")
        files.push_back(entry.path());
    }
  };
  add_from(fs::path(TARVIN_FIXTURES_DIR) / "upstream" / "mojang" / "versions");
  // An optional folder of further documents; an unset and an empty variable both mean there is
  // none.
  if (const char* extra = std::getenv("TARVIN_EXTRA_FIXTURES"); extra != nullptr && *extra != 0)
    add_from(extra);
  std::sort(files.begin(), files.end());
  return files;
}

// The URL of `relative` below the base, as the URL type encodes it (an id may hold spaces).
std::string url_below(const Url& base, const std::string& relative) {
  // Appends to the base's path through `set_path`, so the expected URL gets the same escaping as
  // the real one. The base's path must end in "/" for this to give the right place.
  Url url = base;
  url.set_path(std::string(base.path()) + relative);
  return url.href();
}

// Runs each real document through storing, reading and rewriting. The base lies on a closed port
// and nothing is meant to be fetched, so the checks concern only the rewritten URLs and the values
// carried over.
TEST(RealDocumentsVersionFiles, EveryDocumentReadsFromItsFolderAndRebasesEveryDownload) {
  test::TempDir dir;
  const fs::path data_dir = dir.path() / "data";
  const std::string base_text =
      fmt::format("http://127.0.0.1:{}/res/", test::closed_loopback_port());
  const Url base = *Url::parse(base_text);
  const auto client = *utils::http::Client::build();
  // Tests the helper itself before it is relied on: a space in an id must appear as %20 both in
  // the folder and in the file name.
  EXPECT_EQ(url_below(base, "versions/1.20.1 pack/1.20.1 pack.jar"),
            base_text + "versions/1.20.1%20pack/1.20.1%20pack.jar");

  for (const fs::path& file : real_version_documents()) {
    SCOPED_TRACE(file.string());
    auto parsed = parse_version_metadata_json(test::read_file(file));
    ASSERT_TRUE(parsed) << parsed.error().message();
    const VersionMetadata& version = *parsed;

    auto path = utils::version_json_path(utils::RelativePath("versions"), version.id);
    ASSERT_TRUE(path) << version.id;
    // `copy_file` does not create folders, so the version's folder has to exist first.
    fs::create_directories(utils::join_relative_path(*path, data_dir).parent_path());
    // All documents share one data directory, so overwriting allows two of them to have the same
    // id; each is read back before the next is copied.
    fs::copy_file(file, utils::join_relative_path(*path, data_dir),
                  fs::copy_options::overwrite_existing);
    auto stored = read_local_version_metadata(data_dir, version.id);
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(*stored, version);

    // A repository library without a digest finds a file in place, so nothing is fetched.
    for (const Library& library : version.libraries) {
      // Skips the libraries that need no local file: those with `downloads`, those without a
      // repository `url`, and those with both digest and size. For the others a file must be in
      // place before rewriting, or a real repository would be contacted.
      if (library.downloads || !library.url || (library.sha1 && library.size)) continue;
      auto place = library_path_in_dir(library.name, data_dir);
      ASSERT_TRUE(place) << library.name;
      // The content does not matter, as it is only hashed; the library name is a handy non-empty
      // text.
      test::write_file(*place, library.name);
    }

    auto rebased = replace_version_download_urls(version, client, base, data_dir);
    ASSERT_TRUE(rebased) << rebased.error().message();
    // Stops the test on a different length, because the loop below uses one index for both lists
    // and relies on their order being the same.
    ASSERT_EQ(rebased->libraries.size(), version.libraries.size());
    if (version.downloads && version.downloads->client) {
      EXPECT_EQ(rebased->downloads->client->url.href(),
                url_below(base, fmt::format("versions/{}/{}.jar", version.id, version.id)));
      EXPECT_EQ(rebased->downloads->client->sha1, version.downloads->client->sha1);
    }
    if (version.asset_index) {
      EXPECT_EQ(rebased->asset_index->url.href(),
                url_below(base, fmt::format("assets/indexes/{}.json", version.asset_index->id)));
    }
    for (std::size_t i = 0; i < version.libraries.size(); ++i) {
      const Library& before = version.libraries[i];
      const Library& after = rebased->libraries[i];
      EXPECT_EQ(after.name, before.name);
      EXPECT_EQ(after.rules, before.rules);
      EXPECT_EQ(after.natives, before.natives);
      // Holds for libraries that had no `downloads` before, too: the result has the object in
      // every case, possibly empty.
      ASSERT_TRUE(after.downloads);
      EXPECT_EQ(after.url, std::nullopt);
      if (after.downloads->artifact) {
        EXPECT_TRUE(after.downloads->artifact->url.href().starts_with(base_text + "libraries/"));
        if (before.downloads && before.downloads->artifact) {
          const Download& old = *before.downloads->artifact;
          EXPECT_EQ(after.downloads->artifact->sha1, old.sha1);
          EXPECT_EQ(after.downloads->artifact->size, old.size);
          // The game's own repository lays its files out by maven path, as the resources server
          // does.
          if (old.url.host() == "libraries.minecraft.net") {
            // An independent check of the path built from the name: the old URL's path, placed
            // after /res/libraries, must equal the new one.
            EXPECT_EQ(after.downloads->artifact->url.path(),
                      "/res/libraries" + std::string(old.url.path()))
                << before.name;
          }
        }
      }
      const std::size_t classifier_count = before.downloads && before.downloads->classifiers
                                               ? before.downloads->classifiers->size()
                                               : 0;
      // Counts an absent map and an empty one alike as 0, so the check is about losing or adding
      // entries, not about how none are represented.
      EXPECT_EQ(after.downloads->classifiers ? after.downloads->classifiers->size() : 0,
                classifier_count);
      if (after.downloads->classifiers) {
        for (const auto& [key, download] : *after.downloads->classifiers) {
          EXPECT_TRUE(download.url.href().starts_with(base_text + "libraries/")) << key;
          // The key must appear as a folder of its own, which keeps classifier files with equal
          // file names apart.
          EXPECT_NE(download.url.href().find("/" + key + "/"), std::string::npos) << key;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarvin::instance
