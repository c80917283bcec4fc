/*
 * Exercises the stored-file and directory helpers against real files, links and pipes in temporary
 * folders. The first half covers writes that go through a temporary file and a rename: what the
 * target holds after success or failure, its mode, the names of temporary copies and backups, and
 * the clean-up of leftovers. The second half builds a small tree with links and checks what
 * listing and removal visit. Some tests change process-wide state, such as the umask or a
 * file-size limit, and put it back before they check the result.
 */
#include "utils/files/files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::utils {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

bool has_temp_file(const fs::path& dir) {
  auto names = names_in(dir);
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& n) { return n.find(".tmp.") != std::string::npos; });
}

// Keeps the nine permission bits, without the file type, setuid, setgid and sticky bits.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}

TEST(StoredFiles, WriteCreatesFoldersAndReplacesContent) {
  TempDir dir;
  fs::path target = dir.path() / "a/b/settings.json";
  ASSERT_TRUE(write_file_atomic(target, std::string_view("first")));
  EXPECT_EQ(test::read_file(target), "first");
  ASSERT_TRUE(write_file_atomic(target, std::string_view("second, longer")));
  EXPECT_EQ(test::read_file(target), "second, longer");
  EXPECT_EQ(names_in(dir.path() / "a/b"), std::vector<std::string>{"settings.json"});
  ASSERT_TRUE(write_file_atomic(target, std::string_view("")));
  EXPECT_EQ(test::read_file(target), "");
}

TEST(StoredFiles, SecretsAreWrittenForTheOwnerOnly) {
  TempDir dir;
  // With a umask of 0 the file modes show exactly what the writer asked for: 0666 by default, 0600
  // for a secret. The umask belongs to the whole process, so it is put back before the first
  // ASSERT, which could leave the test early.
  mode_t previous = ::umask(0);
  auto secret =
      write_file_atomic(dir.path() / "auth_data.json", std::string_view("{}"), kOwnerOnlyFileMode);
  auto shared = write_file_atomic(dir.path() / "settings.json", std::string_view("{}"));
  ::umask(previous);
  ASSERT_TRUE(secret);
  ASSERT_TRUE(shared);
  EXPECT_EQ(mode_of(dir.path() / "auth_data.json"), 0600u);
  EXPECT_EQ(mode_of(dir.path() / "settings.json"), 0666u);
  // Rewriting a shared file as a secret tightens it: the new file replaces the old one.
  ASSERT_TRUE(
      write_file_atomic(dir.path() / "settings.json", std::string_view("{}"), kOwnerOnlyFileMode));
  EXPECT_EQ(mode_of(dir.path() / "settings.json"), 0600u);
}

