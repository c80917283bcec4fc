#include "utils/text/utf8.hpp"

#include <gtest/gtest.h>

namespace tarvin::utils {
namespace {

// Each ill-formed part is one U+FFFD, as the Encoding Standard decodes.
TEST(Utf8, ReplacesEachMaximalIllFormedPartOnce) {
  struct Case {
    std::string_view bytes;
    std::string_view repaired;
    bool valid;
  };
  const Case cases[] = {
      {"plain", "plain", true},
      {"\xD0\x98\xD0\xB3\xD1\x80\xD0\xBE\xD0\xBA", "\xD0\x98\xD0\xB3\xD1\x80\xD0\xBE\xD0\xBA",
       true},
      {"\xF0\x9F\x92\xA9", "\xF0\x9F\x92\xA9", true},
      {"a\x80z", "a\xEF\xBF\xBDz", false},                              // lone continuation
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},                  // overlong lead
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // overlong second byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       false},                              // past U+10FFFF
      {"\xE2\x82", "\xEF\xBF\xBD", false},  // cut short: one replacement
      {"\xE2\x82z", "\xEF\xBF\xBDz", false},
  };
  for (const Case& c : cases) {
    std::string out;
    append_utf8_replacing_invalid(out, c.bytes);
    EXPECT_EQ(out, c.repaired) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(Utf8, EncodesEveryLength) {
  std::string out;
  for (char32_t scalar : {U'A', U'\u00E9', U'\u20AC', U'\U0001F4A9'}) append_utf8(out, scalar);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x92\xA9");
  EXPECT_EQ(decode_utf8_step("\xE2\x82\xAC").scalar, U'\u20AC');
}

TEST(Utf8, PrefixEndsBetweenCharacters) {
  struct Case {
    std::string_view text;
    std::size_t max_bytes;
    std::string_view prefix;
  };
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"\xD0\x98\xD0\xB3", 3, "\xD0\x98"},  // not into the second letter
      {"a\xE2\x82\xAC", 3, "a"},            // nor into the euro sign
      {"a\xE2\x82\xAC", 4, "a\xE2\x82\xAC"},
      {"\xF0\x9F\x92\xA9z", 3, ""},
      {"\xE2\x82z", 2, "\xE2\x82"},  // an ill-formed part is kept or left out whole
      {"\xE2\x82z", 1, ""},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_prefix(c.text, c.max_bytes), c.prefix)
        << testing::PrintToString(std::string(c.text)) << " " << c.max_bytes;
  }
}

}  // namespace
}  // namespace tarvin::utils
