/*
 * Runs the file helpers against real scratch folders: replacing a whole file through a temporary
 * one and a rename, setting corrupt files aside, and listing and removing trees. Results are read
 * back with the standard library and system calls, not with the code under test. Failure tests
 * look at the error and also at the folder, which must keep its old content. The umask, the
 * file-size limit and the signal handler belong to the whole process, so tests that change them
 * restore them before asserting.
 */
#include "utils/files.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scratch_dir.hpp"

namespace tarvin::utils {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// A file that cannot be opened reads as an empty string, so a comparison with "" does not prove
// that the file exists.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The parent folder has to exist already, because a stream creates the file but not its folders.
void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Sorted because the order of directory iteration is unspecified; callers compare the result with
// fixed lists.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Looks for the part that temp_path_for puts between the name of the target and the process id.
bool has_temp_file(const fs::path& dir) {
  auto names = names_in(dir);
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& n) { return n.find(".tmp.") != std::string::npos; });
}

// Keeps only the nine permission bits and drops the file type. It follows links, and when stat
// fails it records a test failure and returns 0.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}

TEST(StoredFiles, WriteCreatesFoldersAndReplacesContent) {
  ScratchDir dir;
  fs::path target = dir / "a/b/settings.json";
  ASSERT_TRUE(write_file_atomic(target, std::string_view("first")));
  EXPECT_EQ(read_text(target), "first");
  ASSERT_TRUE(write_file_atomic(target, std::string_view("second, longer")));
  EXPECT_EQ(read_text(target), "second, longer");
  // The temporary files were renamed onto the target, so only the target's own name is left.
  EXPECT_EQ(names_in(dir / "a/b"), std::vector<std::string>{"settings.json"});
  // Empty content is a valid write and must leave none of the longer text before it.
  ASSERT_TRUE(write_file_atomic(target, std::string_view("")));
  EXPECT_EQ(read_text(target), "");
}

TEST(StoredFiles, SecretsAreWrittenForTheOwnerOnly) {
  ScratchDir dir;
  // With a usual umask of 022 the shared file would come out as 0644 and hide the mode that is
  // asked for. The old mask is restored before the first assertion, since a failed ASSERT returns
  // from the test at once.
  mode_t previous = ::umask(0);
  auto secret = write_file_atomic(dir / "auth_data.json", std::string_view("{}"), kOwnerOnlyFileMode);
  auto shared = write_file_atomic(dir / "settings.json", std::string_view("{}"));
  ::umask(previous);
  ASSERT_TRUE(secret);
  ASSERT_TRUE(shared);
  EXPECT_EQ(mode_of(dir / "auth_data.json"), 0600u);
  EXPECT_EQ(mode_of(dir / "settings.json"), 0666u);
  // Rewriting a shared file as a secret tightens it: the new file replaces the old one.
  ASSERT_TRUE(write_file_atomic(dir / "settings.json", std::string_view("{}"), kOwnerOnlyFileMode));
  EXPECT_EQ(mode_of(dir / "settings.json"), 0600u);
}