TEST(StoredFiles, ConcurrentRewritesLeaveOneWholeValue) {
  TempDir dir;
  fs::path target = dir.path() / "state.json";
  std::set<std::string> written;
  // The pad has (writer * 37 + round) % 500 characters: writer 2 in round 10 gets 84. Writer and
  // round are part of the text, so values stay distinct even where two pads are equally long.
  auto value_of = [](int writer, int round) {
    // Lengths differ so a torn or mixed write would show.
    return fmt::format(R"({{"writer":{},"round":{},"pad":"{}"}})", writer, round,
                       std::string(static_cast<std::size_t>((writer * 37 + round) % 500), 'x'));
  };
  // All 800 legal values are collected before a thread starts. From then on the set is only read,
  // so the reader can use it without a lock.
  for (int w = 0; w < 4; ++w) {
    for (int r = 0; r < 200; ++r) written.insert(value_of(w, r));
  }
  // Puts a file in place first; otherwise the reader could open the target before the first write
  // and count a false failure.
  ASSERT_TRUE(write_file_atomic(target, value_of(0, 0)));

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    // The target is replaced in one rename: it is never missing and never partly written.
    while (!done.load()) {
      std::ifstream in(target, std::ios::binary);
      if (!in) {
        ++bad_reads;
        continue;
      }
      // A rename during the read does not disturb it: the stream stays on the file it opened, so
      // the text is one whole older value.
      std::stringstream content;
      content << in.rdbuf();
      if (!written.contains(content.str())) ++bad_reads;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    // w is captured by value because the loop variable changes and ends while the thread runs; the
    // rest outlives the threads, which are joined below.
    writers.emplace_back([&, w] {
      for (int r = 0; r < 200; ++r) {
        if (!write_file_atomic(target, value_of(w, r))) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  // Set after the writers are joined, so the reader keeps running for as long as they write.
  done = true;
  reader.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(bad_reads.load(), 0);
  EXPECT_TRUE(written.contains(test::read_file(target)));
  EXPECT_FALSE(has_temp_file(dir.path()));
}

TEST(StoredFiles, DirectoryAtTheTargetFailsAndMovesNothing) {
  TempDir dir;
  fs::path target = dir.path() / "settings.json";
  fs::create_directories(target / "inner");
  test::write_file(target / "inner/keep.txt", "kept");

  auto written = write_file_atomic(target, std::string_view("new"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), IoError::Kind::IsADirectory);
  EXPECT_EQ(test::read_file(target / "inner/keep.txt"), "kept");
  EXPECT_FALSE(has_temp_file(dir.path()));

  // The same for a plain move, whatever the source is.
  test::write_file(dir.path() / "from.txt", "payload");
  fs::create_directories(dir.path() / "empty-dir");
  EXPECT_FALSE(rename_async(dir.path() / "from.txt", target));
  fs::create_directories(dir.path() / "from-dir");
  // POSIX rename lets a directory replace an empty one, so this failure has to come from a rule
  // that rename_async adds.
  EXPECT_FALSE(rename_async(dir.path() / "from-dir", dir.path() / "empty-dir"));
  EXPECT_EQ(test::read_file(dir.path() / "from.txt"), "payload");
  EXPECT_TRUE(fs::is_directory(dir.path() / "from-dir"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "empty-dir"));
}

TEST(StoredFiles, FileWhereAFolderMustBeFailsBeforeWriting) {
  TempDir dir;
  test::write_file(dir.path() / "data", "not a folder");
  auto written = write_file_atomic(dir.path() / "data/settings.json", std::string_view("{}"));
  ASSERT_FALSE(written);
  EXPECT_EQ(test::read_file(dir.path() / "data"), "not a folder");
  // Nothing besides data may appear: the failure must not leave a temporary file in the folder
  // above.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"data"});
}

TEST(StoredFiles, FailedWriteKeepsTheOldContentAndRemovesTheTemporaryFile) {
  // A file-size limit makes the write itself fail, which root cannot bypass.
  TempDir dir;
  fs::path target = dir.path() / "big.bin";
  test::write_file(target, "old content");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ ends the process by default; with the signal ignored, a write past the limit returns
  // EFBIG instead.
  auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  // Only the soft limit goes down, to 65536 bytes, so it can be raised again without privileges.
  // The content below is 1048576 bytes, 16 times as much.
  limited.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  auto written = write_file_atomic(target, std::string(1 << 20, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // Limit and handler are restored before the checks, as a failing ASSERT would leave them in
  // force for later tests.
  std::signal(SIGXFSZ, saved_handler);

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().os_code(), EFBIG);
  EXPECT_EQ(test::read_file(target), "old content");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"big.bin"});
}

TEST(StoredFiles, TemporaryCopiesLeftByEndedProcessesGoWithTheNextWrite) {
  TempDir dir;
  const pid_t ended = test::ended_process_id();
  const fs::path target = dir.path() / "auth_data.json";
  // The only name that may go: right target, well-formed id, ended process. The names in kept each
  // miss at least one of these conditions.
  const std::vector<std::string> stale = {fmt::format("auth_data.json.tmp.{}.17", ended)};
  const std::vector<std::string> kept = {
      fmt::format("auth_data.json.tmp.{}.5", ::getpid()),  // this process: a write under way
      "auth_data.json.tmp.1.9",                            // a running process
      fmt::format("settings.json.tmp.{}.3", ended),        // another file's: its own write
      fmt::format("auth_data.json.tmp.{}x.1", ended),      // not a process id
      "auth_data.json.corrupt-1700000000",
  };
  for (const auto& name : stale) test::write_file(dir.path() / name, "token");
  for (const auto& name : kept) test::write_file(dir.path() / name, "other");

  // The clean-up is a side effect of the write itself; the test makes no separate call for it.
  ASSERT_TRUE(write_file_atomic(target, std::string_view("{}"), kOwnerOnlyFileMode));
  std::vector<std::string> expected = kept;
  expected.push_back("auth_data.json");
  std::ranges::sort(expected);
  EXPECT_EQ(names_in(dir.path()), expected);
}

// At start, with the data directory locked, every write's temporary file is a leftover.
TEST(StoredFiles, WriteLeftoversGoWhoeverMadeThem) {
  // Ids of running processes, 1 and this one's, do not protect a copy here, unlike in the clean-up
  // that goes with a write. Copies of several targets go in one call.
  TempDir dir;
  const std::vector<std::string> left = {
      "auth_data.json.tmp.1.17",  // a running process's number: one that was killed, reused
      fmt::format("settings.json.tmp.{}.5", ::getpid()),
      "local_instance.json.tmp.42.1798407359366622640",
  };
  const std::vector<std::string> kept = {
      "auth_data.json",
      "settings.json.tmp.1",     // not a write's name
      "settings.json.tmp.1x.2",  // not a process id
      "notes.tmp.1.2.txt",
      ".tmp.1.2",  // no file before it
      "auth_data.json.corrupt-1700000000",
  };
  for (const auto& name : left) test::write_file(dir.path() / name, "token");
  for (const auto& name : kept) test::write_file(dir.path() / name, "other");
  fs::create_directories(dir.path() / "folder.tmp.1.2");

  remove_write_leftovers(dir.path());
  std::vector<std::string> expected = kept;
  expected.push_back("folder.tmp.1.2");  // only files are written that way
  std::ranges::sort(expected);
  EXPECT_EQ(names_in(dir.path()), expected);
  remove_write_leftovers(dir.path() / "missing");  // nothing there: nothing to do
}

TEST(StoredFiles, TemporaryPathsExtendTheTargetName) {
  fs::path target = "/data/settings.json";
  // The name is the target, .tmp., the id of this process and a number. Staying in the target's
  // folder lets the later rename stay within one file system.
  std::string prefix = fmt::format("/data/settings.json.tmp.{}.", ::getpid());
  std::string first = temp_path_for(target).string();
  std::string second = temp_path_for(target).string();
  ASSERT_TRUE(first.starts_with(prefix)) << first;
  ASSERT_TRUE(second.starts_with(prefix)) << second;
  std::string first_ns = first.substr(prefix.size());
  std::string second_ns = second.substr(prefix.size());
  EXPECT_THAT(first_ns, ::testing::MatchesRegex("[0-9]+"));
  // Strictly greater: two calls must not share a name even when the clock gives the same reading.
  EXPECT_LT(std::stoull(first_ns), std::stoull(second_ns));
  auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // The number is the system time in nanoseconds; 60e9 allows a minute. The conversion to double
  // rounds by far less than that.
  EXPECT_NEAR(static_cast<double>(std::stoull(first_ns)), static_cast<double>(now_ns), 60e9);
}

TEST(StoredFiles, RenameReplacesAFileOrCreatesTheTarget) {
  TempDir dir;
  test::write_file(dir.path() / "a", "A");
  ASSERT_TRUE(rename_async(dir.path() / "a", dir.path() / "b"));
  EXPECT_EQ(test::read_file(dir.path() / "b"), "A");
  test::write_file(dir.path() / "c", "C");
  ASSERT_TRUE(rename_async(dir.path() / "c", dir.path() / "b"));
  EXPECT_EQ(test::read_file(dir.path() / "b"), "C");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"b"});
  auto missing = rename_async(dir.path() / "nothing", dir.path() / "b");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IoError::Kind::NotFound);
}

