/*
 * Tests the download run at two levels. The first part drives the concurrency controller and its
 * health window directly, with a clock that moves only when a test moves it, and reads the
 * decisions from the return values, the concurrency and the captured log. The second part runs
 * whole downloads against local servers and then checks the placed files, the temporary folder,
 * the requests the server saw and the progress calls. The same rules link both parts: an
 * evaluation at every fifth completion, growth by one when healthy, a cut after a failure, and
 * giving up when failures go on at the lowest concurrency.
 */
#include "utils/download/adaptive_download.hpp"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/digest.hpp"
#include "support/eventually.hpp"
#include "support/fake_http_server.hpp"
#include "support/flooding_server.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/download/detail/adaptive_download_control.hpp"
#include "utils/download/detail/download_body.hpp"
#include "utils/error_chain.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/output_file.hpp"

namespace tarvin::utils {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using detail::ConcurrencyController;
using detail::ConcurrencyLimits;
using detail::HealthSample;
using detail::HealthWindow;
using detail::SteadyTime;
using test::FakeHttpServer;
using Level = log::Level;

// ---- Concurrency control, on a clock the test moves ---------------------------------------------

struct ControlFixture {
  // Stands still unless a test adds to it, so samples recorded without a step in between share one
  // moment and none of them ages out of the window.
  SteadyTime now = SteadyTime(1h);
  test::LogCapture logs;