TEST(StoredFiles, ConcurrentRewritesLeaveOneWholeValue) {
  ScratchDir dir;
  fs::path target = dir / "state.json";
  // Filled before any thread starts and only read afterwards, so the reader can search it without
  // a lock.
  std::set<std::string> written;
  auto value_of = [](int writer, int round) {
    // Lengths differ so a torn or mixed write would show.
    return fmt::format(R"({{"writer":{},"round":{},"pad":"{}"}})", writer, round,
                       std::string(static_cast<std::size_t>((writer * 37 + round) % 500), 'x'));
  };
  // Each pair of writer and round gives a different text, 800 in all. Writer 3 in round 199 pads
  // with 111 + 199 = 310 characters, writer 0 in round 0 with none.
  for (int w = 0; w < 4; ++w) {
    for (int r = 0; r < 200; ++r) written.insert(value_of(w, r));
  }
  // The target must exist before the reader starts, or its first attempts to open the file would
  // count as bad reads.
  ASSERT_TRUE(write_file_atomic(target, value_of(0, 0)));

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    // The target is replaced in one rename: it is never missing and never partly written.
    while (!done.load()) {
      // Opened anew on every pass. A stream that is already open keeps reading the file it opened,
      // even after a rename has put another one in its place.
      std::ifstream in(target, std::ios::binary);
      if (!in) {
        ++bad_reads;
        continue;
      }
      std::stringstream content;
      content << in.rdbuf();
      // Membership in the set checks the entire text, so a mixture of two writes or a cut one is
      // not found.
      if (!written.contains(content.str())) ++bad_reads;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int r = 0; r < 200; ++r) {
        if (!write_file_atomic(target, value_of(w, r))) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  // Set only after the writers are joined, so the reader keeps checking for as long as files are
  // being replaced.
  done = true;
  reader.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(bad_reads.load(), 0);
  EXPECT_TRUE(written.contains(read_text(target)));
  EXPECT_FALSE(has_temp_file(dir.path()));
}

TEST(StoredFiles, DirectoryAtTheTargetFailsAndMovesNothing) {
  ScratchDir dir;
  fs::path target = dir / "settings.json";
  // The folder at the target is not empty, so its content can show whether anything was moved or
  // removed.
  fs::create_directories(target / "inner");
  write_text(target / "inner/keep.txt", "kept");

  auto written = write_file_atomic(target, std::string_view("new"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), IoError::Kind::IsADirectory);
  EXPECT_EQ(read_text(target / "inner/keep.txt"), "kept");
  EXPECT_FALSE(has_temp_file(dir.path()));

  // The same for a plain move, whatever the source is.
  write_text(dir / "from.txt", "payload");
  fs::create_directories(dir / "empty-dir");
  EXPECT_FALSE(rename_async(dir / "from.txt", target));
  fs::create_directories(dir / "from-dir");
  // A POSIX rename may replace an empty folder with another folder, so the system call alone would
  // not guarantee this refusal.
  EXPECT_FALSE(rename_async(dir / "from-dir", dir / "empty-dir"));
  EXPECT_EQ(read_text(dir / "from.txt"), "payload");
  EXPECT_TRUE(fs::is_directory(dir / "from-dir"));
  EXPECT_TRUE(fs::is_directory(dir / "empty-dir"));
}

TEST(StoredFiles, FileWhereAFolderMustBeFailsBeforeWriting) {
  ScratchDir dir;
  write_text(dir / "data", "not a folder");
  auto written = write_file_atomic(dir / "data/settings.json", std::string_view("{}"));
  ASSERT_FALSE(written);
  EXPECT_EQ(read_text(dir / "data"), "not a folder");
  // The failure comes while the parent folder is being prepared, before a temporary file could be
  // left anywhere.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"data"});
}

TEST(StoredFiles, FailedWriteKeepsTheOldContentAndRemovesTheTemporaryFile) {
  // A file-size limit makes the write itself fail, which root cannot bypass.
  ScratchDir dir;
  fs::path target = dir / "big.bin";
  write_text(target, "old content");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write returns EFBIG and the error path can be tested.
  auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  // Only the soft limit is lowered. The hard limit stays as it was, so even an unprivileged
  // process may raise the soft one again afterwards.
  limited.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // One MiB against a limit of 64 KiB, so the write can get partly through before it fails.
  auto written = write_file_atomic(target, std::string(1 << 20, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_handler);

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().os_code(), EFBIG);
  EXPECT_EQ(read_text(target), "old content");
  // The half-written temporary file has to be gone as well.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"big.bin"});
}

TEST(StoredFiles, TemporaryPathsExtendTheTargetName) {
  fs::path target = "/data/settings.json";
  // The name is the target's, then ".tmp.", the process id, a dot and a number. Staying beside the
  // target keeps both on one file system, which a rename needs.
  std::string prefix = fmt::format("/data/settings.json.tmp.{}.", ::getpid());
  std::string first = temp_path_for(target).string();
  std::string second = temp_path_for(target).string();
  ASSERT_TRUE(first.starts_with(prefix)) << first;
  ASSERT_TRUE(second.starts_with(prefix)) << second;
  std::string first_ns = first.substr(prefix.size());
  std::string second_ns = second.substr(prefix.size());
  EXPECT_THAT(first_ns, ::testing::MatchesRegex("[0-9]+"));
  // Strictly greater, even if both calls fall on the same clock reading; two writers in one
  // process would otherwise share a temporary file.
  EXPECT_LT(std::stoull(first_ns), std::stoull(second_ns));
  auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // The number is a time in nanoseconds, and 60e9 allows a minute of difference. Rounding to
  // double costs far less than a microsecond at this size.
  EXPECT_NEAR(static_cast<double>(std::stoull(first_ns)), static_cast<double>(now_ns), 60e9);
}

TEST(StoredFiles, RenameReplacesAFileOrCreatesTheTarget) {
  ScratchDir dir;
  write_text(dir / "a", "A");
  ASSERT_TRUE(rename_async(dir / "a", dir / "b"));
  EXPECT_EQ(read_text(dir / "b"), "A");
  write_text(dir / "c", "C");
  ASSERT_TRUE(rename_async(dir / "c", dir / "b"));
  EXPECT_EQ(read_text(dir / "b"), "C");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"b"});
  // A missing source is an error, and it is reported as such although the target exists.
  auto missing = rename_async(dir / "nothing", dir / "b");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IoError::Kind::NotFound);
}