TEST(StoredFiles, CorruptFileIsSetAsideWithTheSeconds) {
  TempDir dir;
  fs::path target = dir.path() / "settings.json";
  // Two layers: the outer result holds a failure, the inner optional is empty when there was no
  // file to set aside.
  auto nothing = backup_corrupt_file(target);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->has_value());
  EXPECT_TRUE(names_in(dir.path()).empty());

  test::write_file(target, "{not json");
  auto before = std::chrono::system_clock::now();
  auto backup = backup_corrupt_file(target);
  auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(backup);
  ASSERT_TRUE(backup->has_value());
  // The clock may tick to the next second during the call, so the names for both readings are
  // accepted.
  EXPECT_TRUE(**backup == corrupt_backup_path_for(target, before) ||
              **backup == corrupt_backup_path_for(target, after));
  EXPECT_THAT(backup->value().filename().string(),
              ::testing::MatchesRegex("settings\\.json\\.corrupt-[0-9]+"));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(test::read_file(**backup), "{not json");
}

TEST(StoredFiles, BackupNamesAndReplacement) {
  using namespace std::chrono;
  system_clock::time_point at(seconds(1700000000) + milliseconds(999));
  // Whole seconds are cut, not rounded: 1700000000.999 gives 1700000000, not 1700000001.
  EXPECT_EQ(corrupt_backup_path_for("/d/settings.json", at), "/d/settings.json.corrupt-1700000000");
  // A time before the epoch is clamped to 0, which keeps a minus sign out of the name.
  EXPECT_EQ(corrupt_backup_path_for("x", system_clock::time_point(seconds(-5))), "x.corrupt-0");

  // A backup made in the same second as an earlier one gets a name of its own.
  TempDir dir;
  fs::path target = dir.path() / "auth_data.json";
  auto now = system_clock::now();
  // Takes the names of this second and the next two, so the backup below meets an existing one
  // even if the clock moves on meanwhile.
  for (auto t : {now, now + seconds(1), now + seconds(2)}) {
    test::write_file(corrupt_backup_path_for(target, t), "older backup");
  }
  test::write_file(target, "broken");
  ::chmod(target.c_str(), 0644);
  // The file was made readable for others just above; the backup must end up with the stricter
  // mode.
  auto backup = backup_corrupt_file(target, kOwnerOnlyFileMode);
  ASSERT_TRUE(backup && backup->has_value());
  EXPECT_EQ(test::read_file(**backup), "broken");
  EXPECT_EQ(mode_of(**backup), 0600u);
  EXPECT_EQ(names_in(dir.path()).size(), 4u);
  // The extra number goes behind the seconds, as in auth_data.json.corrupt-1700000000.1.
  EXPECT_TRUE(backup->value().filename().string().ends_with(".1")) << **backup;
  for (const std::string& name : names_in(dir.path())) {
    if (name != backup->value().filename().string()) {
      EXPECT_EQ(test::read_file(dir.path() / name), "older backup") << name;
    }
  }

  // Two in a row keep both.
  test::write_file(target, "first");
  auto one = backup_corrupt_file(target);
  test::write_file(target, "second");
  auto two = backup_corrupt_file(target);
  // The two calls can fall within one second; the later one then has to pick another name rather
  // than replace the first backup.
  ASSERT_TRUE(one && one->has_value() && two && two->has_value());
  EXPECT_NE(**one, **two);
  EXPECT_EQ(test::read_file(**one), "first");
  EXPECT_EQ(test::read_file(**two), "second");
}

