/*
 * Runs two tables of cases through Glob::compile: patterns with a text and the expected verdict,
 * then malformed patterns with the exact error message. Each row compiles its own pattern, so rows
 * share no state and their order doesn't matter. Compiled globs must also hand back the pattern
 * text unchanged.
 */
#include "utils/glob/glob.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvin::utils {
namespace {

TEST(Glob, Matching) {
  struct Case {
    std::string pattern;
    std::string text;
    bool matches;
  };
  // Back slashes are doubled for C++: "a\\*.jar" is the pattern a\*.jar, which needs a back slash
  // in the text, so "a*.jar" doesn't match.
  const std::vector<Case> cases = {
      {"*.jar", "sodium.jar", true},
      {"*.jar", "sodium.jar.disabled", false},  // the whole text only
      {"*.jar", "x/sodium.jar", true},          // "*" crosses "/"
      {"**", "a/b/c", true},
      {"a**b", "a/x/b", true},
      {"mod?.jar", "mod1.jar", true},
      {"mod?.jar", "mod12.jar", false},
      {"mod?.jar", "modé.jar", true},  // one character, two bytes
      {"*.JAR", "x.jar", false},       // case-sensitive
      {"*-{win,windows}.jar", "a-win.jar", true},
      {"*-{win,windows}.jar", "a-windows.jar", true},
      {"*-{win,windows}.jar", "a-linux.jar", false},
      {"x{,-extra}.jar", "x.jar", true},
      {"{a*,b?}.jar", "bz.jar", true},
      {"[abc].jar", "b.jar", true},
      {"[a-c].jar", "d.jar", false},
      {"[!a-c].jar", "d.jar", true},
      {"[!a-c].jar", "a.jar", false},
      {"[]x].jar", "].jar", true},   // "]" first is itself
      {"[a-].jar", "-.jar", true},   // "-" last is itself
      {"[\\^].jar", "^.jar", true},  // nothing is special inside
      {"[é-ë].jar", "ê.jar", true},
      {"a\\*.jar", "a\\x.jar", true},  // a back slash is literal, "*" still a wildcard
      {"a\\*.jar", "a*.jar", false},
      {"(x)+.jar", "(x)+.jar", true},  // regex syntax is text
      {"(x)+.jar", "xx.jar", false},
      {"a}b,c.jar", "a}b,c.jar", true},
      {"a.jar", "aXjar", false},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " / " + c.text);
    auto glob = Glob::compile(c.pattern);
    // ASSERT rather than EXPECT, because the lines below dereference the result; a failed compile
    // therefore ends the test and later rows don't run.
    ASSERT_TRUE(glob) << glob.error().message();
    EXPECT_EQ(glob->matches(c.text), c.matches);
    EXPECT_EQ(glob->pattern(), c.pattern);
  }
}

TEST(Glob, InvalidPatterns) {
  struct Case {
    std::string pattern;
    std::string message;
  };
  // Positions count from 1: in "mods/[abc" five characters precede the "[", giving 6. Nested
  // alternatives are reported at the inner brace, and a reversed range at its first end, the "z".
  const std::vector<Case> cases = {
      {"mods/[abc", "unclosed character class at 6"},
      {"[]", "unclosed character class at 1"},
      {"[!", "unclosed character class at 1"},
      {"x{a,b", "unclosed alternatives at 2"},
      {"{a,{b,c}}", "nested alternatives at 4"},
      {"[z-a].jar", "invalid character range at 2"},
      {"a\xff.jar", "invalid UTF-8 at 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto glob = Glob::compile(c.pattern);
    ASSERT_FALSE(glob);
    EXPECT_EQ(glob.error().message(), c.message);
  }
}

}  // namespace
}  // namespace tarvin::utils