TEST(StoredFiles, CorruptFileIsSetAsideWithTheSeconds) {
  ScratchDir dir;
  fs::path target = dir / "settings.json";
  // There are two layers: the outer result says whether the operation worked, the inner optional
  // whether there was a file to move. A missing file is a success without a backup.
  auto nothing = backup_corrupt_file(target);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->has_value());
  EXPECT_TRUE(names_in(dir.path()).empty());

  write_text(target, "{not json");
  // The backup name holds the second in which the call read the clock. That second may change
  // during the call, so the times before and after it give the two names that are accepted.
  auto before = std::chrono::system_clock::now();
  auto backup = backup_corrupt_file(target);
  auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(backup);
  ASSERT_TRUE(backup->has_value());
  EXPECT_TRUE(**backup == corrupt_backup_path_for(target, before) ||
              **backup == corrupt_backup_path_for(target, after));
  EXPECT_THAT(backup->value().filename().string(),
              ::testing::MatchesRegex("settings\\.json\\.corrupt-[0-9]+"));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(read_text(**backup), "{not json");
}

TEST(StoredFiles, BackupNamesAndReplacement) {
  using namespace std::chrono;
  // The 999 milliseconds show that the time is cut to whole seconds, not rounded up.
  system_clock::time_point at(seconds(1700000000) + milliseconds(999));
  EXPECT_EQ(corrupt_backup_path_for("/d/settings.json", at), "/d/settings.json.corrupt-1700000000");
  // A clock set before the epoch gives 0, so the name never holds a minus sign.
  EXPECT_EQ(corrupt_backup_path_for("x", system_clock::time_point(seconds(-5))), "x.corrupt-0");

  // A backup made in the same second as an earlier one replaces it.
  ScratchDir dir;
  fs::path target = dir / "auth_data.json";
  auto now = system_clock::now();
  // Backups are laid out for this second and the next two, so the call meets an existing name even
  // if the clock moves on in between.
  for (auto t : {now, now + seconds(1), now + seconds(2)}) {
    write_text(corrupt_backup_path_for(target, t), "older backup");
  }
  write_text(target, "broken");
  ::chmod(target.c_str(), 0644);
  auto backup = backup_corrupt_file(target, kOwnerOnlyFileMode);
  ASSERT_TRUE(backup && backup->has_value());
  EXPECT_EQ(read_text(**backup), "broken");
  // The file was readable by others before; its backup has to end up with the stricter mode that
  // was passed in.
  EXPECT_EQ(mode_of(**backup), 0600u);
  // Three older backups and the target make four files. Three remain only if the new backup
  // replaced one of the old ones.
  EXPECT_EQ(names_in(dir.path()).size(), 3u);
}

