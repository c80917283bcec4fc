#include "utils/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace tarvin::utils {
namespace {

using Io = ErrorCase<"Io", "failed to read thing: {}", IoError>;
using Missing = ErrorText<"Missing", "thing is missing">;
struct ThingError : VariantError<Io, Missing> {
  using VariantError::VariantError;
};
using Outer = ErrorCase<"Thing", "could not load: {}", ThingError>;
struct OuterError : VariantError<Outer> {
  using VariantError::VariantError;
};

TEST(ErrorModel, OsErrorTextEndsWithCode) {
  IoError e = IoError::from_os(ENOENT);
  EXPECT_EQ(e.message(), "No such file or directory (os error 2)");
  EXPECT_EQ(e.kind(), IoError::Kind::NotFound);
  EXPECT_EQ(e.debug(), R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
}

TEST(ErrorModel, VariantChainsTextsAndCauses) {
  OuterError e = Outer{ThingError{Io{IoError::from_os(ENOTDIR)}}};
  EXPECT_EQ(e.message(), "could not load: failed to read thing: Not a directory (os error 20)");
  EXPECT_EQ(e.debug(), R"(Thing(Io(Os { code: 20, kind: NotADirectory, message: "Not a directory" })))");
  ASSERT_NE(find_cause<IoError>(e), nullptr);
  EXPECT_EQ(find_cause<IoError>(e)->os_code(), ENOTDIR);
  EXPECT_EQ(error_report(e),
            "could not load: failed to read thing: Not a directory (os error 20)\n\nCaused by:\n"
            "    0: failed to read thing: Not a directory (os error 20)\n"
            "    1: Not a directory (os error 20)");
}

TEST(ErrorModel, ReportWithOneCauseAndMultilineMessages) {
  ThingError single = Io{IoError::custom(IoError::Kind::Other, "line one\nline two")};
  EXPECT_EQ(error_report(single),
            "failed to read thing: line one\nline two\n\nCaused by:\n    line one\n    line two");
  ThingError none = Missing{};
  EXPECT_EQ(error_report(none), "thing is missing");
  EXPECT_EQ(none.source(), nullptr);
  AnyError boxed = none;
  EXPECT_EQ(boxed.message(), "thing is missing");
  EXPECT_NE(find_cause<ThingError>(boxed.inner()), nullptr);
}

}  // namespace
}  // namespace tarvin::utils
