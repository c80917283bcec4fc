/*
 * Checks path_identity_key, check_local_files and hash_files_concurrently, mostly on real files in
 * temporary folders. A check first looks up the listed paths, then hashes the files whose size
 * does not already settle the matter, and returns an item for each path that has to be fetched.
 * Progress calls are recorded as text, which shows how many files were hashed and in which phase a
 * run ended. The hashing tests cover the order of results, failures and the limit on hashes
 * running at once.
 */
#include "utils/files/file_checks.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/digest.hpp"
#include "support/os_error_text.hpp"
#include "support/symlinks.hpp"
#include "support/temp_dir.hpp"
#include "utils/digest/sha1.hpp"

namespace tarvin::utils {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Writes each call down as one string, in the order of the calls. The vector has no lock, so calls
// must not overlap.
class RecordingProgress final : public ProgressReporter {
 public:
  std::vector<std::string> events;
  // Optional hook that runs inside set_total, after the lookups and before any file is reported as
  // hashed. Tests use it to remove a file or ask for a stop exactly between the two phases.
  std::function<void()> on_total;

  void set_total(std::uint64_t total) override {
    events.push_back(fmt::format("total {}", total));
    if (on_total) on_total();
  }
  void advance(std::uint64_t amount) override {
    events.push_back(fmt::format("advance {}", amount));
  }
  void rewind(std::uint64_t amount) override { events.push_back(fmt::format("rewind {}", amount)); }
  void set_label(std::string_view label) override {
    events.push_back(fmt::format("label {}", label));
  }
  void finish() override { events.push_back("finish"); }
};

// The events of a check that ran to its end: for 3 hashed files "total 3", three times "advance
// 1", then "finish".
std::vector<std::string> hashing_events(std::size_t hashed) {
  std::vector<std::string> events{fmt::format("total {}", hashed)};
  events.insert(events.end(), hashed, "advance 1");
  events.push_back("finish");
  return events;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return text;
}

// The parse result is dereferenced at once, so name must leave the URL valid.
Url url(std::string_view name) { return *Url::parse(fmt::format("http://127.0.0.1:1/{}", name)); }

// An absent size or digest means that there is nothing to compare: with both absent, being a
// regular file is enough to pass.
CheckTask task(fs::path path, std::optional<std::uint64_t> size, std::optional<std::string> sha1,
               std::string_view url_name = "file") {
  return CheckTask{
      .size = size, .url = url(url_name), .path = std::move(path), .sha1 = std::move(sha1)};
}

// ElementsAre compares position by position, so sorting keeps the test independent of the order in
// which items are returned.
std::vector<DownloadItem> sorted_by_path(std::vector<DownloadItem> items) {
  std::sort(items.begin(), items.end(),
            [](const DownloadItem& a, const DownloadItem& b) { return a.path < b.path; });
  return items;
}

TEST(PathIdentity, ComponentsCompareOneByOne) {
  struct Case {
    std::string_view a, b;
    PathStyle style;
    bool same;
  };
  // ".." is kept and not resolved, since the folder before it may be a link. In Windows style both
  // slashes separate, but letter case still counts. "C:a" is relative to the drive's current
  // folder and so differs from "C:\a", and a doubled leading separator names a share, whereas in
  // Posix style "//data" equals "/data".
  const Case cases[] = {
      {"a/b", "a//b", PathStyle::Posix, true},
      {"a/b", "a/./b/", PathStyle::Posix, true},
      {"/data/x", "//data/./x", PathStyle::Posix, true},
      {"/./a", "/a", PathStyle::Posix, true},
      {"./a", "a", PathStyle::Posix, false},  // a leading "." counts
      {"a/../b", "b", PathStyle::Posix, false},
      {"a/b", "A/b", PathStyle::Posix, false},
      {"a\\b", "a/b", PathStyle::Posix, false},  // a backslash is part of a name here
      {"/a", "a", PathStyle::Posix, false},
      {"a/b", "a\\b", PathStyle::Windows, true},
      {"C:\\data\\x.jar", "C:/data//x.jar\\", PathStyle::Windows, true},
      {"a\\.\\b", "a/b", PathStyle::Windows, true},
      {"Data\\x", "data\\x", PathStyle::Windows, false},
      {"C:a", "C:\\a", PathStyle::Windows, false},
      {"C:", "C:\\", PathStyle::Windows, false},
      {"\\\\server\\share\\x", "\\server\\share\\x", PathStyle::Windows, false},
      {"\\\\server\\share\\x", "//server/share/x", PathStyle::Windows, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_identity_key(c.a, c.style) == path_identity_key(c.b, c.style), c.same)
        << c.a << " vs " << c.b << (c.style == PathStyle::Windows ? " (windows)" : " (posix)");
  }
  // The wide and fs::path overloads have to follow the same rules as the narrow one.
  EXPECT_EQ(path_identity_key(std::wstring_view(L"a\\b"), PathStyle::Windows),
            path_identity_key(std::wstring_view(L"a/b/"), PathStyle::Windows));
  EXPECT_EQ(path_identity_key(fs::path("a//b/")), path_identity_key(fs::path("a/b")));
}

TEST(CheckLocalFiles, EmptyListReportsNothing) {
  RecordingProgress progress;
  auto items = check_local_files({}, progress);
  ASSERT_TRUE(items);
  EXPECT_THAT(*items, IsEmpty());
  // With nothing to do, not even "total 0" or "finish" is reported.
  EXPECT_THAT(progress.events, IsEmpty());
}

TEST(CheckLocalFiles, ReturnsEachFailingPathOnceAndHashesOnlyCandidates) {
  if (!test::can_make_symlinks()) GTEST_SKIP() << "this system makes no symbolic links";
  TempDir dir;
  const fs::path d = dir.path();
  // corrupt and other are both 70000 characters long, so corrupt.bin passes the size check and is
  // found out by its digest alone.
  const std::string good(100000, 'g'), corrupt(70000, 'c'), other(70000, 'o'), text = "plain";
  write_file(d / "good.bin", good);
  write_file(d / "corrupt.bin", corrupt);
  write_file(d / "short.bin", "short");
  write_file(d / "plain.txt", text);
  write_file(d / "empty-digest.bin", text);
  write_file(d / "upper.bin", text);
  write_file(d / "unsized.bin", good);
  write_file(d / "dup.bin", text);
  fs::create_directory(d / "folder");
  fs::create_symlink(d / "good.bin", d / "link.bin");

  // good.bin is listed three times in different spellings and dup.bin twice, so tasks have to be
  // grouped by path identity before anything is hashed. short.bin holds 5 bytes where its task
  // asks for 6.
  std::vector<CheckTask> tasks{
      task(d / "good.bin", good.size(), test::sha1_hex(good)),
      task(d / "corrupt.bin", corrupt.size(), test::sha1_hex(other), "corrupt"),
      task(d / "short.bin", 6, test::sha1_hex("short!"), "short"),  // not hashed: wrong size
      task(d / "missing.bin", 1, test::sha1_hex("x"), "missing"),
      task(d / "folder", std::nullopt, std::nullopt, "folder"),
      task(d / "plain.txt", std::nullopt, std::nullopt),
      task(d / "empty-digest.bin", text.size(), "", "empty"),  // not hashed, always fetched
      task(d / "upper.bin", text.size(), upper(test::sha1_hex(text)), "upper"),
      task(d / "unsized.bin", std::nullopt, test::sha1_hex(good)),
      task(d / "link.bin", good.size(), test::sha1_hex(good)),  // links are followed
      task(d / "dup.bin", text.size(), test::sha1_hex("first"), "dup-first"),
      task(d / "." / "good.bin", good.size(), test::sha1_hex(good)),
      task(d.string() + "//good.bin", good.size(), test::sha1_hex(good)),
      task(d.string() + "/./dup.bin", std::nullopt, test::sha1_hex("second"), "dup-second"),
  };
  RecordingProgress progress;
  auto items = check_local_files(std::move(tasks), progress);
  ASSERT_TRUE(items) << items.error().message();

  // good, corrupt, upper, unsized, link and dup: each hashed once, however often it is listed.
  EXPECT_EQ(progress.events, hashing_events(6));
  auto item = [](fs::path path, std::optional<std::uint64_t> size, std::optional<std::string> sha1,
                 std::string_view url_name) {
    return DownloadItem{
        .size = size, .url = url(url_name), .path = std::move(path), .sha1 = std::move(sha1)};
  };
  // An empty digest comes back as no digest. Digests are compared letter by letter, so upper.bin
  // is returned although its content is right. For dup.bin the later task replaces everything but
  // the path, even a known size (5) by an absent one.
  EXPECT_THAT(
      sorted_by_path(std::move(*items)),
      ElementsAre(item(d / "corrupt.bin", corrupt.size(), test::sha1_hex(other), "corrupt"),
                  // the later task's URL, size and digest under the first task's path
                  item(d / "dup.bin", std::nullopt, test::sha1_hex("second"), "dup-second"),
                  item(d / "empty-digest.bin", text.size(), std::nullopt, "empty"),
                  item(d / "folder", std::nullopt, std::nullopt, "folder"),
                  item(d / "missing.bin", 1, test::sha1_hex("x"), "missing"),
                  item(d / "short.bin", 6, test::sha1_hex("short!"), "short"),
                  item(d / "upper.bin", text.size(), upper(test::sha1_hex(text)), "upper")));
}

TEST(CheckLocalFiles, LetterCaseAndBackslashNameOtherFilesHere) {
  TempDir dir;
  const fs::path d = dir.path();
  fs::create_directory(d / "a");
  // Data.bin and data.bin hold five bytes each, so mixing them up would pass the size check and
  // show only in the digest.
  const std::pair<fs::path, std::string> files[] = {{d / "Data.bin", "upper"},
                                                    {d / "data.bin", "lower"},
                                                    {d / "a" / "b", "nested"},
                                                    {d / "a\\b", "backslash in the name"}};
  std::vector<CheckTask> tasks;
  for (const auto& [path, content] : files) {
    write_file(path, content);
    tasks.push_back(task(path, content.size(), test::sha1_hex(content)));
  }
  RecordingProgress progress;
  auto items = check_local_files(std::move(tasks), progress);
  ASSERT_TRUE(items) << items.error().message();
  // Were any two taken for one file, one digest would be compared with the other's.
  EXPECT_THAT(*items, IsEmpty());
  EXPECT_EQ(progress.events, hashing_events(4));
}

TEST(CheckLocalFiles, LookupFailureEndsTheCheckBeforeAnyProgress) {
  if (!test::can_make_symlinks()) GTEST_SKIP() << "this system makes no symbolic links";
  TempDir dir;
  write_file(dir.path() / "plain.txt", "plain");
  // The link points to itself, so following it cannot end and the lookup fails.
  fs::create_symlink("loop", dir.path() / "loop");
  struct Case {
    fs::path path;
    std::string cause;
  };
  const Case cases[] = {
      {dir.path() / "plain.txt" / "inner", test::os_error_text(std::errc::not_a_directory)},
      {dir.path() / "loop", test::os_error_text(std::errc::too_many_symbolic_link_levels)},
  };
  for (const Case& c : cases) {
    RecordingProgress progress;
    // The first task's file is merely missing, which would give an item and no error. The second
    // path cannot be looked up at all, and that fails the whole check.
    auto items = check_local_files(
        {task(dir.path() / "missing", 1, "00"), task(c.path, 5, test::sha1_hex("plain"))},
        progress);
    ASSERT_FALSE(items) << c.path;
    EXPECT_TRUE(items.error().is<DownloadCheckError::Io>());
    EXPECT_EQ(items.error().message(),
              "failed while reading local files for download checks: " + c.cause);
    // The error comes up during the lookups, before set_total is called.
    EXPECT_THAT(progress.events, IsEmpty());
  }
}

// Many paths are looked up side by side; the failure reported is still the first in list order,
// and a path named by several tasks gives one item.
TEST(CheckLocalFiles, ManyLookupsReportTheFirstFailureInListOrder) {
  if (!test::can_make_symlinks()) GTEST_SKIP() << "this system makes no symbolic links";
  TempDir dir;
  write_file(dir.path() / "plain.txt", "plain");
  fs::create_symlink("loop", dir.path() / "loop");
  std::vector<CheckTask> tasks;
  for (int i = 0; i < 600; ++i) {
    // With i % 300 each absent path is named by two tasks, i and i + 300, except where the next
    // two lines put another path in.
    fs::path path = dir.path() / fmt::format("absent-{}", i % 300);
    // Tasks 400 and 590 fail with different system errors, so the message tells which of them was
    // reported.
    if (i == 400) path = dir.path() / "plain.txt" / "inner";
    if (i == 590) path = dir.path() / "loop";
    tasks.push_back(task(path, 1, "00"));
  }
  // Which lookup fails first depends on timing, so one lucky run would prove little.
  for (int run = 0; run < 20; ++run) {
    RecordingProgress progress;
    auto items = check_local_files(tasks, progress);
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error().message(), "failed while reading local files for download checks: " +
                                           test::os_error_text(std::errc::not_a_directory));
    EXPECT_THAT(progress.events, IsEmpty());
  }
  // Both failing tasks now name an intact file with its right size and digest, so they add no item
  // and one hash between them.
  tasks[400] = task(dir.path() / "plain.txt", 5, test::sha1_hex("plain"));
  tasks[590] = task(dir.path() / "plain.txt", 5, test::sha1_hex("plain"));
  RecordingProgress progress;
  auto items = check_local_files(tasks, progress);
  ASSERT_TRUE(items) << items.error().message();
  // absent-100 and absent-290, which tasks 400 and 590 would have named, are still named by tasks
  // 100 and 290, so all 300 absent paths remain.
  EXPECT_EQ(items->size(), 300u);
  EXPECT_EQ(progress.events, hashing_events(1));
}