// ---- Directory operations ---------------------------------------------------------------------

// root/
//   a.txt, b.txt
//   link-to-file -> a.txt, link-to-dir -> d, dangling -> missing, loop -> loop
//   d/ c.txt, e/ f.txt, e/g/ h.txt
//   k/ l.txt, k/outside -> <outside dir>
TempDir& make_tree(TempDir& dir, const fs::path& outside) {
  fs::path root = dir.path() / "root";
  fs::create_directories(root / "d/e/g");
  fs::create_directories(root / "k");
  for (const char* file : {"a.txt", "b.txt", "d/c.txt", "d/e/f.txt", "d/e/g/h.txt", "k/l.txt"}) {
    test::write_file(root / file, file);
  }
  // Relative link targets resolve from the folder of the link, so a.txt means root/a.txt.
  fs::create_symlink("a.txt", root / "link-to-file");
  fs::create_directory_symlink("d", root / "link-to-dir");
  fs::create_symlink("missing", root / "dangling");
  // Points at itself, so following it fails with ELOOP.
  fs::create_symlink("loop", root / "loop");
  // Leads out of the tree, which lets the tests see whether a walk or a removal leaves root.
  fs::create_directory_symlink(outside, root / "k/outside");
  return dir;
}

TEST(DirectoryOperations, ListsEveryRegularFileBreadthFirst) {
  TempDir dir;
  TempDir outside;
  test::write_file(outside.path() / "not-mine.txt", "x");
  make_tree(dir, outside.path());
  // A pipe is neither a regular file nor a directory, so the listing has to leave it out.
  ASSERT_EQ(::mkfifo((dir.path() / "root/d/pipe").c_str(), 0600), 0);
  fs::path root = dir.path() / "root";

  auto files = list_files_recursive(root);
  ASSERT_TRUE(files) << files.error().message();
  std::vector<std::string> relative;
  for (const fs::path& file : *files) relative.push_back(file.lexically_relative(root).string());

  std::vector<std::string> sorted = relative;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"a.txt", "b.txt", "d/c.txt", "d/e/f.txt",
                                              "d/e/g/h.txt", "k/l.txt"}));
  // Breadth first: no file comes after a deeper one.
  auto depth = [](const std::string& p) { return std::count(p.begin(), p.end(), '/'); };
  // Depth is the number of slashes: a.txt has 0, d/c.txt 1, d/e/g/h.txt 3. Files at equal depth
  // may come in any order.
  EXPECT_TRUE(std::is_sorted(relative.begin(), relative.end(), [&](const auto& a, const auto& b) {
    return depth(a) < depth(b);
  })) << fmt::format("{}", fmt::join(relative, ", "));
  for (const fs::path& file : *files)
    EXPECT_EQ(file.parent_path().string().find(root.string()), 0u);
}

