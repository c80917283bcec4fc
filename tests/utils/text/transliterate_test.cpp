#include "utils/text/transliterate.hpp"

#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tarvin::utils {
namespace {

TEST(Transliteration, AsciiMapsToItselfAndEveryTextIsShortAscii) {
  std::size_t empty = 0;
  std::size_t one_character = 0;
  std::set<std::string_view> distinct;
  for (char32_t code = 0; code < 0x80; ++code) {
    EXPECT_EQ(ascii_transliteration(code), std::string(1, static_cast<char>(code)))
        << static_cast<unsigned>(code);
  }
  std::size_t longest = 0;
  char32_t longest_code = 0;
  for (char32_t code = 0; code <= 0xFFFE; ++code) {
    const std::string_view text = ascii_transliteration(code);
    for (const char c : text) {
      ASSERT_LT(static_cast<unsigned char>(c), 0x80) << static_cast<unsigned>(code);
    }
    // The placeholder of an unassigned code point stands alone, with no space after it.
    if (text != "[?]") {
      ASSERT_EQ(text.find("[?]"), std::string_view::npos) << static_cast<unsigned>(code);
    }
    empty += text.empty() ? 1 : 0;
    one_character += text.size() == 1 ? 1 : 0;
    distinct.insert(text);
    if (text.size() > longest) {
      longest = text.size();
      longest_code = code;
    }
  }
  EXPECT_EQ(longest, 31u);
  EXPECT_EQ(longest_code, U'\uFDFD');
  EXPECT_EQ(empty, 3685u);
  EXPECT_EQ(one_character, 3539u);
  EXPECT_EQ(distinct.size(), 14401u);
}

TEST(Transliteration, GivesTheFixedRowsAndNothingOutsideTheTable) {
  struct Row {
    char32_t code;
    std::string_view text;
  };
  const Row rows[] = {
      {U'\u0080', "EUR"},
      {U'\u00A0', " "},
      {U'\u00A9', "(c)"},
      {U'\u00BD', "1/2"},
      {U'\u2014', "--"},
      {U'\u2026', "..."},
      {U'\u20AC', "EUR"},
      {U'\u2116', ""},
      {U'\uFFFD', ""},
      {U'\u4E2D', "Zhong "},
      {U'\u00E9', "e"},
      {U'\u0141', "L"},
      {U'\u00DF', "ss"},
      {U'\u00C6', "AE"},
      {U'\u00DE', "Th"},
      {U'\uAC00', "ga"},
      {U'\u3042', "a"},
      // Code points the scheme has no spelling for (unassigned, private use, and the blocks it
      // fills wholesale) keep its placeholder.
      {U'\u0378', "[?]"},
      {U'\uFFF0', "[?]"},
      {U'\uE000', "[?]"},
      {U'\uF8FF', "[?]"},
      {U'\u0800', "[?]"},
      {U'\u0870', "[?]"},
      {U'\uA500', "[?]"},
      // Surrogates are no characters.
      {char32_t{0xD800}, ""},
      {char32_t{0xDFFF}, ""},
      // Outside the table: U+FFFF and the supplementary planes.
      {0xFFFF, ""},
      {0x1F600, ""},
      {0x10FFFF, ""},
      {0x110000, ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ascii_transliteration(row.code), row.text) << static_cast<unsigned>(row.code);
  }
}

TEST(Transliteration, SpellsTheRussianAlphabet) {
  // Capitals U+0410..U+042F in order, then Ё; each small letter is its capital's text lowered.
  const std::string_view capitals[] = {
      "A", "B", "V", "G", "D", "E",  "Zh", "Z",  "I",  "I",    "K", "L", "M", "N", "O",  "P",
      "R", "S", "T", "U", "F", "Kh", "Ts", "Ch", "Sh", "Shch", "",  "Y", "'", "E", "Iu", "Ia"};
  for (char32_t i = 0; i < 32; ++i) {
    const std::string capital(capitals[i]);
    std::string small = capital;
    for (char& c : small) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    EXPECT_EQ(ascii_transliteration(U'\u0410' + i), capital) << static_cast<unsigned>(i);
    EXPECT_EQ(ascii_transliteration(U'\u0430' + i), small) << static_cast<unsigned>(i);
  }
  EXPECT_EQ(ascii_transliteration(U'\u0401'), "Io");
  EXPECT_EQ(ascii_transliteration(U'\u0451'), "io");
}

TEST(Transliteration, JoinsTheTextsOfAWholeText) {
  EXPECT_EQ(transliterate_to_ascii("\xD0\x81\xD0\xB6\xD0\xB8\xD0\xBA"), "Iozhik");  // Ёжик
  EXPECT_EQ(transliterate_to_ascii("\xE4\xB8\xAD\xE6\x96\x87"), "Zhong Wen ");      // 中文
  // An emoji (outside the table) and an ill-formed byte both vanish.
  EXPECT_EQ(transliterate_to_ascii("a\xF0\x9F\x98\x80-\xFF"
                                   "b"),
            "a-b");
  EXPECT_EQ(transliterate_to_ascii(""), "");
}

}  // namespace
}  // namespace tarvin::utils
