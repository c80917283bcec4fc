/*
 * Checks that DownloadItem::from_check_task carries size, url and path over unchanged and turns an
 * empty digest into an absent one.
 */
#include "utils/files/file_tasks.hpp"

#include <gtest/gtest.h>

namespace tarvin::utils {
namespace {

// Dereferenced without a check, so text must be a valid URL.
Url url(std::string_view text) { return *Url::parse(text); }

TEST(FileTasks, DownloadItemKeepsOnlyAUsableDigest) {
  const std::string upper = "A94A8FE5CCB19BA61C4C0873D391E987982FBBD3";
  struct Case {
    // Absent and empty digests go in differently but must come out the same.
    std::optional<std::string> task_sha1;
    std::optional<std::string> item_sha1;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},  // fetched and placed without a digest comparison
      {upper, upper},      // letter case is left to the comparison
  };
  for (const Case& c : cases) {
    CheckTask task{.size = 42,
                   .url = url("https://libraries.example/a/b.jar"),
                   .path = "/data/libraries/a/b.jar",
                   .sha1 = c.task_sha1};
    DownloadItem item = DownloadItem::from_check_task(task);
    EXPECT_EQ(item.size, task.size);
    EXPECT_EQ(item.url, task.url);
    EXPECT_EQ(item.path, task.path);
    EXPECT_EQ(item.sha1, c.item_sha1);
  }
  // An unknown size has to stay unknown; it must not become zero.
  CheckTask unsized{
      .size = std::nullopt, .url = url("http://127.0.0.1:1/x"), .path = "x", .sha1 = std::nullopt};
  EXPECT_EQ(DownloadItem::from_check_task(unsized).size, std::nullopt);
}

}  // namespace
}  // namespace tarvin::utils