// ---- Directory operations ---------------------------------------------------------------------

// root/
//   a.txt, b.txt
//   link-to-file -> a.txt, link-to-dir -> d, dangling -> missing, loop -> loop
//   d/ c.txt, e/ f.txt, e/g/ h.txt
//   k/ l.txt, k/outside -> <outside dir>
ScratchDir& make_tree(ScratchDir& dir, const fs::path& outside) {
  fs::path root = dir / "root";
  fs::create_directories(root / "d/e/g");
  fs::create_directories(root / "k");
  for (const char* file : {"a.txt", "b.txt", "d/c.txt", "d/e/f.txt", "d/e/g/h.txt", "k/l.txt"}) {
    // Each file holds its own relative path as content.
    write_text(root / file, file);
  }
  // A relative link target is resolved from the folder of the link, so this one means root/a.txt.
  fs::create_symlink("a.txt", root / "link-to-file");
  fs::create_directory_symlink("d", root / "link-to-dir");
  fs::create_symlink("missing", root / "dangling");
  fs::create_symlink("loop", root / "loop");
  // The only link that leads out of the tree: code that followed it would list or delete files
  // that belong to someone else.
  fs::create_directory_symlink(outside, root / "k/outside");
  return dir;
}

TEST(DirectoryOperations, ListsEveryRegularFileBreadthFirst) {
  ScratchDir dir;
  ScratchDir outside;
  write_text(outside / "not-mine.txt", "x");
  make_tree(dir, outside.path());
  // A FIFO is neither a regular file nor a folder, so it must not show up in the listing.
  ASSERT_EQ(::mkfifo((dir / "root/d/pipe").c_str(), 0600), 0);
  fs::path root = dir / "root";

  auto files = list_files_recursive(root);
  ASSERT_TRUE(files) << files.error().message();
  std::vector<std::string> relative;
  // Works on the text alone and resolves no links, so the result shows the path exactly as it was
  // listed.
  for (const fs::path& file : *files) relative.push_back(file.lexically_relative(root).string());

  // The order of entries within one folder is unspecified, so the set of files is compared sorted
  // and the order by depth is checked separately.
  std::vector<std::string> sorted = relative;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"a.txt", "b.txt", "d/c.txt", "d/e/f.txt",
                                              "d/e/g/h.txt", "k/l.txt"}));
  // Breadth first: no file comes after a deeper one.
  auto depth = [](const std::string& p) { return std::count(p.begin(), p.end(), '/'); };
  EXPECT_TRUE(std::is_sorted(relative.begin(), relative.end(),
                             [&](const auto& a, const auto& b) { return depth(a) < depth(b); }))
      << fmt::format("{}", fmt::join(relative, ", "));
  for (const fs::path& file : *files) EXPECT_EQ(file.parent_path().string().find(root.string()), 0u);
}

TEST(DirectoryOperations, FilesOfAFolderComeBeforeThoseOfItsSubfolders) {
  ScratchDir dir;
  fs::create_directories(dir / "root/d");
  write_text(dir / "root/a.txt", "a");
  write_text(dir / "root/d/b.txt", "b");
  auto files = list_files_recursive(dir / "root");
  ASSERT_TRUE(files);
  // With one file on each level the order is fully determined, so here it can be compared
  // directly.
  EXPECT_EQ(*files, (std::vector<fs::path>{dir / "root/a.txt", dir / "root/d/b.txt"}));

  fs::create_directories(dir / "empty");
  auto none = list_files_recursive(dir / "empty");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(DirectoryOperations, ListingFailuresCarryTheSystemError) {
  ScratchDir dir;
  write_text(dir / "file", "x");
  fs::create_symlink("loop", dir / "loop");
  struct Case {
    fs::path path;
    int code;
  };
  // Covers a missing path, a file in place of the folder, a link to itself, and a path that runs
  // through a file.
  for (const Case& c : {Case{dir / "missing", ENOENT}, Case{dir / "file", ENOTDIR},
                        Case{dir / "loop", ELOOP}, Case{dir / "file/below", ENOTDIR}}) {
    SCOPED_TRACE(c.path.string());
    auto files = list_files_recursive(c.path);
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().message(),
              "failed to get files in dir: " + IoError::from_os(c.code).message());
  }
  // A missing directory is an empty listing; other failures stay failures.
  auto missing = list_dir_entries(dir / "missing");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  // Only a missing directory is turned into an empty listing; a file at that path must still be
  // reported.
  auto file = list_dir_entries(dir / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind(), IoError::Kind::NotADirectory);
  auto loop = list_dir_entries(dir / "loop");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().os_code(), ELOOP);
}

