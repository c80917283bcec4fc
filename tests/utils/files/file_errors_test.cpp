/*
 * Pins the texts of the file error types: the message, the diagnostic form and the cause that a
 * wrapper exposes. One not-a-directory error built at the top supplies the expected system text,
 * so the strings follow the platform. A table checks the variants one by one, a second test
 * follows a chain of two causes, and a third makes a listing fail for real and expects the same
 * text.
 */
#include "utils/files/file_errors.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "utils/download/download_errors.hpp"
#include "utils/files/files.hpp"
#include "utils/platform/os_error.hpp"

namespace tarvin::utils {
namespace {

// A file where a folder must be, as this system reports it (ENOTDIR here, ERROR_DIRECTORY on
// Windows), with the system's text of it.
const IoError kIo = IoError::from_error_code(std::make_error_code(std::errc::not_a_directory));
// These constants build on each other: within one file they are initialised in order of
// definition, so kIo has to stay above them.
const std::string kSystemText = platform::os_error_message(kIo.os_code());
// On Linux, where ENOTDIR is 20, this ends in "(os error 20)".
const std::string kIoText = fmt::format("{} (os error {})", kSystemText, kIo.os_code());
// Doubled braces are fmt's escape for single ones, so on Linux this starts with "Os { code: 20,
// kind: NotADirectory".
const std::string kIoDebug = fmt::format("Os {{ code: {}, kind: NotADirectory, message: {} }}",
                                         kIo.os_code(), debug_quote(kSystemText));

struct Row {
  AnyError error;
  std::string message;
  std::string debug;
  std::optional<std::string> cause;  // the immediate cause's message, when there is one
};

// A variant that wraps `payload` under `text`: the text is followed by the payload's text, the
// diagnostic form is the variant name around the payload's, and the payload is the cause.
Row wrapping(AnyError error, std::string_view text, std::string_view name, const Error& payload) {
  // Only error is moved from; payload has to be a separate object, as its texts are read after the
  // move. With the name "Zip" and a payload whose debug text is NoEndOfCentralDirectory, debug
  // becomes "Zip(NoEndOfCentralDirectory)".
  return Row{std::move(error), std::string(text) + payload.message(),
             fmt::format("{}({})", name, payload.debug()), payload.message()};
}

TEST(FileErrors, EveryVariantHasItsTextCauseAndDiagnosticForm) {
  const IoError& io = kIo;
  const json::Error syntax = json::Error::at(json::Error::Category::Syntax, "expected value", 1, 1);
  const http::HttpError status = http::HttpError::status_error("http://127.0.0.1:9/x.json", 404);
  // Serves twice: as an error with its own row, and as the payload inside check, which gives a
  // chain of two causes.
  const HashFilesError hashing = HashFilesError::Io{io};
  const CopyFileError not_file = CopyFileError::SourceNotFile{"/data/mods/some dir"};
  const DownloadCheckError check = DownloadCheckError::HashFiles{hashing};
  const ReadJsonFileError reading = ReadJsonFileError::Json{syntax};
  const WriteJsonFileError writing = WriteJsonFileError::Io{io};
  const ZipError no_eocd = ZipError::no_end_of_central_directory();

  // The spot checks below address rows by index, so a row added in the middle shifts them; new
  // ones belong at the end.
  std::vector<Row> rows = {
      wrapping(ReadJsonFileError{ReadJsonFileError::Io{io}},
               "failed to read JSON file from disk: ", "Io", io),
      wrapping(reading, "failed to parse JSON file from disk: ", "Json", syntax),
      wrapping(writing, "failed to write JSON file to disk: ", "Io", io),
      wrapping(WriteJsonFileError{WriteJsonFileError::Json{syntax}},
               "failed to serialize JSON payload: ", "Json", syntax),
      wrapping(DownloadFileError{DownloadFileError::Http{status}},
               "network request failed while downloading file: ", "Http", status),
      wrapping(DownloadFileError{DownloadFileError::Io{io}},
               "file I/O failed while downloading file: ", "Io", io),
      wrapping(ListFilesError{ListFilesError::Io{io}}, "failed to get files in dir: ", "Io", io),
      wrapping(hashing, "failed while hashing files: ", "Io", io),
      wrapping(DownloadCheckError{DownloadCheckError::Io{io}},
               "failed while reading local files for download checks: ", "Io", io),
      wrapping(check, "failed while hashing local files for download checks: ", "HashFiles",
               hashing),
      {not_file, "Source path is not a file: /data/mods/some dir",
       R"(SourceNotFile("/data/mods/some dir"))", std::nullopt},
      wrapping(ExtractZipError{ExtractZipError::Io{io}},
               "file I/O failed while extracting zip archive: ", "Io", io),
      wrapping(ExtractZipError{ExtractZipError::Zip{no_eocd}},
               "failed to read zip archive: ", "Zip", no_eocd),
      wrapping(CopyFileError{CopyFileError::Io{io}}, "file I/O failed while copying file: ", "Io",
               io),
      wrapping(CopyFilesError{CopyFilesError::CopyFile{not_file}},
               "one or more file copy operations failed: ", "CopyFile", not_file),
  };
  // Spot checks of whole texts, so the table does not only restate itself.
  EXPECT_EQ(rows[6].message, "failed to get files in dir: " + kIoText);
  EXPECT_EQ(rows[6].debug, "Io(" + kIoDebug + ")");
  // Two wrappers deep: each adds its own prefix in front of the next one's whole message.
  EXPECT_EQ(rows[9].message,
            "failed while hashing local files for download checks: failed while hashing files: " +
                kIoText);
  EXPECT_EQ(rows[12].message,
            "failed to read zip archive: unable to locate the end of central directory record.");
  EXPECT_EQ(rows[12].debug, "Zip(NoEndOfCentralDirectory)");
  EXPECT_EQ(rows[14].debug, R"(CopyFile(SourceNotFile("/data/mods/some dir")))");

  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    EXPECT_EQ(row.error.message(), row.message);
    EXPECT_EQ(row.error.debug(), row.debug);
    const Error* cause = row.error.source();
    // Presence has to agree first; after this, a cause that is not null means row.cause holds a
    // value, so the dereference below is valid.
    ASSERT_EQ(cause != nullptr, row.cause.has_value());
    if (cause != nullptr) {
      EXPECT_EQ(cause->message(), *row.cause);
    }
  }
}

TEST(FileErrors, CausesChainDownToTheSystemError) {
  DownloadCheckError error = DownloadCheckError::HashFiles{HashFilesError::Io{kIo}};
  // find_cause goes past the immediate cause: the hash error is one step down the chain, the
  // IoError two.
  ASSERT_NE(find_cause<HashFilesError>(error), nullptr);
  ASSERT_NE(find_cause<IoError>(error), nullptr);
  EXPECT_EQ(find_cause<IoError>(error)->kind(), IoError::Kind::NotADirectory);
  // The first line is the full message, which already includes both causes; the list then repeats
  // them from the nearest down, numbered from 0 because there is more than one.
  EXPECT_EQ(error_report(error),
            "failed while hashing local files for download checks: failed while hashing files: " +
                kIoText +
                "\n\nCaused by:\n"
                "    0: failed while hashing files: " +
                kIoText +
                "\n"
                "    1: " +
                kIoText);
}

TEST(FileErrors, ChainFromARealFailure) {
  // A file where a directory must be: the listing fails as not a directory, whoever runs the test.
  test::TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir.path() / "plain", std::string_view("x")));
  auto listed = list_files_recursive(dir.path() / "plain");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "failed to get files in dir: " + kIoText);
  // A single cause is listed without a number, unlike the chain of two above.
  EXPECT_EQ(error_report(listed.error()),
            "failed to get files in dir: " + kIoText + "\n\nCaused by:\n    " + kIoText);
  ASSERT_NE(find_cause<IoError>(listed.error()), nullptr);
  // The raw code from a real system call has to equal the one made from std::errc, which ties the
  // constants above to actual behaviour.
  EXPECT_EQ(find_cause<IoError>(listed.error())->os_code(), kIo.os_code());
}

}  // namespace
}  // namespace tarvin::utils
