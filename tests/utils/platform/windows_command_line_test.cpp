#include "utils/platform/windows_command_line.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvin::utils::platform {
namespace {

TEST(WindowsCommandLine, QuotesOnlyWhatTheParserWouldSplitOrChange) {
  struct Case {
    std::string argument;
    std::string quoted;
  };
  const Case cases[] = {
      {"-version", "-version"},
      {"C:\\Program Files\\x", "\"C:\\Program Files\\x\""},
      {"", "\"\""},
      // Backslashes not before a quote stay single, inside quotes or not.
      {"a\\\\b", "a\\\\b"},
      {"a b\\c", "\"a b\\c\""},
      // Before the closing quote every backslash is doubled.
      {"dir with space\\", "\"dir with space\\\\\""},
      // A quote is escaped, and the backslashes before it doubled.
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"tab\there", "\"tab\there\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"-Dname=Ж", "-Dname=Ж"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote_windows_argument(c.argument), c.quoted) << c.argument;
  }
}

TEST(WindowsCommandLine, QuotesTheProgramWholeAndJoinsArgumentsWithSpaces) {
  const std::vector<std::string> arguments = {"-cp", "a;b c", ""};
  EXPECT_EQ(windows_command_line("C:\\Java 17\\bin\\java.exe", arguments),
            "\"C:\\Java 17\\bin\\java.exe\" -cp \"a;b c\" \"\"");
}

}  // namespace
}  // namespace tarvin::utils::platform