TEST(DirectoryOperations, EntriesCarryTheirOwnFlags) {
  ScratchDir dir;
  ScratchDir outside;
  make_tree(dir, outside.path());
  ASSERT_EQ(::mkfifo((dir / "root/pipe").c_str(), 0600), 0);
  // The vector starts with an entry of its own, because read_dir_entries has to append and leave
  // earlier entries alone.
  std::vector<DirEntryInfo> entries{DirEntryInfo{.path = "kept"}};
  ASSERT_TRUE(read_dir_entries(dir / "root", entries));
  ASSERT_EQ(entries.front().path, "kept");
  struct Flags {
    bool directory, symlink, file;
    bool operator==(const Flags&) const = default;
  };
  std::map<std::string, Flags> seen;
  // Skips the entry that was there before the call.
  for (auto it = entries.begin() + 1; it != entries.end(); ++it) {
    EXPECT_EQ(it->path.parent_path(), dir / "root");
    seen[it->path.filename()] = {it->is_directory, it->is_symlink, it->is_file};
  }
  // The flags describe the entry and not what a link points to: link-to-dir is a symlink and no
  // directory. A walk that goes by is_directory therefore stays inside the tree and cannot run
  // round a loop. The pipe has no flag set.
  std::map<std::string, Flags> expected = {
      {"a.txt", {false, false, true}},        {"b.txt", {false, false, true}},
      {"d", {true, false, false}},            {"k", {true, false, false}},
      {"link-to-file", {false, true, false}}, {"link-to-dir", {false, true, false}},
      {"dangling", {false, true, false}},     {"loop", {false, true, false}},
      {"pipe", {false, false, false}},
  };
  EXPECT_TRUE(seen == expected);
}

TEST(DirectoryOperations, RemoveDirAllRemovesTreesButNotWhatLinksPointAt) {
  ScratchDir dir;
  ScratchDir outside;
  write_text(outside / "not-mine.txt", "x");
  make_tree(dir, outside.path());
  // A path that does not exist counts as removed.
  ASSERT_TRUE(remove_dir_all_async(dir / "nothing-here"));

  // Despite its name the function also takes a single file.
  ASSERT_TRUE(remove_dir_all_async(dir / "root/b.txt"));
  EXPECT_FALSE(fs::exists(dir / "root/b.txt"));
  // A link to a file goes, the file stays; a link to a directory is left alone.
  ASSERT_TRUE(remove_dir_all_async(dir / "root/link-to-file"));
  EXPECT_FALSE(fs::is_symlink(dir / "root/link-to-file"));
  EXPECT_TRUE(fs::exists(dir / "root/a.txt"));
  ASSERT_TRUE(remove_dir_all_async(dir / "root/link-to-dir"));
  EXPECT_TRUE(fs::is_symlink(dir / "root/link-to-dir"));

  // Inside a tree the rule differs from a link passed directly: link-to-dir and k/outside are now
  // removed as links, without being followed.
  ASSERT_TRUE(remove_dir_all_async(dir / "root"));
  // Asks about the entry itself, so even a dangling link left at this path would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "root")));
  EXPECT_EQ(read_text(outside / "not-mine.txt"), "x");

  // The parent folder is missing too, and that is still a success.
  auto below_file = remove_dir_all_async(dir / "gone/x");
  EXPECT_TRUE(below_file);
}

}  // namespace
}  // namespace tarvin::utils