TEST(CheckLocalFiles, FileThatVanishesBeforeHashingFailsTheCheck) {
  TempDir dir;
  const fs::path path = dir.path() / "vanishing.bin";
  write_file(path, "content");
  RecordingProgress progress;
  // The lookup has already seen the file with the right size, so its removal is noticed only when
  // hashing opens it.
  progress.on_total = [&] { fs::remove(path); };
  auto items = check_local_files({task(path, 7, test::sha1_hex("content"))}, progress);
  ASSERT_FALSE(items);
  EXPECT_TRUE(items.error().is<DownloadCheckError::HashFiles>());
  EXPECT_EQ(items.error().message(),
            "failed while hashing local files for download checks: failed while hashing files: " +
                test::os_error_text(std::errc::no_such_file_or_directory));
  // A failed check still reports "finish", but no advance for the file it could not hash.
  EXPECT_THAT(progress.events, ElementsAre("total 1", "finish"));
}

TEST(CheckLocalFiles, AbandonedCheckReportsNothingMore) {
  TempDir dir;
  std::vector<CheckTask> tasks;
  for (int i = 0; i < 40; ++i) {
    std::string content(300000, static_cast<char>('a' + i % 26));
    write_file(dir.path() / fmt::format("f{}", i), content);
    tasks.push_back(
        task(dir.path() / fmt::format("f{}", i), content.size(), test::sha1_hex(content)));
  }
  {
    std::stop_source stop;
    // The stop is requested before the call, so the check ends without reporting even a total.
    stop.request_stop();
    RecordingProgress progress;
    EXPECT_FALSE(check_local_files(tasks, progress, stop.get_token()));
    EXPECT_THAT(progress.events, IsEmpty());
  }
  std::stop_source stop;
  RecordingProgress progress;
  // Here the stop arrives once the total is known, with all 40 files still to be hashed.
  progress.on_total = [&] { stop.request_stop(); };
  auto items = check_local_files(tasks, progress, stop.get_token());
  ASSERT_FALSE(items);
  const IoError* cause = find_cause<IoError>(items.error());
  ASSERT_NE(cause, nullptr);
  // An abandoned check also returns an error; the Interrupted kind at the end of the chain tells
  // it from a real failure.
  EXPECT_EQ(cause->kind(), IoError::Kind::Interrupted);
  // Unlike a failed check, an abandoned one does not report "finish".
  EXPECT_THAT(progress.events, ElementsAre("total 40"));
}

