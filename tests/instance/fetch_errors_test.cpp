/*
 * Checks the text, debug form and cause of the JSON fetch, JSON download and value hashing errors.
 * Each row wraps a known cause in one error variant and derives the expected strings from that
 * cause, and one loop then compares them all through the common AnyError interface.
 */
#include "instance/fetch_errors.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarvin::instance {
namespace {

using utils::AnyError;
using utils::Error;
using utils::IoError;

struct Row {
  AnyError error;
  std::string message;
  std::string debug;
  // Not owned: it points at a cause that is local to the test, which must outlive the rows.
  const Error* payload;
};

TEST(FetchErrors, EveryVariantWrapsItsCauseUnderItsText) {
  const IoError io = IoError::from_os(ENOTDIR);
  const utils::json::Error syntax =
      utils::json::Error::at(utils::json::Error::Category::Syntax, "expected value", 1, 1);
  const utils::http::HttpError status =
      utils::http::HttpError::status_error("http://127.0.0.1:9/x.json", 404);
  // Keeps the address of the payload, so callers must pass a named object and not a temporary. For
  // example, name "Io" gives the debug text "Io(" + the cause's own debug text + ")".
  auto wrapping = [](AnyError error, std::string_view text, std::string_view name,
                     const Error& payload) {
    return Row{std::move(error), std::string(text) + payload.message(),
               fmt::format("{}({})", name, payload.debug()), &payload};
  };
  const std::vector<Row> rows = {
      wrapping(FetchJsonError{FetchJsonError::Http{status}},
               "network request failed while fetching JSON file: ", "Http", status),
      wrapping(FetchJsonError{FetchJsonError::Json{syntax}},
               "failed to parse downloaded JSON: ", "Json", syntax),
      wrapping(DownloadJsonError{DownloadJsonError::Http{status}},
               "network request failed while fetching JSON file: ", "Http", status),
      wrapping(DownloadJsonError{DownloadJsonError::Json{syntax}},
               "failed to parse downloaded JSON: ", "Json", syntax),
      wrapping(DownloadJsonError{DownloadJsonError::Io{io}},
               "file I/O failed while saving downloaded JSON file: ", "Io", io),
      wrapping(HashValueError{HashValueError::Serialize{syntax}},
               "failed to serialize value for hashing: ", "Serialize", syntax),
  };
  // The system's own text of the code comes before it.
  EXPECT_THAT(rows[4].message,
              testing::StartsWith("file I/O failed while saving downloaded JSON file: "));
  // ENOTDIR is 20 on the common systems; only the ends are checked because the wording between
  // them comes from the system.
  EXPECT_THAT(rows[4].message, testing::EndsWith(" (os error 20)"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    EXPECT_EQ(row.error.message(), row.message);
    EXPECT_EQ(row.error.debug(), row.debug);
    const Error* cause = row.error.source();
    // Stops the test here, since the next line dereferences the cause.
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->message(), row.payload->message());
  }
}

}  // namespace
}  // namespace tarvin::instance
