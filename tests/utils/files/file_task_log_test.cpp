/*
 * Checks the log records that the three task loggers write under the target utils::files. Each
 * test calls one logger while a LogCapture is alive, reduces the captured records to level and
 * message, and compares the whole list, so the order and number of records count as well as the
 * text.
 */
#include "utils/files/file_task_log.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "utils/platform/path_text.hpp"

namespace tarvin::utils {
namespace {

using log::Level;

// The defaulted comparison lets whole vectors of lines be compared in one EXPECT_EQ.
struct Line {
  Level level;
  std::string message;
  bool operator==(const Line&) const = default;
};

std::vector<Line> lines(const test::LogCapture& capture) {
  std::vector<Line> out;
  for (const auto& record : capture.with_target("utils::files")) {
    out.push_back({record.level, record.message});
  }
  return out;
}

// size and sha1 are fillers that do not appear in the expected lines. The URL is dereferenced
// unchecked, so it must parse.
CheckTask check_task(std::string_view url, std::string_view path) {
  return CheckTask{
      .size = 1, .url = *Url::parse(url), .path = platform::path_from_utf8(path), .sha1 = "ab"};
}

TEST(FileTaskLog, CheckTasksGetOneDebugRecordEach) {
  test::LogCapture capture;
  std::vector<CheckTask> tasks = {
      check_task("https://libraries.example/a%20b.jar", "/data/libraries/a b.jar"),
      check_task("http://127.0.0.1:8080/x?y", "/data/мои/x"),
  };
  // The index starts at 0. The URL keeps its %20 while the path is shown with a plain space, and
  // the Cyrillic path comes out unescaped.
  log_check_tasks("sync", "pack", tasks);
  EXPECT_EQ(lines(capture),
            (std::vector<Line>{
                {Level::Debug,
                 "sync for instance 'pack' check[0]: https://libraries.example/a%20b.jar -> "
                 "/data/libraries/a b.jar"},
                {Level::Debug,
                 "sync for instance 'pack' check[1]: http://127.0.0.1:8080/x?y -> /data/мои/x"},
            }));
  // Without this the records of the first call would still be in the next comparison.
  capture.clear();
  log_check_tasks("sync", "pack", {});
  EXPECT_TRUE(lines(capture).empty());
}

TEST(FileTaskLog, DownloadPlanSummarisesThenListsItems) {
  test::LogCapture capture;
  std::vector<DownloadItem> items = {
      DownloadItem::from_check_task(check_task("https://h.example/1", "/d/1")),
      DownloadItem::from_check_task(check_task("https://h.example/2", "/d/2")),
  };
  // 7 is the number of checked files passed in by the caller; the 2 in the summary comes from the
  // item list.
  log_download_plan("force sync", "unknown", 7, items);
  EXPECT_EQ(
      lines(capture),
      (std::vector<Line>{
          {Level::Info, "force sync for instance 'unknown': checked 7 file(s), 2 need download"},
          {Level::Debug,
           "force sync for instance 'unknown' download[0]: https://h.example/1 -> /d/1"},
          {Level::Debug,
           "force sync for instance 'unknown' download[1]: https://h.example/2 -> /d/2"},
      }));
  capture.clear();
  // An empty plan still gets its summary, whereas empty check tasks log nothing.
  log_download_plan("launch", "pack", 0, {});
  EXPECT_EQ(lines(capture),
            (std::vector<Line>{
                {Level::Info, "launch for instance 'pack': checked 0 file(s), 0 need download"}}));
}

TEST(FileTaskLog, CopyTasksSummariseThenListCopies) {
  test::LogCapture capture;
  std::vector<CopyTask> copies = {{"/src/a.jar", "/dst/mods/a.jar"}, {"/src/b", "/dst/b"}};
  // The count of 2 comes first at Info level; the copies follow at Debug, source before
  // destination.
  log_copy_tasks("local create", "My Pack", copies);
  EXPECT_EQ(lines(capture),
            (std::vector<Line>{
                {Level::Info, "local create for instance 'My Pack': 2 copy task(s)"},
                {Level::Debug,
                 "local create for instance 'My Pack' copy[0]: /src/a.jar -> /dst/mods/a.jar"},
                {Level::Debug, "local create for instance 'My Pack' copy[1]: /src/b -> /dst/b"},
            }));
}

}  // namespace
}  // namespace tarvin::utils
