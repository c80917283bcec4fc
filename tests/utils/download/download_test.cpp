/*
 * Runs single download attempts against servers on the loopback and checks what each leaves
 * behind: the outcome, the file at the target, the temporary folder and the progress counts. A
 * served body goes through a temporary file and takes its place at the target only once status,
 * size and digest hold; the failure cases look for an untouched target and, in most of them, an
 * empty temporary folder. Failed attempts come back as transient or fatal, and a stopped one comes
 * back with no result. The tests after the fixture's check that split directly, first with
 * hand-built errors for each curl code, OS error and status, then with real broken connections.
 */
#include "utils/download/download.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <thread>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "support/digest.hpp"
#include "support/eventually.hpp"
#include "support/fake_http_server.hpp"
#include "support/flooding_server.hpp"
#include "support/log_capture.hpp"
#include "support/scripted_socket_server.hpp"
#include "support/symlinks.hpp"
#include "support/temp_dir.hpp"
#include "utils/download/detail/download_attempt.hpp"
#include "utils/error_chain.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/os_error.hpp"
#include "utils/platform/target_platform.hpp"

namespace tarvin::utils {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::FakeHttpServer;
using Level = log::Level;

// Fills a string from a linear congruential generator, so a size and seed give the same bytes on
// each run and a lost, repeated or swapped block changes the digest. An all-equal body would hide
// swapped blocks.
std::string pattern_bytes(std::size_t size, unsigned seed = 1) {
  std::string out(size, '\0');
  // Unsigned arithmetic wraps by definition, so a large seed (the tests pass a size of 12,582,912)
  // is as good as a small one. The added 1 keeps seed 0 from starting at state 0.
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& c : out) {
    state = state * 1103515245u + 12345u;
    // Takes the top byte: the low bits of a generator modulo 2^32 repeat after a few steps, the
    // lowest one after two.
    c = static_cast<char>(state >> 24);
  }
  return out;
}

// What a stage would show: every call in order, and the running count.
struct RecordingReporter : ProgressReporter {
  // Leaves out advance, whose number of calls depends on how the body was split into blocks. An
  // empty list therefore means no total, rewind, label or finish, however many blocks came.
  std::vector<std::string> calls;
  // Signed, so that taking back more than was reported shows as a negative count instead of
  // wrapping to a huge one.
  std::int64_t current = 0;
  // Never lowered by a rewind: after 3,000 bytes in and 3,000 back, current is 0 while this still
  // says 3,000. It shows how much the attempt accepted before it failed.
  std::uint64_t advanced = 0;

  void set_total(std::uint64_t total) override { calls.push_back(fmt::format("total {}", total)); }
  void advance(std::uint64_t amount) override {
    current += static_cast<std::int64_t>(amount);
    advanced += amount;
  }
  void rewind(std::uint64_t amount) override {
    current -= static_cast<std::int64_t>(amount);
    calls.push_back(fmt::format("rewind {}", amount));
  }
  void set_label(std::string_view) override { calls.push_back("label"); }
  void finish() override { calls.push_back("finish"); }
};

// Builds the item for one attempt; the URL has to parse, since its value is taken right after the
// check. Without a size or a digest the attempt has nothing of that kind to compare, which is
// different from a size of 0.
DownloadItem item_for(std::string url, fs::path path, std::optional<std::uint64_t> size = {},
                      std::optional<std::string> sha1 = {}) {
  auto parsed = Url::parse(url);
  EXPECT_TRUE(parsed.has_value()) << url;
  return DownloadItem{size, *parsed, std::move(path), std::move(sha1)};
}

// The folder has to exist: is_empty throws for a missing path. The fixture's constructor creates
// it for this reason.
bool dir_is_empty(const fs::path& dir) { return fs::is_empty(dir); }

// Gives each test its own folder tree, server and client. Only the temporary folder is made up
// front; "files" is not, so an attempt at a fresh target also has to create the parent folder of
// its file.
class DownloadOneFile : public ::testing::Test {
 protected:
  DownloadOneFile() {
    auto built = http::Client::build(client_options());
    EXPECT_TRUE(built.has_value());
    client.emplace(*built);
    fs::create_directories(temp_dir());
  }
  static http::ClientOptions client_options() {
    http::ClientOptions options;
    options.connect_timeout = 4s;
    return options;
  }
  // Shares a root with the targets, so that the finished file can be moved into place rather than
  // copied across file systems.
  fs::path temp_dir() const { return root.path() / ".tmp"; }
  fs::path target(std::string_view name) const { return root.path() / "files" / name; }

  // Runs an attempt that nobody can stop: the empty stop token never asks for it. A missing result
  // would mean an abandoned attempt, so here it is a failure of the test. The item moves in and
  // comes back inside the result.
  AttemptResult attempt(DownloadItem item, ProgressReporter* reporter,
                        DownloadTimings timings = {}) {
    auto result = download_one_file(std::move(item), *client, temp_dir(), reporter, {}, timings);
    EXPECT_TRUE(result.has_value());
    return std::move(*result);
  }