TEST(HashFilesConcurrently, DigestsInInputOrder) {
  TempDir dir;
  std::vector<fs::path> paths;
  std::vector<std::string> expected;
  for (int i = 0; i < 24; ++i) {
    // Large files first, so later ones tend to finish earlier.
    std::string content(static_cast<std::size_t>((24 - i) * 40000), static_cast<char>('A' + i));
    paths.push_back(dir.path() / fmt::format("f{}", i));
    write_file(paths.back(), content);
    expected.push_back(test::sha1_hex(content));
  }
  // Unlike check_local_files, this function gives one digest per entry, so a repeated path yields
  // a repeated digest.
  paths.push_back(paths[3]);  // hashed again
  expected.push_back(expected[3]);
  // The limits cover one file at a time, a few at once, and more than the 25 entries in the list.
  for (std::size_t limit : {1, 3, 64}) {
    auto digests = hash_files_concurrently(paths, limit);
    ASSERT_TRUE(digests) << digests.error().message();
    EXPECT_EQ(*digests, expected) << "at most " << limit;
  }
  auto digests = hash_files_concurrently(paths);
  ASSERT_TRUE(digests);
  EXPECT_EQ(*digests, expected);
  auto none = hash_files_concurrently({});
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());
}

TEST(HashFilesConcurrently, FirstFailureEndsTheRun) {
  TempDir dir;
  std::vector<fs::path> paths;
  for (int i = 0; i < 12; ++i) {
    paths.push_back(dir.path() / fmt::format("f{}", i));
    // f7 is the one file that is never written, so its hash must fail.
    if (i != 7) write_file(paths.back(), std::string(100000, 'x'));
  }
  auto digests = hash_files_concurrently(paths, 4);
  ASSERT_FALSE(digests);
  EXPECT_EQ(
      digests.error().message(),
      "failed while hashing files: " + test::os_error_text(std::errc::no_such_file_or_directory));
  // rfind with position 0 looks at the start of the text alone, so this tests for the prefix
  // "Io(".
  EXPECT_EQ(digests.error().debug().rfind("Io(", 0), 0u);
}