  // The controller's clock reads this fixture through the captured pointer, so the fixture must
  // outlive it. Controllers made from one fixture share its clock and its log.
  ConcurrencyController controller(ConcurrencyLimits limits = {}) {
    return ConcurrencyController(limits, [this] { return now; });
  }
  // Gives each record as its level word and message, such as "DEBUG New concurrency: 5". Records
  // under other log targets are left out, so a test can compare the whole list.
  std::vector<std::string> concurrency_lines() const {
    std::vector<std::string> out;
    for (const auto& record : logs.with_target(kAdaptiveDownloadLogTarget)) {
      out.push_back(fmt::format("{} {}", log::level_word(record.level), record.message));
    }
    return out;
  }
};

TEST(AdaptiveDownloadControl, NothingChangesBeforeTheFifthCompletion) {
  ControlFixture f;
  auto control = f.controller();
  // A true result means the run may go on; false means it gives up.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(control.on_completion(true, 10));
  EXPECT_EQ(control.concurrency(), 4u);
  EXPECT_TRUE(f.concurrency_lines().empty());
}

TEST(AdaptiveDownloadControl, FiveFastSuccessesGrowByOne) {
  ControlFixture f;
  auto control = f.controller();
  // An average of 1999 ms is just under the limit of 2000, so the evaluation at the fifth success
  // still counts as healthy and takes 4 to 5.
  for (int i = 0; i < 5; ++i) control.on_completion(true, 1999);
  EXPECT_EQ(control.concurrency(), 5u);
  EXPECT_EQ(f.concurrency_lines(), (std::vector<std::string>{"DEBUG New concurrency: 5"}));
}

TEST(AdaptiveDownloadControl, HealthNeedsMoreThanNinetyPercentAndLessThanTwoSeconds) {
  ControlFixture f;
  // Ten samples with one failure (not at an evaluation): an ok share of exactly 0.9.
  auto shared = f.controller();
  // Evaluations fall on completions 5 and 10, so the failure at 7 cuts nothing back. It still
  // counts in the window, and 9 of 10 is not more than 0.9.
  for (int i = 1; i <= 10; ++i) shared.on_completion(i != 7, 10);
  EXPECT_EQ(shared.window().count(), 10u);
  EXPECT_EQ(shared.window().ok_count(), 9u);
  EXPECT_FALSE(shared.window().healthy());
  EXPECT_EQ(shared.concurrency(), 5u);  // grew at the fifth, not at the tenth

  // Ok samples averaging exactly 2000 ms.
  auto slow = f.controller();
  // Three samples of 1000 and two of 3500 make 10000 ms over five, an average of exactly 2000.
  // That is too slow to grow, but with no failure at the evaluation it is no reason to cut back
  // either.
  for (int i = 0; i < 5; ++i) slow.on_completion(true, i % 2 == 0 ? 1000 : 3500);
  EXPECT_EQ(slow.window().latency_sum_ms(), 10'000u);
  EXPECT_FALSE(slow.window().healthy());
  EXPECT_EQ(slow.concurrency(), 4u);
}

TEST(AdaptiveDownloadControl, LargestConcurrencyStaysQuietlyAtFifty) {
  ControlFixture f;
  auto control = f.controller({.start = 50, .smallest = 1, .largest = 50});
  // These samples are healthy, so only the upper limit holds the value, and no line is logged
  // because nothing changed.
  for (int i = 0; i < 5; ++i) control.on_completion(true, 5);
  EXPECT_EQ(control.concurrency(), 50u);
  EXPECT_TRUE(f.concurrency_lines().empty());
}

TEST(AdaptiveDownloadControl, OnlyAFailureAtAnEvaluationCutsBack) {
  ControlFixture f;
  auto control = f.controller();
  // This failure is the first of the five and not at the evaluation, so it does not lower the
  // concurrency by itself.
  control.on_completion(false, 0);
  for (int i = 0; i < 3; ++i) control.on_completion(true, 5);
  EXPECT_EQ(control.concurrency(), 4u);
  control.on_completion(false, 0);  // the fifth
  EXPECT_EQ(control.concurrency(), 3u);

  // Each cut keeps three quarters, rounded down: 50 gives 37.5 and so 37, then 27.75 and so 27,
  // and at the end 2 gives 1.5 and so 1.
  auto from_top = f.controller({.start = 50, .smallest = 1, .largest = 50});
  std::vector<std::size_t> steps;
  for (int evaluation = 0; evaluation < 11; ++evaluation) {
    for (int i = 0; i < 5; ++i) from_top.on_completion(false, 0);
    steps.push_back(from_top.concurrency());
    // Three seconds is longer than the window, so each evaluation sees only its own five samples.
    f.now += 3s;
  }
  EXPECT_EQ(steps, (std::vector<std::size_t>{37, 27, 20, 15, 11, 8, 6, 4, 3, 2, 1}));
}

TEST(AdaptiveDownloadControl, EveryAttemptFailingGivesUpAtTheTwentyFifthCompletion) {
  ControlFixture f;
  auto control = f.controller();
  std::vector<std::size_t> concurrency;
  int completions = 0;
  // With every completion failing, the evaluations at 5, 10 and 15 step down through 3 and 2 to 1.
  // The one at 20 fails at 1 and warns, and the one at 25 returns false. That last completion ends
  // the loop uncounted, hence the + 1 below.
  while (control.on_completion(false, 0)) {
    ++completions;
    concurrency.push_back(control.concurrency());
    ASSERT_LT(completions, 100);
  }
  EXPECT_EQ(completions + 1, 25);
  // Index 4 holds the value after the fifth completion, the first one that is evaluated.
  EXPECT_EQ(concurrency[4], 3u);
  EXPECT_EQ(concurrency[9], 2u);
  EXPECT_EQ(concurrency[14], 1u);
  EXPECT_EQ(f.concurrency_lines(),
            (std::vector<std::string>{"DEBUG New concurrency: 3", "DEBUG New concurrency: 2",
                                      "DEBUG New concurrency: 1",
                                      "WARN Timeouts at min concurrency: 1"}));
}

TEST(AdaptiveDownloadControl, FallingToOneAgainStartsTheFailureCountAfresh) {
  ControlFixture f;
  auto control = f.controller({.start = 2, .smallest = 1, .largest = 50});
  // Makes one full round of five completions, so the last one always falls on an evaluation and
  // its outcome alone decides whether there is a cut. This holds only while no completion is made
  // outside the helper.
  auto evaluate = [&](bool last_ok) {
    for (int i = 0; i < 4; ++i) control.on_completion(true, 5);
    return control.on_completion(last_ok, 0);
  };
  EXPECT_TRUE(evaluate(false));  // 2 -> 1
  EXPECT_TRUE(evaluate(false));  // first failure at 1: warns
  // Without this step the next round would see 13 successes in 15 samples, about 0.87, and would
  // not be healthy enough to grow.
  f.now += 3s;                   // the failures leave the window
  EXPECT_TRUE(evaluate(true));   // 1 -> 2
  EXPECT_TRUE(evaluate(false));  // 2 -> 1, count back to 0
  EXPECT_TRUE(evaluate(false));  // warns with 1 again instead of giving up
  EXPECT_EQ(control.concurrency(), 1u);
  auto lines = f.concurrency_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "WARN Timeouts at min concurrency: 1"), 2);
  // The second failed evaluation in a row at 1 since the last fall gives up.
  EXPECT_FALSE(evaluate(false));
}

