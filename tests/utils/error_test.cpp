/*
 * Checks how error values turn into text and how the errors behind them are found. Small variant
 * errors are declared here on top of IoError, nested into chains, and read back through message(),
 * debug(), error_report() and error_with_causes(). find_cause is tried on the same chains,
 * including ones that pass through an AnyError. Where a system text or code differs between
 * platforms, the expected value is built at run time and not written out.
 */
#include "utils/error.hpp"

#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "utils/error_chain.hpp"
#include "utils/platform/os_error.hpp"

namespace tarvin::utils {
namespace {

using Io = ErrorCase<"Io", "failed to read thing: {}", IoError>;
using Missing = ErrorText<"Missing", "thing is missing">;
// The base and the macro list the two cases in opposite order, so the assertions below would not
// compile if cases were matched by position.
struct ThingError : VariantError<Io, Missing> {
  TARVIN_ERROR_CASES(Missing, Io);
};
// Cases are found by name, wherever they stand.
static_assert(std::is_same_v<ThingError::Io, Io>);
static_assert(std::is_same_v<ThingError::Missing, Missing>);
using Outer = ErrorCase<"Thing", "could not load: {}", ThingError>;
// The macro is given the case's string name, "Thing", and not the alias Outer. The same name opens
// the debug text, as in Thing(Io(...)).
struct OuterError : VariantError<Outer> {
  TARVIN_ERROR_CASES(Thing);
};

// The system's own code for a failure (errno here, GetLastError()'s on Windows) and its text for
// it, which differ between systems.
struct SystemFailure {
  int code;
  std::string text;
};
SystemFailure system_failure(std::errc condition) {
  // Going through from_error_code turns the portable condition into the system's own number, which
  // from_os can then take.
  const int code = IoError::from_error_code(std::make_error_code(condition)).os_code();
  return {code, platform::os_error_message(code)};
}

TEST(ErrorModel, OsErrorTextEndsWithCode) {
  // ENOENT and ERROR_FILE_NOT_FOUND are both 2.
  IoError e = IoError::from_os(2);
  const std::string text = platform::os_error_message(2);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(e.message(), text + " (os error 2)");
  EXPECT_EQ(e.kind(), IoError::Kind::NotFound);
  // Doubled braces are fmt's way to write literal ones, so the last pair alone is filled in.
  EXPECT_EQ(e.debug(),
            fmt::format(R"(Os {{ code: 2, kind: NotFound, message: {} }})", debug_quote(text)));
}

TEST(ErrorModel, VariantChainsTextsAndCauses) {
  const SystemFailure not_a_folder = system_failure(std::errc::not_a_directory);
  // A custom error has os_code() 0, so a zero here would mean that the condition had no system
  // code and the texts below would be pointless.
  ASSERT_NE(not_a_folder.code, 0);
  const std::string os_text = fmt::format("{} (os error {})", not_a_folder.text, not_a_folder.code);
  // Each layer wraps the next: IoError in Io, ThingError in Outer, then OuterError around all of
  // it. The debug text below shows the same nesting from the outside in.
  OuterError e = Outer{ThingError{Io{IoError::from_os(not_a_folder.code)}}};
  EXPECT_EQ(e.message(), "could not load: failed to read thing: " + os_text);
  EXPECT_EQ(e.debug(),
            fmt::format(R"(Thing(Io(Os {{ code: {}, kind: NotADirectory, message: {} }})))",
                        not_a_folder.code, debug_quote(not_a_folder.text)));
  ASSERT_NE(find_cause<IoError>(e), nullptr);
  EXPECT_EQ(find_cause<IoError>(e)->os_code(), not_a_folder.code);
  // The headline is the outermost message. Two causes follow, numbered from 0 with the nearest
  // first; a lone cause gets no number, as the next test shows.
  EXPECT_EQ(error_report(e), fmt::format("could not load: failed to read thing: {0}\n\nCaused by:\n"
                                         "    0: failed to read thing: {0}\n"
                                         "    1: {0}",
                                         os_text));
  // Each cause's text already ends the line: nothing is repeated.
  EXPECT_EQ(error_with_causes(e), "could not load: failed to read thing: " + os_text);
  EXPECT_EQ(error_with_causes(ThingError{Missing{}}), "thing is missing");
  // A message that does not hold its cause gets it after ": ".
  using Bare = ErrorCase<"Bare", "could not save", IoError>;
  // The text has no {} placeholder, so message() alone would not mention the cause.
  struct BareError : VariantError<Bare> {
    TARVIN_ERROR_CASES(Bare);
  };
  const SystemFailure full = system_failure(std::errc::no_space_on_device);
  EXPECT_EQ(error_with_causes(BareError{BareError::Bare{IoError::from_os(full.code)}}),
            fmt::format("could not save: {} (os error {})", full.text, full.code));
}

TEST(ErrorModel, ReportWithOneCauseAndMultilineMessages) {
  ThingError single = Io{IoError::custom(IoError::Kind::Other, "line one\nline two")};
  // In the headline the line break stays as it is, while under "Caused by" each line of the cause
  // is indented by four spaces.
  EXPECT_EQ(error_report(single),
            "failed to read thing: line one\nline two\n\nCaused by:\n    line one\n    line two");
  ThingError none = Missing{};
  EXPECT_EQ(error_report(none), "thing is missing");
  EXPECT_EQ(none.source(), nullptr);
  AnyError boxed = none;
  EXPECT_EQ(boxed.message(), "thing is missing");
  // inner() gives the error held in the box, so the search starts from the concrete ThingError.
  EXPECT_NE(find_cause<ThingError>(boxed.inner()), nullptr);
}

using Boxed = ErrorCase<"Boxed", "step failed: {}", AnyError>;
struct BoxingError : VariantError<Boxed> {
  TARVIN_ERROR_CASES(Boxed);
};

TEST(ErrorModel, FindCauseLooksThroughBoxedErrors) {
  BoxingError e = Boxed{
      AnyError(ThingError{Io{IoError::custom(IoError::Kind::IsADirectory, "Is a directory")}})};
  ASSERT_NE(find_cause<ThingError>(e), nullptr);
  EXPECT_TRUE(find_cause<ThingError>(e)->is<Io>());
  ASSERT_NE(find_cause<IoError>(e), nullptr);
  EXPECT_EQ(find_cause<IoError>(e)->kind(), IoError::Kind::IsADirectory);
  // A type that is not in the chain gives null and no failure.
  EXPECT_EQ(find_cause<OuterError>(e), nullptr);
  // The boxed error is one link of the report, showing the text of what it holds.
  EXPECT_EQ(error_report(e),
            "step failed: failed to read thing: Is a directory\n\nCaused by:\n"
            "    0: failed to read thing: Is a directory\n"
            "    1: Is a directory");
}

TEST(ErrorModel, ErrorCodesOfTheStandardLibraryBecomeOsErrors) {
  IoError e = IoError::from_error_code(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(e.kind(), IoError::Kind::NotFound);
  // ENOENT here, ERROR_FILE_NOT_FOUND on Windows: both 2.
  EXPECT_EQ(e.os_code(), 2);
  EXPECT_EQ(e.message(), platform::os_error_message(2) + " (os error 2)");
  // An error made from a kind and a text has no system code: nothing is appended to its message,
  // and its debug form is Custom instead of Os.
  IoError custom = IoError::custom(IoError::Kind::Other, "background task failed");
  EXPECT_EQ(custom.message(), "background task failed");
  EXPECT_EQ(custom.os_code(), 0);
  EXPECT_EQ(custom.debug(), R"(Custom { kind: Other, error: "background task failed" })");
}

TEST(ErrorModel, DebugQuoteEscapes) {
  struct Case {
    std::string_view text;
    std::string_view quoted;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\x", R"("C:\\x")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {std::string_view("nul\0end", 7), R"("nul\0end")"},
      {"\x01\x7f", R"("\u{1}\u{7f}")"},
      {"дом ✓ 🙂", R"("дом ✓ 🙂")"},
      {"bad\xff\xc3", R"("bad\xFF\xC3")"},
      {"\xed\xa0\x80", R"("\xED\xA0\x80")"},  // an encoded surrogate is not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(debug_quote(c.text), c.quoted) << c.text;
}

}  // namespace
}  // namespace tarvin::utils
