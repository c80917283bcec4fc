/*
 * Runs copy_file_in_place on real files in temporary folders and checks what it leaves on disk as
 * well as what it returns. A table of rows covers success and failure: each row arranges source
 * and destination, the state of an existing destination is taken before the call, and inode, time
 * and folder listings are compared after it. A separate test covers a copy whose stop token has
 * fired before it starts.
 */
#include "utils/files/file_copy.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace tarvin::utils {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Both fields are needed to show that a file was left alone: a replacement by rename shows as a
// new inode, a rewrite in place as a new mtime on the old inode.
struct Identity {
  ino_t inode;
  timespec mtime;
};

// Uses EXPECT because a function that returns a value cannot use ASSERT; after a failed stat the
// result is the zeroed st.
Identity identity_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_ino, st.st_mtim};
}

// Sorted because directory iteration has no fixed order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CopyFileInPlace, CopiesComparesAndFails) {
  // Two chunks and a bit, so the comparison crosses chunk boundaries.
  std::string content(2 * kCopyChunkSize + 17, 'x');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  std::string last_byte_changed = content;
  // '#' lies outside 'a' to 'z', so this byte surely differs, and only a comparison that runs to
  // the end finds it.
  last_byte_changed.back() = '#';

  struct Row {
    std::string_view name;
    std::function<void(const fs::path& src, const fs::path& dst)> arrange;
    std::optional<std::string_view> error_case;  // absent: success
    bool untouched = false;                      // the destination keeps inode and time
  };
  const Row rows[] = {
      {"identical destination",
       [&](const fs::path& src, const fs::path& dst) {
         write_file(src, content);
         write_file(dst, content);
       },
       std::nullopt, true},
      {"same length, last byte differs",
       [&](const fs::path& src, const fs::path& dst) {
         write_file(src, content);
         write_file(dst, last_byte_changed);
       },
       std::nullopt},
      {"different length",
       [&](const fs::path& src, const fs::path& dst) {
         write_file(src, content);
         write_file(dst, "short");
       },
       std::nullopt},
      {"empty source over a file",
       [&](const fs::path& src, const fs::path& dst) {
         write_file(src, "");
         write_file(dst, "old");
       },
       std::nullopt},
      {"missing parent folders",
       [&](const fs::path& src, const fs::path& dst) {
         write_file(src, content);
         // ASSERT returns from this lambda alone; the row would still go on to the copy.
         ASSERT_FALSE(fs::exists(dst.parent_path()));
       },
       std::nullopt},
      {"folder at the destination",
       [&](const fs::path& src, const fs::path& dst) {
         write_file(src, content);
         fs::create_directories(dst / "inner");
       },
       "Io"},
      {"folder as the source",
       [&](const fs::path& src, const fs::path&) { fs::create_directories(src); }, "SourceNotFile"},
      {"missing source", [&](const fs::path&, const fs::path&) {}, "Io"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir dir;
    const fs::path src = dir.path() / "src" / "lib.jar";
    const fs::path dst = dir.path() / "out" / std::string(row.name) / "lib.jar";
    row.arrange(src, dst);
    // Taken before the copy, since a successful copy leaves a file at dst either way. A missing
    // path or a folder gives false, and before stays empty.
    const bool dst_was_file = fs::is_regular_file(dst);
    const std::optional<Identity> before =
        dst_was_file ? std::optional(identity_of(dst)) : std::nullopt;

    auto result = copy_file_in_place({src, dst});

    if (!row.error_case) {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_EQ(read_file(dst), read_file(src));
      // No temporary file is left beside the destination.
      EXPECT_EQ(names_in(dst.parent_path()), std::vector<std::string>{"lib.jar"});
      if (row.untouched) {
        const Identity after = identity_of(dst);
        // before has a value here: the one untouched row writes a file at dst first.
        EXPECT_EQ(after.inode, before->inode);
        EXPECT_EQ(after.mtime.tv_sec, before->mtime.tv_sec);
        EXPECT_EQ(after.mtime.tv_nsec, before->mtime.tv_nsec);
      } else if (before) {
        // Replaced by a rename: a new file, not rewritten in place.
        EXPECT_NE(identity_of(dst).inode, before->inode);
      }
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().variant_name(), *row.error_case);
    if (*row.error_case == "SourceNotFile") {
      EXPECT_EQ(result.error().message(), "Source path is not a file: " + src.string());
    } else {
      EXPECT_TRUE(result.error().message().starts_with("file I/O failed while copying file: "))
          << result.error().message();
    }
    // Only the folder row gets here with a directory at dst. Its content must be intact, and its
    // parent must hold no temporary file.
    if (fs::is_directory(dst)) {
      EXPECT_EQ(names_in(dst), std::vector<std::string>{"inner"});
      EXPECT_EQ(names_in(dst.parent_path()), std::vector<std::string>{"lib.jar"});
    }
  }
}

TEST(CopyFileInPlace, AStopRequestLeavesTheDestinationAlone) {
  test::TempDir dir;
  const fs::path src = dir.path() / "src.bin";
  const fs::path dst = dir.path() / "dst.bin";
  write_file(src, std::string(3 * kCopyChunkSize, 'n'));
  write_file(dst, "old");
  std::stop_source stop;
  // Stopped before the call, so the outcome does not depend on timing.
  stop.request_stop();

  auto result = copy_file_in_place({src, dst}, stop.get_token());

  ASSERT_FALSE(result.has_value());
  // A stop comes back as the Io variant, not as success with a partial file.
  EXPECT_TRUE(result.error().is<CopyFileError::Io>());
  EXPECT_EQ(read_file(dst), "old");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dst.bin", "src.bin"}));
}

}  // namespace
}  // namespace tarvin::utils