// A hash whose pace the test controls stands in for slow reads: each real file is hashed only
// once the test releases it, and the hashes running at once are counted on entry.
TEST(HashFilesConcurrently, KeepsAtMostTheLimitInFlight) {
  constexpr std::size_t kFiles = 10;
  constexpr std::size_t kLimit = 4;
  TempDir dir;
  std::vector<fs::path> paths;
  for (std::size_t i = 0; i < kFiles; ++i) {
    paths.push_back(dir.path() / fmt::format("f{}", i));
    write_file(paths.back(), fmt::format("file {}", i));
  }
  // Guards the two flag lists and both counters, which the hashing threads and the test thread
  // share. The lists need it even for different files, because vector<bool> packs neighbouring
  // flags into the same byte.
  std::mutex mutex;
  // Serves both directions, hashes waiting for release and the test waiting for hashes, which is
  // why every change uses notify_all.
  std::condition_variable changed;
  std::vector<bool> running(kFiles, false);
  std::vector<bool> released(kFiles, false);
  std::size_t in_flight = 0;
  std::size_t most_in_flight = 0;
  // Finds the file's number by its path, so the paths must be distinct and stay unchanged while
  // hashes run.
  const detail::FileHasher paced = [&](const fs::path& path, std::stop_token stop) {
    const std::size_t i =
        static_cast<std::size_t>(std::find(paths.begin(), paths.end(), path) - paths.begin());
    {
      std::unique_lock lock(mutex);
      running[i] = true;
      most_in_flight = std::max(most_in_flight, ++in_flight);
      changed.notify_all();
      // Waiting gives up the lock, so other hashes can enter and be counted while this one is
      // held.
      changed.wait(lock, [&] { return released[i]; });
      --in_flight;
      running[i] = false;
      changed.notify_all();
    }
    // The real hashing runs after the lock is released, so the test thread and other hashes are
    // not held up by it.
    return sha1_file(path, std::move(stop));
  };
  std::optional<std::expected<std::vector<std::string>, HashFilesError>> result;
  // The call returns only when its hashes have ended, and they wait for releases from this thread,
  // so it needs a thread of its own.
  std::thread hasher([&] { result = detail::hash_files_concurrently_with(paths, kLimit, paced); });

  std::vector<std::size_t> completion_order;
  bool stuck = false;
  {
    std::unique_lock lock(mutex);
    while (completion_order.size() < kFiles) {
      // As many hashes as should be running now: 4 until six files are done, then 3, 2 and 1 as
      // the list runs out.
      const std::size_t wanted = std::min(kLimit, kFiles - completion_order.size());
      // The long deadline matters only if an expected hash does not start. The loop is then left
      // with a flag and not with ASSERT, because returning before join() would destroy a running
      // thread and end the program.
      if (!changed.wait_for(lock, 20s, [&] { return in_flight >= wanted; })) {
        stuck = true;
        break;
      }
      // Give one more hash, were there one, the time to show.
      changed.wait_for(lock, 10ms, [&] { return in_flight > wanted; });
      // The last one started finishes first: completions come out of list order.
      std::size_t last = kFiles;
      for (std::size_t i = 0; i < kFiles; ++i) {
        if (running[i] && !released[i]) last = i;
      }
      released[last] = true;
      changed.notify_all();
      completion_order.push_back(last);
      // Without this wait the released hash might still be counted in in_flight, and the next
      // round would take it for one of the hashes it waits for.
      changed.wait(lock, [&] { return !running[last]; });
    }
    // Whatever went wrong above, let every hash end so the hasher returns.
    released.assign(kFiles, true);
    changed.notify_all();
  }
  hasher.join();
  EXPECT_FALSE(stuck) << "hashes stopped appearing after " << completion_order.size();
  // Equality checks both sides: the limit was not passed, and it was really reached.
  EXPECT_EQ(most_in_flight, kLimit);
  // Guards the test itself: had the files finished in list order, the check of the results below
  // would say nothing about ordering.
  EXPECT_NE(completion_order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // The thread has been joined, so result can be read without the lock. The optional must be
  // filled and the expected inside it must hold a value before both are dereferenced below.
  ASSERT_TRUE(result && *result);
  for (std::size_t i = 0; i < kFiles; ++i) {
    EXPECT_EQ((**result)[i], test::sha1_hex(fmt::format("file {}", i))) << i;
  }
}

}  // namespace
}  // namespace tarvin::utils