TEST(AdaptiveDownloadControl, WindowKeepsTwoSecondsExactly) {
  HealthWindow window;
  SteadyTime start(1h);
  // A sample holds its time, its latency in milliseconds and whether it succeeded. The two lie one
  // nanosecond apart so that the limit can pass between them.
  window.record({start, 100, true});
  window.record({start + 1ns, 0, false});
  // The first sample is now exactly two seconds old and is still kept.
  window.drop_older_than_window(start + 2s);
  EXPECT_EQ(window.count(), 2u);
  // One nanosecond later the first is dropped while the second, now two seconds old itself, stays.
  // The success count and the latency sum must fall along with the sample.
  window.drop_older_than_window(start + 2s + 1ns);
  EXPECT_EQ(window.count(), 1u);
  EXPECT_EQ(window.ok_count(), 0u);
  EXPECT_EQ(window.latency_sum_ms(), 0u);
  window.drop_older_than_window(start + 3s);
  EXPECT_EQ(window.count(), 0u);
}

// ---- Whole runs against the fake server ---------------------------------------------------------

struct CountingReporter : ProgressReporter {
  std::vector<std::uint64_t> totals;
  // Signed, so that rewinding more than was advanced shows as a negative number instead of
  // wrapping round. The fields have no lock, and the tests read them once the run has ended.
  std::int64_t current = 0;
  std::uint64_t advances = 0;
  std::uint64_t rewinds = 0;
  std::uint64_t other_calls = 0;

  void set_total(std::uint64_t total) override {
    // Totals are collected instead of overwritten, so a test can tell one announcement from
    // several.
    totals.push_back(total);
    current = 0;
  }
  void advance(std::uint64_t amount) override {
    current += static_cast<std::int64_t>(amount);
    ++advances;
  }
  void rewind(std::uint64_t amount) override {
    current -= static_cast<std::int64_t>(amount);
    ++rewinds;
  }
  void set_label(std::string_view) override { ++other_calls; }
  void finish() override { ++other_calls; }
};

class AdaptiveDownloadRun : public ::testing::Test {
 protected:
  // The default argument lets the test framework construct the fixture without arguments.
  explicit AdaptiveDownloadRun(std::size_t threads = 64) : server(threads) {}

  DownloadItem item(std::string_view path, std::optional<std::uint64_t> size,
                    std::optional<std::string> sha1 = {}) {
    auto url = Url::parse(server.url(path));
    EXPECT_TRUE(url.has_value());
    // The leading slash must go: joining an absolute path would replace the files folder instead
    // of extending it.
    return DownloadItem{size, *url, files() / std::string(path.substr(1)), std::move(sha1)};
  }
  fs::path files() const { return root.path() / "files"; }
  // Neither this folder nor its parent is made here, so a test can see whether the run made them
  // and can put something in the way.
  fs::path temp_dir() const { return root.path() / "instance" / ".tmp"; }

  // Declared first and so destroyed last, after the server and the log capture.
  test::TempDir root;
  FakeHttpServer server;
  test::LogCapture logs;
};

TEST_F(AdaptiveDownloadRun, EmptyListDoesNothing) {
  CountingReporter progress;
  // An empty list succeeds before the temporary folder is made and before a total is announced.
  EXPECT_TRUE(run_adaptive_download({}, progress, temp_dir()).has_value());
  EXPECT_FALSE(fs::exists(temp_dir()));
  EXPECT_TRUE(progress.totals.empty());
  EXPECT_EQ(progress.advances, 0u);
}