TEST(DirectoryOperations, FilesOfAFolderComeBeforeThoseOfItsSubfolders) {
  TempDir dir;
  fs::create_directories(dir.path() / "root/d");
  test::write_file(dir.path() / "root/a.txt", "a");
  test::write_file(dir.path() / "root/d/b.txt", "b");
  auto files = list_files_recursive(dir.path() / "root");
  ASSERT_TRUE(files);
  // With one file per folder the order is fully determined, so the unsorted result can be
  // compared.
  EXPECT_EQ(*files,
            (std::vector<fs::path>{dir.path() / "root/a.txt", dir.path() / "root/d/b.txt"}));

  fs::create_directories(dir.path() / "empty");
  auto none = list_files_recursive(dir.path() / "empty");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(DirectoryOperations, ListingFailuresCarryTheSystemError) {
  TempDir dir;
  test::write_file(dir.path() / "file", "x");
  fs::create_symlink("loop", dir.path() / "loop");
  struct Case {
    fs::path path;
    int code;
  };
  // The last case fails on its way: file is no directory, so nothing can lie below it.
  for (const Case& c :
       {Case{dir.path() / "missing", ENOENT}, Case{dir.path() / "file", ENOTDIR},
        Case{dir.path() / "loop", ELOOP}, Case{dir.path() / "file/below", ENOTDIR}}) {
    SCOPED_TRACE(c.path.string());
    auto files = list_files_recursive(c.path);
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().message(),
              "failed to get files in dir: " + IoError::from_os(c.code).message());
  }
  // A missing directory is an empty listing; other failures stay failures.
  auto missing = list_dir_entries(dir.path() / "missing");
  // The same missing path is an ENOENT failure for list_files_recursive above.
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  auto file = list_dir_entries(dir.path() / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind(), IoError::Kind::NotADirectory);
  auto loop = list_dir_entries(dir.path() / "loop");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().os_code(), ELOOP);
}