  // Members are destroyed in reverse order: the client goes first, then the server it talked to,
  // and the folder last, when neither is left.
  test::TempDir root;
  FakeHttpServer server;
  // Empty until the constructor body fills it, because building a client can fail and gives a
  // result to check first.
  std::optional<http::Client> client;
};

TEST_F(DownloadOneFile, PlacesAFiveMegabyteFileWithItsDigest) {
  // 5 MB goes block by block to the digest pool; 12 MiB to the helper that follows the file.
  for (std::size_t size : {std::size_t{5'000'000}, std::size_t{12} * 1024 * 1024}) {
    // The size doubles as the seed, so the two bodies differ from their first bytes and not just
    // in length.
    std::string body = pattern_bytes(size, static_cast<unsigned>(size));
    std::string path = fmt::format("/big-{}.bin", size);
    server.serve(path, {.body = body});
    RecordingReporter reporter;
    // Letter case of the expected digest does not matter.
    std::string expected = test::sha1_hex(body);
    // The cast matters in general: toupper is undefined for a negative value other than EOF, which
    // a plain char can hold.
    for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    AttemptResult result = attempt(
        item_for(server.url(path), target(path.substr(1)), body.size(), expected), &reporter);
    ASSERT_TRUE(std::holds_alternative<AttemptDone>(result.outcome)) << size;
    EXPECT_EQ(result.item.path, target(path.substr(1)));
    EXPECT_TRUE(test::read_file(target(path.substr(1))) == body);
    // Each byte counts exactly once on success: no rewind was recorded, so the running count has
    // to equal the body's size.
    EXPECT_EQ(reporter.current, static_cast<std::int64_t>(body.size()));
    EXPECT_TRUE(reporter.calls.empty());
    EXPECT_TRUE(dir_is_empty(temp_dir()));
  }
}

TEST_F(DownloadOneFile, ReplacesAFileAtTheTarget) {
  server.serve("/new", {.body = "new content"});
  test::write_file(target("was-file"), "old");
  AttemptResult result = attempt(item_for(server.url("/new"), target("was-file")), nullptr);
  ASSERT_TRUE(std::holds_alternative<AttemptDone>(result.outcome));
  EXPECT_TRUE(fs::is_regular_file(target("was-file")));
  EXPECT_EQ(test::read_file(target("was-file")), "new content");
  EXPECT_TRUE(dir_is_empty(temp_dir()));
}

// A folder at the target (a game folder with its worlds, say) is never removed to make room: the
// attempt fails and the folder stays as it was.
TEST_F(DownloadOneFile, AFolderAtTheTargetFailsAndStays) {
  server.serve("/new", {.body = "new content"});
  test::write_file(target("was-dir") / "saves" / "world" / "level.dat", "a world");
  // An empty folder gets its own case because a plain, non-recursive remove would succeed on it,
  // while the filled one would resist that by itself. Both have to survive.
  fs::create_directories(target("was-empty-dir"));
  // Windows refuses a move onto a folder as access denied.
  const IoError::Kind refused = platform::TargetPlatform::host().os == "windows"
                                    ? IoError::Kind::PermissionDenied
                                    : IoError::Kind::IsADirectory;

  for (const char* name : {"was-dir", "was-empty-dir"}) {
    SCOPED_TRACE(name);
    AttemptResult result = attempt(item_for(server.url("/new"), target(name)), nullptr);
    ASSERT_TRUE(std::holds_alternative<AttemptFatal>(result.outcome));
    const DownloadAttemptError& error = std::get<AttemptFatal>(result.outcome).error;
    ASSERT_TRUE(error.is<DownloadAttemptError::Io>());
    // The refusal comes from the move onto the folder, so its kind is the system's own: EISDIR on
    // POSIX systems, access denied on Windows.
    EXPECT_EQ(error.get_if<DownloadAttemptError::Io>()->source_error.kind(), refused);
    EXPECT_TRUE(fs::is_directory(target(name)));
    EXPECT_TRUE(dir_is_empty(temp_dir()));
  }
  // Checked after both attempts and by content, since a folder that was removed and made again
  // would still pass the is_directory check.
  EXPECT_EQ(test::read_file(target("was-dir") / "saves" / "world" / "level.dat"), "a world");
}