// A crashed run leaves its temporary files behind; the next run into the folder removes them.
TEST_F(AdaptiveDownloadRun, TemporaryFilesOfEndedProcessesGoWithTheNextRun) {
  const pid_t ended = test::ended_process_id();
  // This child has to be alive while the run looks at the folder, since its process id is what
  // protects its file.
  auto running = test::ChildProcess::spawn({.program = TARVIN_PROCESS_CHILD, .args = {"sleep"}});
  ASSERT_TRUE(running) << running.error();
  const std::string stale[] = {fmt::format("dl-{}-0", ended), fmt::format("dl-{}-41", ended)};
  const std::set<std::string> kept = {
      // This process: an attempt under way.
      fmt::format("dl-{}-999999", platform::current_process_id()),
      fmt::format("dl-{}-0", running->pid()),        // a running process
      fmt::format("java_download.{}.0.zip", ended),  // another writer's
  };
  for (const auto& name : stale) test::write_file(temp_dir() / name, "left by a crash");
  for (const auto& name : kept) test::write_file(temp_dir() / name, "other");
  server.serve("/a", {.body = "abc"});
  CountingReporter progress;
  ASSERT_TRUE(run_adaptive_download({item("/a", 3)}, progress, temp_dir()));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(temp_dir())) {
    names.insert(entry.path().filename().string());
  }
  // Comparing the whole set checks three things at once: the stale files are gone, the others
  // remain, and the run left no temporary file of its own.
  EXPECT_EQ(names, kept);
  EXPECT_EQ(test::read_file(files() / "a"), "abc");
}

