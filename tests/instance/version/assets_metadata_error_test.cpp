/*
 * Checks each variant of the assets metadata error for its name, message, cause and debug text.
 * Sample causes are built first, then wrapped in a table with one row per variant in the variant's
 * own order. A single loop compares every row, so a new variant needs a new row at its matching
 * position. Two debug forms that the loop leaves out are checked at the end.
 */
#include "instance/version/assets_metadata_error.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvin::instance {
namespace {

TEST(AssetsMetadataError, EveryVariantHasItsTextCauseAndDiagnosticForm) {
  using E = AssetsMetadataError;
  // One system error feeds several wrapped causes, and its text is taken from the object itself
  // because the wording belongs to the platform.
  const utils::IoError io = utils::IoError::from_os(ENOTDIR);
  const std::string io_text = io.message();
  const utils::http::HttpError status =
      utils::http::HttpError::status_error("http://127.0.0.1:9/5.json", 404);
  const utils::UrlParseError url = utils::UrlParseError::Kind::RelativeUrlWithoutBase;
  const utils::json::Error syntax =
      utils::json::Error::at(utils::json::Error::Category::Syntax, "expected value", 1, 1);
  const utils::UnsafePathError unsafe(utils::UnsafePathError::Kind::ParentDirectory, "..");
  struct Case {
    E error;
    std::string name;
    std::string message;
    // Points at a local of this test that outlives the table; null marks a variant that has no
    // underlying cause.
    const utils::Error* cause;
  };
  // Two levels of wrapping, so the full message must carry the prefix of each level followed by
  // the system text.
  const utils::DownloadCheckError check =
      utils::DownloadCheckError::HashFiles{utils::HashFilesError::Io{io}};
  const DownloadJsonError saving = DownloadJsonError::Io{io};
  const utils::ReadJsonFileError reading = utils::ReadJsonFileError::Json{syntax};
  const utils::WriteJsonFileError writing = utils::WriteJsonFileError::Io{io};
  // Row order matters: the loop compares each row number with the index of the alternative held in
  // the error.
  const std::vector<Case> cases = {
      {E::Http{status}, "Http",
       "network request failed while fetching assets metadata: " + status.message(), &status},
      {E::DownloadCheckIo{check}, "DownloadCheckIo",
       "failed to determine whether asset index needs download: failed while hashing local files "
       "for download checks: failed while hashing files: " +
           io_text,
       &check},
      {E::DownloadFileParsed{saving}, "DownloadFileParsed",
       "failed to parse downloaded assets metadata JSON: file I/O failed while saving downloaded "
       "JSON file: " +
           io_text,
       &saving},
      {E::ReadFileParsed{reading}, "ReadFileParsed",
       "failed to read local assets metadata JSON: failed to parse JSON file from disk: " +
           syntax.message(),
       &reading},
      {E::ParseUrl{url}, "ParseUrl",
       "failed to build asset object URL: relative URL without a base", &url},
      {E::WriteFileJson{writing}, "WriteFileJson",
       "failed to write assets metadata JSON file: failed to write JSON file to disk: " + io_text,
       &writing},
      {E::InvalidObjectHash{"../x"}, "InvalidObjectHash",
       R"(invalid asset object hash "../x" (expected 40 hexadecimal digits))", nullptr},
      {E::InvalidIndexId{unsafe}, "InvalidIndexId", "invalid asset index id: " + unsafe.message(),
       &unsafe},
      {E::DigestMismatch{"http://h/5.json", "aa", "bb"}, "DigestMismatch",
       "downloaded asset index http://h/5.json has SHA-1 bb, expected aa", nullptr},
  };
  // Fails when an alternative is added without a row, and stops here because the rows could then
  // no longer be matched by index.
  ASSERT_EQ(cases.size(), std::variant_size_v<E::Value>);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Together with the size check this shows that each alternative appears exactly once.
    EXPECT_EQ(c.error.value().index(), i);
    EXPECT_EQ(c.error.variant_name(), c.name);
    EXPECT_EQ(c.error.message(), c.message);
    if (c.cause == nullptr) {
      EXPECT_EQ(c.error.source(), nullptr);
    } else {
      ASSERT_NE(c.error.source(), nullptr);
      // Compares texts rather than addresses, since the error holds its own copy of the cause and
      // not the local the row points to.
      EXPECT_EQ(c.error.source()->message(), c.cause->message());
      // A wrapped cause is shown in parentheses after the variant name, for example `Http(` then
      // the cause's debug text and `)`.
      EXPECT_EQ(c.error.debug(), c.name + "(" + c.cause->debug() + ")");
    }
  }
  // Variants without a cause skip the debug check in the loop. Named fields are shown in braces, a
  // single value in parentheses.
  EXPECT_EQ(E(E::DigestMismatch{"u", "a", "b"}).debug(),
            R"(DigestMismatch { url: "u", expected: "a", actual: "b" })");
  EXPECT_EQ(E(E::InvalidObjectHash{"x"}).debug(), R"(InvalidObjectHash("x"))");
}

}  // namespace
}  // namespace tarvin::instance