// Links at the target are replaced themselves: neither the file nor the folder they point to is
// touched.
TEST_F(DownloadOneFile, ReplacesALinkAtTheTarget) {
  if (!test::can_make_symlinks()) GTEST_SKIP() << "this system makes no symbolic links";
  server.serve("/new", {.body = "new content"});
  const fs::path outside = root.path() / "outside";
  test::write_file(outside / "kept.txt", "kept");
  // The links need an existing parent, and "files/." names the "files" folder itself.
  fs::create_directories(target("."));
  fs::create_symlink(outside / "kept.txt", target("was-file-link"));
  fs::create_symlink(outside, target("was-dir-link"));
  // Points at a name that does not exist. Opening the link for writing would create that file,
  // which the count of entries below would notice.
  fs::create_symlink(outside / "missing", target("was-dangling-link"));

  for (const char* name : {"was-file-link", "was-dir-link", "was-dangling-link"}) {
    AttemptResult result = attempt(item_for(server.url("/new"), target(name)), nullptr);
    ASSERT_TRUE(std::holds_alternative<AttemptDone>(result.outcome)) << name;
    // symlink_status does not follow links: a link left in place would report itself as a symlink,
    // where status would report the type of what it points to.
    EXPECT_EQ(fs::symlink_status(target(name)).type(), fs::file_type::regular) << name;
    EXPECT_EQ(test::read_file(target(name)), "new content") << name;
  }
  EXPECT_EQ(test::read_file(outside / "kept.txt"), "kept");
  // Only kept.txt may be there. A file written through the folder link or created as "missing"
  // through the dangling one would make the count 2 or more.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  EXPECT_TRUE(dir_is_empty(temp_dir()));
}

// A known size of 0 is still a size to hold the body to. No block of content arrives, so the file
// has to come from the end of the body and not from its first write.
TEST_F(DownloadOneFile, EmptyBodyPlacesAnEmptyFile) {
  server.serve("/empty", {.body = ""});
  AttemptResult result = attempt(item_for(server.url("/empty"), target("empty"), 0), nullptr);
  ASSERT_TRUE(std::holds_alternative<AttemptDone>(result.outcome));
  EXPECT_TRUE(fs::exists(target("empty")));
  EXPECT_EQ(fs::file_size(target("empty")), 0u);
}

// Both replies are HTTP errors with a body, and only the status decides: 404 ends the download for
// good, 523 may be tried again. Neither error text may land at the target.
TEST_F(DownloadOneFile, NotFoundIsFatalAndOriginUnreachableTransient) {
  server.serve("/missing", {.status = 404, .body = "no such file"});
  server.serve("/origin", {.status = 523, .body = "origin is unreachable"});
  test::LogCapture logs;

  AttemptResult missing = attempt(item_for(server.url("/missing"), target("missing")), nullptr);
  ASSERT_TRUE(std::holds_alternative<AttemptFatal>(missing.outcome));
  const DownloadAttemptError& fatal = std::get<AttemptFatal>(missing.outcome).error;
  ASSERT_TRUE(fatal.is<DownloadAttemptError::Http>());
  EXPECT_EQ(fatal.get_if<DownloadAttemptError::Http>()->source_error.status(), 404);
  // The URL appears twice, once from the download error and once from the HTTP error it wraps; {0}
  // puts the same value in both places.
  EXPECT_EQ(fatal.message(),
            fmt::format("network request failed while downloading {0}: HTTP status client error "
                        "(404 Not Found) for url ({0})",
                        server.url("/missing")));
  // Only the start of the logged error is given. The doubled braces are fmt's escape for a single
  // one, so the text searched for ends in "Http { url: ".
  EXPECT_TRUE(
      logs.contains(Level::Debug, kAdaptiveDownloadLogTarget,
                    fmt::format("Error downloading {}: Http {{ url: ", server.url("/missing"))));

  AttemptResult origin = attempt(item_for(server.url("/origin"), target("origin")), nullptr);
  ASSERT_TRUE(std::holds_alternative<AttemptTransient>(origin.outcome));
  EXPECT_EQ(std::get<AttemptTransient>(origin.outcome)
                .error.get_if<DownloadAttemptError::Http>()
                ->source_error.status(),
            523);
  EXPECT_TRUE(
      logs.contains(Level::Debug, kAdaptiveDownloadLogTarget,
                    fmt::format("Transient error downloading {}: ", server.url("/origin"))));
  EXPECT_FALSE(fs::exists(target("missing")));
  EXPECT_FALSE(fs::exists(target("origin")));
  EXPECT_TRUE(dir_is_empty(temp_dir()));
}

