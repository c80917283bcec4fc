/*
 * Pins the message, debug form and immediate cause of the file operation errors, first on values
 * built by hand around one shared IoError, then on a listing that really fails. Expected texts are
 * put together from the shared constants, so each row shows what its own layer adds. They hold on
 * a system where ENOTDIR is 20 and reads "Not a directory".
 */
#include "utils/file_errors.hpp"

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utils/files.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::utils {
namespace {

// This error and the two strings after it describe one failure and must change together: kIoText
// is its message() and kIoDebug its debug().
const IoError kIo = IoError::from_os(ENOTDIR);
const std::string kIoText = "Not a directory (os error 20)";
const std::string kIoDebug = R"(Os { code: 20, kind: NotADirectory, message: "Not a directory" })";

// Holding the error as AnyError lets unrelated error types share one table and be checked by one
// loop.
struct Row {
  AnyError error;
  std::string message;
  std::string debug;
  std::optional<std::string> cause;  // the immediate cause's message, when there is one
};

TEST(FileErrors, EveryVariantHasItsTextCauseAndDiagnosticForm) {
  // This value and the next are used twice, once on their own and once inside another error, to
  // show that the outer text ends with the inner one.
  HashFilesError hashing = HashFilesError::Io{kIo};
  CopyFileError not_file = CopyFileError::SourceNotFile{"/data/mods/some dir"};
  std::vector<Row> rows = {
      {ListFilesError{ListFilesError::Io{kIo}}, "failed to get files in dir: " + kIoText, "Io(" + kIoDebug + ")",
       kIoText},
      {hashing, "failed while hashing files: " + kIoText, "Io(" + kIoDebug + ")", kIoText},
      {DownloadCheckError{DownloadCheckError::Io{kIo}},
       "failed while reading local files for download checks: " + kIoText,
       "Io(" + kIoDebug + ")", kIoText},
      {DownloadCheckError{DownloadCheckError::HashFiles{hashing}},
       "failed while hashing local files for download checks: failed while hashing files: " +
           kIoText,
       "HashFiles(Io(" + kIoDebug + "))", "failed while hashing files: " + kIoText},
      {not_file, "Source path is not a file: /data/mods/some dir",
       R"(SourceNotFile("/data/mods/some dir"))", std::nullopt},
      {CopyFileError{CopyFileError::Io{kIo}}, "file I/O failed while copying file: " + kIoText,
       "Io(" + kIoDebug + ")", kIoText},
      {CopyFilesError{CopyFilesError::CopyFile{not_file}},
       "one or more file copy operations failed: Source path is not a file: /data/mods/some dir",
       R"(CopyFile(SourceNotFile("/data/mods/some dir")))",
       "Source path is not a file: /data/mods/some dir"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    EXPECT_EQ(row.error.message(), row.message);
    EXPECT_EQ(row.error.debug(), row.debug);
    // source() goes down one level only: for the HashFiles row it is the HashFilesError, not the
    // IoError beneath it.
    const Error* cause = row.error.source();
    // The pointer and the optional must agree, which makes it valid to read row.cause whenever
    // cause is not null.
    ASSERT_EQ(cause != nullptr, row.cause.has_value());
    if (cause != nullptr) {
      EXPECT_EQ(cause->message(), *row.cause);
    }
  }
}

TEST(FileErrors, CausesChainDownToTheSystemError) {
  DownloadCheckError error = DownloadCheckError::HashFiles{HashFilesError::Io{kIo}};
  ASSERT_NE(find_cause<HashFilesError>(error), nullptr);
  ASSERT_NE(find_cause<IoError>(error), nullptr);
  EXPECT_EQ(find_cause<IoError>(error)->kind(), IoError::Kind::NotADirectory);
  // Every message includes the one below it, so the system text appears three times: in the
  // headline and in both numbered causes.
  EXPECT_EQ(error_report(error),
            "failed while hashing local files for download checks: failed while hashing files: " +
                kIoText +
                "\n\nCaused by:\n"
                "    0: failed while hashing files: " + kIoText + "\n"
                "    1: " + kIoText);
}

TEST(FileErrors, ChainFromARealFailure) {
  // A file where a directory must be: the listing fails with ENOTDIR, whoever runs the test.
  test::TempDir dir;
  // The file has to exist first, or the listing would meet a missing path instead of a file in a
  // directory's place.
  ASSERT_TRUE(write_file_atomic(dir.path() / "plain", std::string_view("x")));
  auto listed = list_files_recursive(dir.path() / "plain");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "failed to get files in dir: " + kIoText);
  // There is a single cause here, so it is indented but not numbered.
  EXPECT_EQ(error_report(listed.error()),
            "failed to get files in dir: " + kIoText + "\n\nCaused by:\n    " + kIoText);
  ASSERT_NE(find_cause<IoError>(listed.error()), nullptr);
  EXPECT_EQ(find_cause<IoError>(listed.error())->os_code(), ENOTDIR);
}

}  // namespace
}  // namespace tarvin::utils