TEST_F(AdaptiveDownloadRun, ItemWithoutSizeCountsFiles) {
  std::vector<DownloadItem> items;
  for (int i = 0; i < 3; ++i) {
    std::string path = fmt::format("/f{}", i);
    server.serve(path, {.body = std::string(1000 + i, 'f')});
    // One missing size is enough to switch the whole run to counting files: the total is 3, not
    // the 3003 bytes served, and each file advances it by one.
    items.push_back(item(path, i == 1 ? std::nullopt : std::optional<std::uint64_t>(1000 + i)));
  }
  CountingReporter progress;
  ASSERT_TRUE(run_adaptive_download(items, progress, temp_dir()).has_value());
  EXPECT_EQ(progress.totals, (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(progress.current, 3);
  EXPECT_EQ(progress.advances, 3u);
  EXPECT_EQ(progress.rewinds, 0u);
  EXPECT_EQ(progress.other_calls, 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fs::file_size(files() / fmt::format("f{}", i)), 1000u + i);
  // Three completions: no evaluation yet.
  EXPECT_TRUE(logs.with_target(kAdaptiveDownloadLogTarget).empty());
}

TEST_F(AdaptiveDownloadRun, BodiesOfAnotherSizeAreRetriedAndNeverPlaced) {
  // The server has 700 bytes where the item expects 1000, so no retry can succeed and the run can
  // only end in failure.
  server.serve("/a", {.body = std::string(700, 'a')});
  server.serve("/b", {.body = std::string(1000, 'b')});
  CountingReporter progress;
  EXPECT_FALSE(run_adaptive_download({item("/a", 1000), item("/b", 1000)}, progress, temp_dir()));
  EXPECT_GT(server.request_count("/a"), 1u);
  EXPECT_FALSE(fs::exists(files() / "a"));
}

TEST_F(AdaptiveDownloadRun, StartsFromTheEndAndRetriesAFailedItemFirst) {
  for (std::string_view name : {"/A", "/B", "/C", "/D", "/E"}) {
    // The body is the path itself, two bytes, which matches the item sizes below. The delay keeps
    // the first four requests under way together, so the fifth has to wait for a free place.
    server.serve(std::string(name), {.body = std::string(name), .delay = 100ms});
  }
  CountingReporter progress;
  std::vector<DownloadItem> items{item("/A", 2), item("/B", 2), item("/C", 2), item("/D", 2),
                                  item("/E", 2)};
  ASSERT_TRUE(run_adaptive_download(items, progress, temp_dir()));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  // A set, because the four start together and may reach the server in any order.
  std::set<std::string> first_four;
  for (int i = 0; i < 4; ++i) first_four.insert(requests[i].path);
  EXPECT_EQ(first_four, (std::set<std::string>{"/B", "/C", "/D", "/E"}));
  EXPECT_EQ(requests[4].path, "/A");

  // One at a time: C fails once and goes again before B and A are tried.
  server.serve_sequence("/C", {{.status = 523}, {.body = "/C"}});
  AdaptiveDownloadOptions one_at_a_time;
  // With the smallest and the largest both 1, the controller cannot change the value, so the order
  // of requests is fixed.
  one_at_a_time.start_concurrency = one_at_a_time.min_concurrency = one_at_a_time.max_concurrency =
      1;
  // The server keeps the requests of the first run, so the order is read from this point on. The
  // files of that run are already in place and are fetched again all the same.
  std::size_t before = server.requests().size();
  ASSERT_TRUE(run_adaptive_download({item("/A", 2), item("/B", 2), item("/C", 2)}, progress,
                                    temp_dir(), {}, one_at_a_time));
  std::vector<std::string> order;
  for (std::size_t i = before; i < server.requests().size(); ++i)
    order.push_back(server.requests()[i].path);
  EXPECT_EQ(order, (std::vector<std::string>{"/C", "/C", "/B", "/A"}));
}

TEST_F(AdaptiveDownloadRun, FatalAnswerEndsTheRunAndAbandonsTheOthers) {
  // The others are inside their bodies, with temporary files open, when the 404 comes.
  server.serve("/missing", {.status = 404, .delay = 300ms});
  std::vector<DownloadItem> items;
  for (int i = 0; i < 3; ++i) {
    std::string stall_path = fmt::format("/stall/{}", i);
    // Each body stops after 4000 of its 10000 bytes, so the three attempts report 12000 bytes in
    // all and cannot finish.
    server.serve(stall_path, {.body = std::string(10'000, 's'), .stall_after = 4'000});
    items.push_back(DownloadItem{10'000, *Url::parse(server.url(stall_path)),
                                 files() / fmt::format("s{}", i), std::nullopt});
  }
  // Items start from the end, so the one in front goes last. With four items and a starting
  // concurrency of 4, it still runs beside the three stalled ones.
  items.insert(items.begin(), item("/missing", 100));
  CountingReporter progress;
  auto started = std::chrono::steady_clock::now();
  auto result = run_adaptive_download(items, progress, temp_dir());
  ASSERT_FALSE(result.has_value());
  // The 404 comes after 300 ms; the rest of the allowance shows that the run does not wait for the
  // stalled bodies.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  ASSERT_TRUE(result.error().is<AdaptiveDownloadError::Download>());
  EXPECT_EQ(
      result.error().message(),
      fmt::format("download failed: network request failed while downloading {0}: HTTP status "
                  "client error (404 Not Found) for url ({0})",
                  server.url("/missing")));
  // The attempt is the cause; its text is already there and is not repeated.
  EXPECT_EQ(utils::error_with_causes(result.error()), result.error().message());
  EXPECT_TRUE(fs::is_empty(temp_dir()));
  // Bytes the abandoned attempts reported stay counted.
  EXPECT_EQ(progress.current, 12'000);
}

// A body that runs past the cap of an item without a size ends the run for good, and the failure
// text a user sees names the cap.
TEST_F(AdaptiveDownloadRun, ABodyPastTheCapEndsTheRunNamingIt) {
  test::FloodingServer flood({});
  std::vector<DownloadItem> items{
      DownloadItem{std::nullopt, *Url::parse(flood.url()), files() / "endless", std::nullopt}};
  AdaptiveDownloadOptions options;
  // This is the 262144 that the message below must name.
  options.limits.unsized_body = 256 * 1024;
  CountingReporter progress;
  auto result = run_adaptive_download(items, progress, temp_dir(), {}, options);
  // The body has no end, so a bounded amount sent shows that the client stopped taking it. The 32
  // MiB leave ample space for what was already on its way beyond the cap.
  EXPECT_LT(flood.wait_for_body_sent(), std::uint64_t{32} << 20);
  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(result.error().is<AdaptiveDownloadError::Download>()) << result.error().debug();
  EXPECT_EQ(utils::error_with_causes(result.error()),
            fmt::format("download failed: network request failed while downloading {0}: request "
                        "or response body error for url ({0}): the response body is larger than "
                        "262144 bytes",
                        flood.url()));
  EXPECT_FALSE(fs::exists(files() / "endless"));
  // A block still on its way to the disk holds the abandoned file open for a moment, and a file
  // removed while open keeps its name on some systems until it is closed.
  EXPECT_TRUE(test::eventually([&] { return fs::is_empty(temp_dir()); }));
}

TEST_F(AdaptiveDownloadRun, FiveHundredItemsWithFlakyAnswersAreAllPlacedAndVerified) {
  std::vector<DownloadItem> items;
  std::uint64_t total = 0;
  for (int i = 0; i < 500; ++i) {
    std::string path = fmt::format("/objects/{:03}", i);
    // The lengths vary with the item, and the number in the text keeps the bodies distinct, so a
    // file put in another's place fails its hash.
    std::string body =
        fmt::format("object {} ", i) + std::string(static_cast<std::size_t>(i * 37 % 5000), 'x');
    // One item in ten, 50 of the 500, fails once before it succeeds. That makes the 550 requests
    // counted below.
    if (i % 10 == 3) {
      server.serve_sequence(path, {{.status = 523}, {.body = body}});
    } else {
      server.serve(path, {.body = body});
    }
    total += body.size();
    items.push_back(item(path, body.size(), test::sha1_hex(body)));
  }
  CountingReporter progress;
  auto result = run_adaptive_download(items, progress, temp_dir());
  ASSERT_TRUE(result.has_value()) << result.error().message();

  EXPECT_EQ(progress.totals, (std::vector<std::uint64_t>{total}));
  // The failed first answers must leave no trace in the progress.
  EXPECT_EQ(progress.current, static_cast<std::int64_t>(total));
  for (const DownloadItem& placed : items) {
    ASSERT_TRUE(fs::is_regular_file(placed.path)) << placed.path;
    EXPECT_EQ(test::sha1_hex(test::read_file(placed.path)), *placed.sha1) << placed.path;
  }
  EXPECT_TRUE(fs::is_empty(temp_dir()));
  EXPECT_EQ(server.requests().size(), 550u);
  EXPECT_TRUE(logs.contains(Level::Debug, kAdaptiveDownloadLogTarget, "New concurrency: 5"));
  EXPECT_TRUE(
      logs.contains(Level::Debug, kAdaptiveDownloadLogTarget, "Transient error downloading "));
}

// Polls for a state another thread brings about; false when it has not come within a minute.
bool wait_until(const std::function<bool()>& reached) {
  // Each pass looks at the state before the clock, so a state reached during the last sleep still
  // counts.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!reached()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Makes bytes that depend on the seed, so bodies with different seeds differ and misplaced or
// swapped blocks show up in a comparison. The high byte is used because the low bits of such a
// generator repeat soon.
std::string patterned(std::size_t size, std::size_t seed) {
  std::string out(size, '\0');
  std::uint32_t state = static_cast<std::uint32_t>(seed) * 2654435761u + 1;
  for (char& c : out) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return out;
}

// The disk falls behind: the writers' room fills, the transfers that find none pause instead of
// holding the thread that drives them, short bodies (written where they arrive) still finish
// meanwhile, and once the disk catches up every byte is in place, with the room never passed
// and no attempt timed out for the wait.
TEST_F(AdaptiveDownloadRun, ASlowDiskPausesTransfersWithoutLosingBytesOrPassingTheRoom) {
  constexpr std::size_t kRoom = 1024 * 1024;
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  // One body may hold half the room at most, so a single large transfer cannot fill it alone. The
  // four large bodies come to 12,000,000 bytes, far more than the 1,048,576 there are. The mutex,
  // the condition and the flag are declared before this object because its write function refers
  // to them.
  detail::BodyWriters slow_disk({
      .room = kRoom,
      .body_room = kRoom / 2,
      .write =
          [&](platform::OutputFile& file, std::span<const std::byte> bytes) {
            {
              // The lock covers only the wait, not the write, so writers do not hold each other up
              // once the disk is open.
              std::unique_lock lock(mutex);
              opened.wait(lock, [&] { return open; });
            }
            return file.write(bytes);
          },
  });

  std::vector<DownloadItem> items;
  std::vector<std::string> bodies;
  auto add = [&](std::string path, std::size_t size) {
    // The body and its item are added together, so the same index finds both later. The seed is
    // that index plus one.
    bodies.push_back(patterned(size, items.size() + 1));
    server.serve(path, {.body = bodies.back()});
    items.push_back(item(path, size, test::sha1_hex(bodies.back())));
  };
  // Started from the end: the large bodies first, then the short ones beside them.
  for (int i = 0; i < 4; ++i) add(fmt::format("/short{}", i), 10'000);
  for (int i = 0; i < 4; ++i) add(fmt::format("/large{}", i), 3'000'000);

  AdaptiveDownloadOptions options;
  // Eight places for eight items: all of them start at once, and the controller cannot change
  // that.
  options.start_concurrency = options.min_concurrency = options.max_concurrency = 8;
  options.timings.chunk_timeout = 300ms;
  options.limits.writers = &slow_disk;
  CountingReporter progress;
  // Empty until the run returns. The other thread writes it, and it is read only after the join,
  // so it needs no lock.
  std::optional<std::expected<void, AdaptiveDownloadError>> result;
  auto open_the_disk = [&] {
    {
      // Changing the flag under the mutex keeps a writer from missing the wake-up between its
      // check and its sleep.
      std::lock_guard lock(mutex);
      open = true;
    }
    // Wakes every waiting writer, not just one. The function runs a second time when the test
    // ends, which changes nothing.
    opened.notify_all();
  };
  std::jthread run(
      [&] { result = run_adaptive_download(items, progress, temp_dir(), {}, options); });
  // However the test ends, the disk opens before the run is joined.
  struct OnExit {
    std::function<void()> call;
    // Declared after the thread and so destroyed before it. The other way round, a failed
    // assertion would leave the thread's destructor waiting for writers that nothing releases.
    ~OnExit() { call(); }
  } opens_on_exit{open_the_disk};

  // While the disk stands still: the room is full and refuses, the short files are placed, and
  // the large ones wait for longer than a stalled body may.
  ASSERT_TRUE(wait_until([&] { return slow_disk.room().refusals() > 0; }));
  ASSERT_TRUE(wait_until([&] {
    for (int i = 0; i < 4; ++i) {
      if (!fs::exists(files() / fmt::format("short{}", i))) return false;
    }
    return true;
  }));
  const auto waited_from = std::chrono::steady_clock::now();
  // Nothing is awaited here but time: 900 ms with the disk still shut, three times the chunk
  // timeout.
  ASSERT_TRUE(wait_until([&] {
    return std::chrono::steady_clock::now() - waited_from > 3 * options.timings.chunk_timeout;
  }));
  EXPECT_LE(slow_disk.room().held(), kRoom);
  open_the_disk();
  run.join();

  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value()) << result->error().message();
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_TRUE(test::read_file(items[i].path) == bodies[i]) << items[i].path;
    // A single request for each file shows that no attempt timed out during the pause and was made
    // again.
    EXPECT_EQ(server.request_count(items[i].url.path()), 1u) << items[i].path;
  }
  EXPECT_EQ(progress.current, 4 * 10'000 + 4 * 3'000'000);
  EXPECT_LE(slow_disk.room().peak(), kRoom);
  // All the room must be given back, or later transfers would find less of it.
  EXPECT_EQ(slow_disk.room().held(), 0u);
  EXPECT_TRUE(fs::is_empty(temp_dir()));
}

TEST_F(AdaptiveDownloadRun, ClosedPortEndsAtTheTwentyFifthCompletion) {
  std::string base = fmt::format("http://127.0.0.1:{}", test::closed_loopback_port());
  std::vector<DownloadItem> items;
  for (int i = 0; i < 8; ++i) {
    items.push_back(DownloadItem{10, *Url::parse(fmt::format("{}/f{}", base, i)),
                                 files() / fmt::format("f{}", i), std::nullopt});
  }
  CountingReporter progress;
  // Every attempt fails, so the run follows the controller's course with the default limits: cuts
  // at 5, 10 and 15, a warning at 20 and the end at 25. The eight items are tried again as needed
  // to get there.
  auto result = run_adaptive_download(items, progress, temp_dir());
  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(result.error().is<AdaptiveDownloadError::ConnectionTimeout>());
  // Several attempts run at once and any item may be the last to fail, so the text is checked only
  // up to the part of the address they share.
  EXPECT_TRUE(
      result.error().message().starts_with("connection timed out after retries; latest error: "
                                           "network request failed while downloading " +
                                           base))
      << result.error().message();
  ASSERT_NE(result.error().source(), nullptr);

  std::size_t failures = 0;
  std::size_t warnings = 0;
  for (const auto& record : logs.with_target(kAdaptiveDownloadLogTarget)) {
    if (record.message.starts_with("Transient error downloading ")) ++failures;
    if (record.level == Level::Warn) {
      ++warnings;
      EXPECT_EQ(record.message, "Timeouts at min concurrency: 1");
    }
  }
  EXPECT_EQ(failures, 25u);
  EXPECT_EQ(warnings, 1u);
  EXPECT_EQ(progress.current, 0);
  EXPECT_TRUE(fs::is_empty(temp_dir()));
}

TEST_F(AdaptiveDownloadRun, LateResponseHeadIsRetried) {
  // The first answer begins after a second, five times the timeout set below. The second comes at
  // once, and its seven bytes match the size of the item.
  server.serve_sequence("/late", {{.body = "late", .delay = 1s}, {.body = "in time"}});
  AdaptiveDownloadOptions options;
  options.response_head_timeout = 200ms;
  CountingReporter progress;
  ASSERT_TRUE(run_adaptive_download({item("/late", 7)}, progress, temp_dir(), {}, options));
  // The text tells which of the two answers was placed.
  EXPECT_EQ(test::read_file(files() / "late"), "in time");
  EXPECT_TRUE(logs.contains(Level::Debug, kAdaptiveDownloadLogTarget, "ResponseTimeout"));
}

TEST_F(AdaptiveDownloadRun, StopTokenAbandonsTheRun) {
  server.serve("/slow", {.body = "slow", .delay = 3s});
  std::stop_source stop;
  // The stop comes while the server still holds back its answer, so it has to reach an attempt
  // that has received nothing.
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  CountingReporter progress;
  auto result = run_adaptive_download({item("/slow", 4)}, progress, temp_dir(), stop.get_token());
  // Joined before the assertions, because leaving the test with the thread unjoined would end the
  // whole process.
  stopper.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<AdaptiveDownloadError::Cancelled>());
  EXPECT_TRUE(fs::is_empty(temp_dir()));
}

TEST_F(AdaptiveDownloadRun, TempDirThatCannotBeMadeEndsTheRunFirst) {
  // The parent of the temporary folder is now a plain file, so the folder cannot be made.
  test::write_file(root.path() / "instance", "a file where the folder must go");
  CountingReporter progress;
  auto result = run_adaptive_download({item("/x", 1)}, progress, temp_dir());
  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(result.error().is<AdaptiveDownloadError::TmpDir>());
  EXPECT_TRUE(result.error().message().starts_with(
      fmt::format("failed to create temp dir {}: ", temp_dir().string())));
  // No total and no request: the folder is made before either.
  EXPECT_TRUE(progress.totals.empty());
  EXPECT_EQ(server.requests().size(), 0u);
}

}  // namespace
}  // namespace tarvin::utils