// The server sends 3,000 of 10,000 bytes and goes quiet while the connection stays open, so
// nothing but the wait for the next chunk can end the attempt.
TEST_F(DownloadOneFile, StalledBodyTimesOutRemovesItsFileAndTakesItsBytesBack) {
  server.serve("/stall", {.body = std::string(10'000, 's'), .stall_after = 3'000});
  const std::string stall_url = server.url("/stall");
  RecordingReporter reporter;
  DownloadTimings timings;
  // Short enough to keep the test quick, yet it also has to cover the wait for the first bytes on
  // a busy machine.
  timings.chunk_timeout = 300ms;

  AttemptResult result =
      attempt(item_for(stall_url, target("stalled"), 10'000), &reporter, timings);
  ASSERT_TRUE(std::holds_alternative<AttemptTransient>(result.outcome));
  const DownloadAttemptError& error = std::get<AttemptTransient>(result.outcome).error;
  ASSERT_TRUE(error.is<DownloadAttemptError::ChunkTimeout>());
  EXPECT_EQ(error.message(), fmt::format("timed out while waiting for download chunk from {}: "
                                         "deadline has elapsed",
                                         stall_url));
  EXPECT_EQ(error.debug(),
            fmt::format(R"(ChunkTimeout {{ url: "{}", source: Elapsed(()) }})", stall_url));
  EXPECT_EQ(reporter.advanced, 3'000u);
  // The accepted bytes are taken back in a single step, so a later attempt at the same item can
  // report from zero without counting them twice.
  EXPECT_EQ(reporter.calls, (std::vector<std::string>{"rewind 3000"}));
  EXPECT_EQ(reporter.current, 0);
  EXPECT_FALSE(fs::exists(target("stalled")));
  EXPECT_TRUE(dir_is_empty(temp_dir()));
}

// Stops the attempt from another thread while it waits on the stalled body. The outcome is neither
// transient nor fatal but no result at all, and the temporary file still has to go.
TEST_F(DownloadOneFile, AbandonedAttemptRemovesItsFileAndLogsNothing) {
  server.serve("/stall", {.body = std::string(10'000, 's'), .stall_after = 3'000});
  const std::string stall_url = server.url("/stall");
  test::LogCapture logs;
  std::stop_source stop;
  std::thread stopper([&] {
    // The pause has to be long enough for the first 3,000 bytes to arrive, as the last check
    // counts them, and shorter than the chunk timeout, which would turn the stop into a transient
    // failure.
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  RecordingReporter reporter;
  auto result = download_one_file(item_for(stall_url, target("abandoned"), 10'000), *client,
                                  temp_dir(), &reporter, stop.get_token());
  // The thread uses the local stop source by reference, and destroying a thread that was not
  // joined ends the program, so the join comes before the checks.
  stopper.join();
  EXPECT_FALSE(result.has_value());
  EXPECT_TRUE(dir_is_empty(temp_dir()));
  EXPECT_TRUE(logs.with_target(kAdaptiveDownloadLogTarget).empty());
  EXPECT_EQ(reporter.current, 3000);  // reported bytes are not taken back
}

// No response exists here, so the error has no status to judge; that it failed while connecting is
// what makes it transient.
TEST_F(DownloadOneFile, ClosedPortIsTransient) {
  std::string url = fmt::format("http://127.0.0.1:{}/file", test::closed_loopback_port());
  AttemptResult result = attempt(item_for(url, target("closed")), nullptr);
  ASSERT_TRUE(std::holds_alternative<AttemptTransient>(result.outcome));
  const auto* http =
      std::get<AttemptTransient>(result.outcome).error.get_if<DownloadAttemptError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_TRUE(http->source_error.is_connect());
}

// Both bodies are 13 bytes long, so the size cannot tell them apart. The digest proves that the
// redirect's own text was not taken for the content.
TEST_F(DownloadOneFile, RedirectPlacesTheRedirectedBody) {
  server.serve("/moved",
               {.status = 302, .body = "see elsewhere", .headers = {{"Location", "/real"}}});
  server.serve("/real", {.body = "the real body"});
  AttemptResult result =
      attempt(item_for(server.url("/moved"), target("moved"), 13, test::sha1_hex("the real body")),
              nullptr);
  ASSERT_TRUE(std::holds_alternative<AttemptDone>(result.outcome));
  EXPECT_EQ(test::read_file(target("moved")), "the real body");
}

// A complete reply that declares no length: the chunk size is in hex, 800 as 320 and 1200 as 4b0,
// and the zero chunk ends the body properly. A wrong size is then a matter of counting, not of a
// cut connection.
std::string chunked_reply(std::size_t length) {
  return fmt::format("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n{:x}\r\n{}\r\n0\r\n\r\n",
                     length, std::string(length, 'c'));
}

TEST_F(DownloadOneFile, ABodyOfAnotherSizeIsNeverPlacedAndTakesItsBytesBack) {
  server.serve("/long", {.body = std::string(1200, 'l')});
  server.serve("/short", {.body = std::string(800, 's')});
  server.serve("/exact", {.body = std::string(1000, 'e')});
  test::ScriptedSocketServer chunked_short(chunked_reply(800));
  test::ScriptedSocketServer chunked_long(chunked_reply(1200));
  using Seen = DownloadAttemptError::SizeMismatch::Seen;
  // What the error has to say: how the size became known, and the count that goes with it. Each
  // case is held to 1,000 bytes.
  struct Case {
    std::string url;
    Seen seen;
    std::uint64_t actual;
  };
  const Case cases[] = {
      // A declared length is refused before a byte is written.
      {server.url("/long"), Seen::Declared, 1200},
      {server.url("/short"), Seen::Declared, 800},
      // Without one, a short body is caught at its end, a long one at the block past the size.
      {chunked_short.url(), Seen::Whole, 800},
      {chunked_long.url(), Seen::AtLeast, 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    RecordingReporter reporter;
    AttemptResult result = attempt(item_for(c.url, target("file"), 1000), &reporter);
    ASSERT_TRUE(std::holds_alternative<AttemptTransient>(result.outcome));
    const auto* size = std::get<AttemptTransient>(result.outcome)
                           .error.get_if<DownloadAttemptError::SizeMismatch>();
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->seen, c.seen);
    EXPECT_EQ(size->actual, c.actual);
    EXPECT_EQ(reporter.current, 0);
    // Holds for the long chunked body too, because the block that would cross the size is refused
    // before it is reported.
    EXPECT_LE(reporter.advanced, 1000u);
    // Only here are the reported bytes certain: all 800 were accepted before the end showed the
    // body to be short. For the long body they depend on how it was split into blocks.
    if (c.seen == Seen::Whole) {
      EXPECT_EQ(reporter.calls, (std::vector<std::string>{"rewind 800"}));
    }
    EXPECT_FALSE(fs::exists(target("file")));
    EXPECT_TRUE(dir_is_empty(temp_dir()));
  }

  // The right size at the same target and with the same fixture succeeds, so the refusals above
  // come from the size alone and left nothing in the way.
  RecordingReporter exact;
  AttemptResult placed = attempt(item_for(server.url("/exact"), target("file"), 1000), &exact);
  ASSERT_TRUE(std::holds_alternative<AttemptDone>(placed.outcome));
  EXPECT_EQ(exact.current, 1000);
  EXPECT_TRUE(exact.calls.empty());
  EXPECT_EQ(fs::file_size(target("file")), 1000u);
}

// A server that declares a huge length or never ends its body: the attempt stops at the size (or,
// without one, at the cap) instead of writing until the disk is full.
TEST_F(DownloadOneFile, ABodyPastItsSizeOrTheCapStopsBeforeItFillsTheDisk) {
  // Equals 10,737,418,240, the number spelled out in the expected texts below; the cap is 262,144
  // there. Changing either constant means changing those texts.
  constexpr std::uint64_t kTenGiB = std::uint64_t{10} << 30;
  constexpr std::uint64_t kCap = 256 * 1024;
  // With a known size a wrong body is a size mismatch, which may be tried again; without one,
  // running past the cap is fatal. Each of the two is met both with a declared length and with
  // endless chunks.
  struct Case {
    std::string_view name;
    std::optional<std::uint64_t> declared;  // none: chunked
    std::optional<std::uint64_t> size;      // none: the cap holds
    bool transient;
    std::string_view text;
  };
  const Case cases[] = {
      {"declares 10 GiB for 303 bytes", kTenGiB, 303, true,
       "expected 303 bytes, the server declared 10737418240"},
      {"endless chunks for 303 bytes", std::nullopt, 303, true, "expected 303 bytes, got at least"},
      {"declares 10 GiB, no size", kTenGiB, std::nullopt, false,
       "the response body is larger than 262144 bytes (it declares 10737418240 bytes)"},
      {"endless chunks, no size", std::nullopt, std::nullopt, false,
       "the response body is larger than 262144 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FloodingServer flood({.declared_length = c.declared});
    RecordingReporter reporter;
    // Calls the download directly, since the fixture's helper has no way to pass the cap. The
    // lambda checks for a result before it is taken out.
    AttemptResult result = [&] {
      auto done = download_one_file(item_for(flood.url(), target("flood"), c.size), *client,
                                    temp_dir(), &reporter, {}, {}, {.unsized_body = kCap});
      EXPECT_TRUE(done.has_value());
      return std::move(*done);
    }();
    // Counts what the server got rid of, which can include bytes still in socket buffers that the
    // attempt never read. The limit on it below is therefore 32 MiB and not the cap.
    const std::uint64_t sent = flood.wait_for_body_sent();
    // Points into the result, which outlives it within the loop. It stays null if the attempt
    // ended as done, so a flood that was placed fails at the next assertion.
    const DownloadAttemptError* error = nullptr;
    if (auto* transient = std::get_if<AttemptTransient>(&result.outcome)) error = &transient->error;
    if (auto* fatal = std::get_if<AttemptFatal>(&result.outcome)) error = &fatal->error;
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::holds_alternative<AttemptTransient>(result.outcome), c.transient);
    // The cap's words come from the HTTP error's cause, as failure texts show it.
    const std::string text = utils::error_with_causes(*error);
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    // What reached the file: at most the size or the cap (the block that would cross it is
    // refused whole).
    EXPECT_LE(reporter.advanced, c.size.value_or(kCap));
    EXPECT_EQ(reporter.current, 0);
    // The server was stopped long before it gave up by itself.
    EXPECT_LT(sent, std::uint64_t{32} << 20);
    EXPECT_FALSE(fs::exists(target("flood")));
    // A block still on its way to the disk holds the abandoned file open for a moment, and a
    // file removed while open keeps its name on some systems until it is closed.
    EXPECT_TRUE(test::eventually([&] { return dir_is_empty(temp_dir()); }));
  }
}

TEST_F(DownloadOneFile, DigestMismatchIsFatalAndLeavesTheTargetAlone) {
  // Digested inline, by the pool and by the helper that follows the file.
  for (std::size_t size : {std::size_t{18}, std::size_t{300'000}, std::size_t{9} * 1024 * 1024}) {
    // The short text is exactly 18 characters long, which is how its size picks it out; the other
    // sizes get generated bytes.
    std::string body = size == 18 ? std::string("unexpected content") : pattern_bytes(size);
    server.serve("/wrong", {.body = body});
    test::write_file(target("kept"), "previous");
    RecordingReporter reporter;
    // As long as a SHA-1 in hex, so it is refused for not matching and not for its form.
    std::string expected(40, 'a');

    // No size is given, so the digest is the only check that can refuse the body. By then the
    // whole file is written, and the target must still hold its previous content.
    AttemptResult result =
        attempt(item_for(server.url("/wrong"), target("kept"), {}, expected), &reporter);
    ASSERT_TRUE(std::holds_alternative<AttemptFatal>(result.outcome));
    const auto* mismatch =
        std::get<AttemptFatal>(result.outcome).error.get_if<DownloadAttemptError::DigestMismatch>();
    ASSERT_NE(mismatch, nullptr);
    EXPECT_EQ(mismatch->actual, test::sha1_hex(body));
    EXPECT_EQ(mismatch->expected, expected);
    std::string text = std::get<AttemptFatal>(result.outcome).error.message();
    EXPECT_NE(text.find(server.url("/wrong")), std::string::npos);
    EXPECT_NE(text.find(expected), std::string::npos);
    EXPECT_NE(text.find(mismatch->actual), std::string::npos);
    EXPECT_EQ(test::read_file(target("kept")), "previous");
    EXPECT_EQ(reporter.current, 0);
    EXPECT_TRUE(dir_is_empty(temp_dir()));
  }
}

// The target's parent folder would have to be where a regular file already is, so it cannot be
// created.
TEST_F(DownloadOneFile, FileSystemFailureIsFatal) {
  server.serve("/file", {.body = "content"});
  test::write_file(root.path() / "files" / "blocker", "a file where a folder must go");

  AttemptResult result =
      attempt(item_for(server.url("/file"), root.path() / "files" / "blocker" / "inner"), nullptr);
  ASSERT_TRUE(std::holds_alternative<AttemptFatal>(result.outcome));
  const auto* io = std::get<AttemptFatal>(result.outcome).error.get_if<DownloadAttemptError::Io>();
  ASSERT_NE(io, nullptr);
  // The error names the path that stood in the way, the parent, rather than the target below it.
  EXPECT_EQ(io->path, (root.path() / "files" / "blocker").string());
  EXPECT_TRUE(dir_is_empty(temp_dir()));
}

TEST_F(DownloadOneFile, OnlyASuccessfulBodyOfTheKnownSizeIsPlaced) {
  // A 2xx status is the only content; a redirect without its target and unknown statuses are not.
  struct Case {
    std::string reply;
    std::uint16_t status;
    std::string_view text;
  };
  const Case cases[] = {
      {"HTTP/1.1 999 Odd\r\nContent-Length: 5\r\n\r\nhello", 999, "unexpected (999)"},
      {"HTTP/1.1 302 Found\r\nContent-Length: 5\r\n\r\nhello", 302, "unexpected (302 Found)"},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nhello", 404,
       "client error (404 Not Found)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // Sends the reply as raw text, which allows statuses such as 999 and a 302 without a Location.
    // The five bytes of body are complete, so only the status can be at fault.
    test::ScriptedSocketServer odd(c.reply);
    AttemptResult result = attempt(item_for(odd.url(), target("odd")), nullptr);
    ASSERT_TRUE(std::holds_alternative<AttemptFatal>(result.outcome));
    const auto* http =
        std::get<AttemptFatal>(result.outcome).error.get_if<DownloadAttemptError::Http>();
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->source_error.status(), c.status);
    EXPECT_NE(http->source_error.message().find(c.text), std::string::npos)
        << http->source_error.message();
    EXPECT_FALSE(fs::exists(target("odd")));
    EXPECT_TRUE(dir_is_empty(temp_dir()));
  }

  // An error page where a library of a known size belongs, with no digest to catch it.
  server.serve("/lib.jar", {.body = "Error 503"});
  // The status is a success, so the wrong length is all that gives the page away: 9 bytes declared
  // against 1,000,000 expected.
  AttemptResult page =
      attempt(item_for(server.url("/lib.jar"), target("lib.jar"), 1'000'000), nullptr);
  ASSERT_TRUE(std::holds_alternative<AttemptTransient>(page.outcome));
  const auto* size =
      std::get<AttemptTransient>(page.outcome).error.get_if<DownloadAttemptError::SizeMismatch>();
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->expected, 1'000'000u);
  EXPECT_EQ(size->actual, 9u);
  EXPECT_EQ(size->message(),
            fmt::format("size mismatch for {}: expected 1000000 bytes, the server declared 9",
                        server.url("/lib.jar")));
  EXPECT_FALSE(fs::exists(target("lib.jar")));
  EXPECT_TRUE(dir_is_empty(temp_dir()));

  // The same reply passes once 9 is the expected size: without a digest, content of the right
  // length is taken as it is.
  AttemptResult exact = attempt(item_for(server.url("/lib.jar"), target("lib.jar"), 9), nullptr);
  ASSERT_TRUE(std::holds_alternative<AttemptDone>(exact.outcome));
  EXPECT_EQ(test::read_file(target("lib.jar")), "Error 503");
}

TEST_F(DownloadOneFile, ALinkPlantedAtTheTemporaryNameIsNeverWrittenThrough) {
  if (!test::can_make_symlinks()) GTEST_SKIP() << "this system makes no symbolic links";
  server.serve("/file", {.body = "unverified"});
  const fs::path outside = root.path() / "outside";
  test::write_file(outside, "keep");
  // The next attempt takes the counter's next number; plant a link at each of the next few names.
  const std::uint64_t next = detail::next_temp_name_number() + 1;
  // Four names in a row leave some slack should the counter move on before the attempt takes its
  // number. If the call above gave 7, the links stand at 8 to 11.
  for (std::uint64_t n = next; n < next + 4; ++n) {
    fs::create_symlink(outside,
                       temp_dir() / fmt::format("dl-{}-{}", platform::current_process_id(), n));
  }
  AttemptResult result = attempt(item_for(server.url("/file"), target("file")), nullptr);
  // A temporary name that is already taken fails the attempt; opening it would follow the link and
  // overwrite the file outside. The temporary folder is not checked for being empty, as planted
  // links remain in it.
  ASSERT_TRUE(std::holds_alternative<AttemptFatal>(result.outcome));
  EXPECT_TRUE(std::get<AttemptFatal>(result.outcome).error.is<DownloadAttemptError::Io>());
  EXPECT_EQ(test::read_file(outside), "keep");
  EXPECT_FALSE(fs::exists(target("file")));
}

// One case per row of the transient failure table: the curl failure and OS error behind it (the
// system's socket codes, which on Windows are not errno's).
TEST(DownloadTransientFailures, EveryClassOfTheTableIsTransient) {
  using platform::SocketFailure;
  // A short name for the function that gives this system's code for a socket failure, so the table
  // below holds on each platform.
  const auto os = platform::socket_failure_code;
  struct Case {
    int curl_code;
    int os_error;
    std::string_view expected_class;
  };
  // An OS error of 0 means none was reported. The same curl code can land in different classes by
  // it: CURLE_RECV_ERROR is a missing close_notify with 0, "connection reset" with the reset code
  // and "connection error" with EIO. An unreachable host shares the class of an unreachable
  // network.
  const Case cases[] = {
      {CURLE_PARTIAL_FILE, 0, "connection closed before message completed"},
      {CURLE_RECV_ERROR, 0, "peer closed connection without sending TLS close_notify"},
      {CURLE_GOT_NOTHING, 0, "peer closed connection"},
      {CURLE_HTTP2, 0, "connection closed"},
      {CURLE_HTTP2_STREAM, 0, "connection closed"},
      {CURLE_RECV_ERROR, os(SocketFailure::ConnectionReset), "connection reset"},
      {CURLE_SEND_ERROR, os(SocketFailure::ConnectionAborted), "connection aborted"},
      {CURLE_SEND_ERROR, os(SocketFailure::BrokenPipe), "broken pipe"},
      {CURLE_SEND_ERROR, 0, "SendRequest"},
      {CURLE_RECV_ERROR, EIO, "connection error"},
      {CURLE_COULDNT_CONNECT, os(SocketFailure::ConnectionRefused), "Connection refused"},
      {CURLE_COULDNT_CONNECT, os(SocketFailure::NetworkUnreachable), "Network is unreachable"},
      {CURLE_COULDNT_CONNECT, os(SocketFailure::HostUnreachable), "Network is unreachable"},
      {CURLE_RECV_ERROR, os(SocketFailure::TimedOut), "Connection timed out"},
  };
  for (const Case& c : cases) {
    // Taken as failures after the request went out, so only the class can make them transient.
    auto error = http::HttpError::transport("http://example.test/f", c.curl_code, "detail",
                                            c.os_error, http::HttpError::Phase::Receiving);
    EXPECT_EQ(transient_failure_class(error), c.expected_class) << c.curl_code << " " << c.os_error;
    EXPECT_TRUE(is_transient_error(DownloadAttemptError::Http{"http://example.test/f", error}));
  }
}

TEST(DownloadTransientFailures, TimeoutsConnectFailuresAnd523AreTransientOtherStatusesFatal) {
  using http::HttpError;
  // Wraps the error as a download would carry it. The one-letter URL and detail match no class
  // text, so code, phase or status has to decide.
  auto transient = [](HttpError error) {
    return is_transient_error(DownloadAttemptError::Http{"u", std::move(error)});
  };
  EXPECT_TRUE(transient(
      HttpError::transport("u", CURLE_OPERATION_TIMEDOUT, "d", 0, HttpError::Phase::Receiving)));
  EXPECT_TRUE(transient(HttpError::response_timeout("u", 30s)));
  // These two have no row in the table above: name lookup and certificate checks are transient
  // because they fail in the connecting phase.
  EXPECT_TRUE(transient(
      HttpError::transport("u", CURLE_COULDNT_RESOLVE_HOST, "d", 0, HttpError::Phase::Connecting)));
  EXPECT_TRUE(transient(HttpError::transport("u", CURLE_PEER_FAILED_VERIFICATION, "d", 0,
                                             HttpError::Phase::Connecting)));
  EXPECT_TRUE(transient(HttpError::status_error("u", 523)));
  // Even 502, 503 and 504 are fatal here, though they often mean a passing trouble; 523 is the one
  // status that may be tried again.
  for (std::uint16_t status : {400, 403, 404, 500, 502, 503, 504, 599}) {
    EXPECT_FALSE(transient(HttpError::status_error("u", status))) << status;
  }
  // Too many redirects, an unsupported protocol or a malformed request would fail the same way on
  // the next try.
  EXPECT_FALSE(transient(
      HttpError::transport("u", CURLE_TOO_MANY_REDIRECTS, "d", 0, HttpError::Phase::Requesting)));
  EXPECT_FALSE(transient(
      HttpError::transport("u", CURLE_UNSUPPORTED_PROTOCOL, "d", 0, HttpError::Phase::Requesting)));
  EXPECT_FALSE(transient(HttpError::invalid_request("u", "bad header")));
  // The texts of the classes count wherever they appear in the description.
  EXPECT_TRUE(
      transient(HttpError::transport("u", CURLE_WEIRD_SERVER_REPLY, "the connection reset midway",
                                     0, HttpError::Phase::Receiving)));

  // Only curl's own description is searched: never the URL, nor a status.
  const std::string odd_url = "http://example.test/SendRequest/connection reset";
  EXPECT_FALSE(transient(HttpError::status_error(odd_url, 404)));
  EXPECT_FALSE(transient(HttpError::invalid_request(odd_url, "bad header")));
  EXPECT_FALSE(transient(HttpError::transport(odd_url, CURLE_UNSUPPORTED_PROTOCOL, "d", 0,
                                              HttpError::Phase::Requesting)));
  EXPECT_EQ(transient_failure_class(HttpError::status_error(odd_url, 404)), std::nullopt);

  // The failures that are not HTTP errors split by kind: a stalled or wrongly sized body may come
  // right on another try, while local file trouble and a wrong digest end the download.
  EXPECT_TRUE(is_transient_error(DownloadAttemptError::ChunkTimeout{"u", {}}));
  EXPECT_TRUE(is_transient_error(DownloadAttemptError::SizeMismatch{"u", 10, 9}));
  EXPECT_FALSE(is_transient_error(DownloadAttemptError::Io{"p", IoError::from_os(ENOSPC)}));
  EXPECT_FALSE(is_transient_error(DownloadAttemptError::MissingTempFile{"p"}));
  EXPECT_FALSE(is_transient_error(DownloadAttemptError::DigestMismatch{"u", "a", "b"}));
}

// Checks that what curl really reports for a broken connection matches the hand-built codes above,
// which would otherwise only prove the table against itself.
TEST(DownloadTransientFailures, RealFailuresLandInTheirClasses) {
  auto client = http::Client::build();
  ASSERT_TRUE(client.has_value());

  // Declares 100 bytes, sends the 4 of "half" and closes, so curl sees a partial body. The empty
  // reply after it closes without even a status line.
  test::ScriptedSocketServer cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf");
  test::ScriptedSocketServer nothing("");
  struct Case {
    std::string url;
    std::string_view expected_class;
  };
  const Case cases[] = {
      {cut.url(), "connection closed before message completed"},
      {nothing.url(), "peer closed connection"},
      {fmt::format("http://127.0.0.1:{}/file", test::closed_loopback_port()), "Connection refused"},
  };
  for (const Case& c : cases) {
    auto response = client->get(c.url);
    ASSERT_FALSE(response.has_value()) << c.url;
    EXPECT_EQ(transient_failure_class(response.error()), c.expected_class)
        << response.error().full_description();
  }
}

// Differs from the empty reply in the previous test only in how the connection closes. A reset
// instead of an orderly end changes the class from "peer closed connection" to "connection reset".
TEST(DownloadTransientFailures, AResetConnectionIsAConnectionReset) {
  auto client = http::Client::build();
  ASSERT_TRUE(client.has_value());
  test::ScriptedSocketServer reset("", test::ScriptedSocketServer::Close::Reset);

  auto response = client->get(reset.url());

  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(transient_failure_class(response.error()), "connection reset")
      << response.error().full_description();
}

}  // namespace
}  // namespace tarvin::utils