TEST(DirectoryOperations, EntriesCarryTheirOwnFlags) {
  TempDir dir;
  TempDir outside;
  make_tree(dir, outside.path());
  ASSERT_EQ(::mkfifo((dir.path() / "root/pipe").c_str(), 0600), 0);
  // Starts with one entry to show that read_dir_entries appends and leaves existing entries in
  // place.
  std::vector<DirEntryInfo> entries{DirEntryInfo{.path = "kept"}};
  ASSERT_TRUE(read_dir_entries(dir.path() / "root", entries));
  ASSERT_EQ(entries.front().path, "kept");
  struct Flags {
    bool directory, symlink, file;
    bool operator==(const Flags&) const = default;
  };
  std::map<std::string, Flags> seen;
  for (auto it = entries.begin() + 1; it != entries.end(); ++it) {
    EXPECT_EQ(it->path.parent_path(), dir.path() / "root");
    // The flags describe the entry itself, not what a link leads to: link-to-dir is a symlink and
    // not a directory, and the pipe has none of the three.
    seen[it->path.filename()] = {it->is_directory, it->is_symlink, it->is_file};
  }
  std::map<std::string, Flags> expected = {
      {"a.txt", {false, false, true}},
      {"b.txt", {false, false, true}},
      {"d", {true, false, false}},
      {"k", {true, false, false}},
      {"link-to-file", {false, true, false}},
      {"link-to-dir", {false, true, false}},
      {"dangling", {false, true, false}},
      {"loop", {false, true, false}},
      {"pipe", {false, false, false}},
  };
  EXPECT_TRUE(seen == expected);
}

TEST(DirectoryOperations, RemoveDirAllRemovesTreesButNotWhatLinksPointAt) {
  TempDir dir;
  TempDir outside;
  test::write_file(outside.path() / "not-mine.txt", "x");
  make_tree(dir, outside.path());
  ASSERT_TRUE(remove_dir_all_async(dir.path() / "nothing-here"));

  ASSERT_TRUE(remove_dir_all_async(dir.path() / "root/b.txt"));
  EXPECT_FALSE(fs::exists(dir.path() / "root/b.txt"));
  // A link to a file goes, the file stays; a link to a directory is left alone.
  ASSERT_TRUE(remove_dir_all_async(dir.path() / "root/link-to-file"));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "root/link-to-file"));
  EXPECT_TRUE(fs::exists(dir.path() / "root/a.txt"));
  ASSERT_TRUE(remove_dir_all_async(dir.path() / "root/link-to-dir"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "root/link-to-dir"));

  // Links inside the tree go with it, even those to directories, but the folder behind k/outside
  // keeps its file.
  ASSERT_TRUE(remove_dir_all_async(dir.path() / "root"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "root")));
  EXPECT_EQ(test::read_file(outside.path() / "not-mine.txt"), "x");

  // Neither gone nor gone/x exists, so a missing parent is no failure either.
  auto below_file = remove_dir_all_async(dir.path() / "gone/x");
  EXPECT_TRUE(below_file);
}

}  // namespace
}  // namespace tarvin::utils
