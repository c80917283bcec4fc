#include "utils/text/text.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarvin::utils {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

std::string shown(std::string_view text) { return ::testing::PrintToString(std::string(text)); }

static_assert(ascii_lower('A') == 'a' && ascii_lower('Z') == 'z' && ascii_lower('q') == 'q');
static_assert(ascii_lower('@') == '@' && ascii_lower('[') == '[' && ascii_lower('5') == '5');

TEST(AsciiCase, LowersOnlyTheAsciiLetters) {
  EXPECT_EQ(ascii_lower("MiXeD 09 @[`{ Content-TYPE"), "mixed 09 @[`{ content-type");
  // The bytes of "ÄÖ" (C3 84, C3 96) stay: only A-Z change.
  EXPECT_EQ(ascii_lower("\xC3\x84\xC3\x96Z"), "\xC3\x84\xC3\x96z");
  EXPECT_EQ(ascii_lower(std::string_view()), "");
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    EXPECT_EQ(ascii_lower(static_cast<char>(byte)), static_cast<char>(byte)) << byte;
  }
}

TEST(AsciiCase, ComparesIgnoringAsciiCaseOnly) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Type", "content-type", true},
      {"", "", true},
      {"GZIP", "gzip", true},
      {"a", "ab", false},
      {"ab", "a", false},
      {"", "a", false},
      // Pairs 0x20 apart that are no letters: "@" and "`", "[" and "{", "^" and "~".
      {"@", "`", false},
      {"[", "{", false},
      {"^", "~", false},
      // "Ä" and "ä" differ in a byte by 0x20 (84 and A4), but are not ASCII letters.
      {"\xC3\x84", "\xC3\xA4", false},
      // The Kelvin sign folds to "k" only in Unicode.
      {"k", "\xE2\x84\xAA", false},
      {std::string_view("a\0b", 3), std::string_view("A\0B", 3), true},
      {std::string_view("a\0b", 3), "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << shown(c.a) << " vs " << shown(c.b);
    EXPECT_EQ(ascii_iequals(c.b, c.a), c.equal) << shown(c.b) << " vs " << shown(c.a);
  }
}

TEST(AsciiCase, StartsWithIgnoringAsciiCase) {
  struct Case {
    std::string_view text;
    std::string_view prefix;
    bool starts;
  };
  const Case cases[] = {
      {"Bearer abc", "bearer ", true}, {"bearer", "BEARER", true},
      {"anything", "", true},          {"", "", true},
      {"Be", "bearer", false},         {"", "a", false},
      {"xBearer", "bearer", false},    {"@x", "`", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii_istarts_with(c.text, c.prefix), c.starts)
        << shown(c.text) << " / " << shown(c.prefix);
  }
}

// The White_Space property as Unicode's PropList.txt lists it: 25 code points.
constexpr std::array<char32_t, 25> kWhiteSpace = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

TEST(UnicodeWhiteSpace, IsExactlyTheWhiteSpaceProperty) {
  std::vector<char32_t> members;
  for (char32_t code = 0; code <= 0x10FFFF; ++code) {
    if (is_unicode_white_space(code)) members.push_back(code);
  }
  EXPECT_THAT(members, ElementsAreArray(kWhiteSpace));
  // Look-alikes outside the set: zero-width space, word joiner, byte-order mark, the Mongolian
  // vowel separator (dropped from the set in Unicode 6.3), and values past the last code point.
  for (char32_t code :
       {U'\u200B', U'\u2060', U'\uFEFF', U'\u180E', char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    EXPECT_FALSE(is_unicode_white_space(code)) << std::hex << static_cast<std::uint32_t>(code);
  }
}

TEST(UnicodeWhiteSpace, TrimsTheSetFromBothEndsOfUtf8) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"x", "x"},
      {" \t\n\v\f\r a b \r\n", "a b"},
      {"\xE3\x80\x80x\xE3\x80\x80", "x"},              // U+3000 ideographic space
      {"\xC2\x85x\xC2\xA0", "x"},                      // U+0085 next line, U+00A0 no-break
      {"\xE2\x80\xA8\xE2\x80\xA9x\xE2\x81\x9F", "x"},  // U+2028, U+2029, U+205F
      {"\xE1\x9A\x80x\xE2\x80\xAF", "x"},              // U+1680, U+202F
      {"\xC2\xA0", ""},                                // only one two-byte white space
      {"a\xE3\x80\x80 b", "a\xE3\x80\x80 b"},          // inside stays
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is no white space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                          // nor is the byte-order mark
      {std::string_view("\0x\0", 3), std::string_view("\0x\0", 3)},
      // Ill-formed bytes are no white space, even when they end like one.
      {"\x85x\xA0", "\x85x\xA0"},  // bare continuation bytes
      {"\xC0\xA0x", "\xC0\xA0x"},  // overlong space
      {"x\xC2", "x\xC2"},          // lead byte cut short
      {"\xE3\x80x", "\xE3\x80x"},  // U+3000 cut short
      {"x\xE3\x80", "x\xE3\x80"},
      {"x\x80\x80\x80\x80", "x\x80\x80\x80\x80"},
      {"x\xE3\x80\x80\x80", "x\xE3\x80\x80\x80"},  // U+3000, then a stray byte
      {"  \xE3\x80\x80\x80 ", "\x80"},
      {" \x80 ", "\x80"},
      {"a\xF0\xE2\x80\x80", "a\xF0"},             // U+2000 after a broken lead
      {"\xF0\x9F\x92\xA9 ", "\xF0\x9F\x92\xA9"},  // a four-byte character stays
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space(c.text), c.trimmed) << shown(c.text);
  }
}

TEST(UnicodeWhiteSpace, SplitsIntoWordsBetweenRuns) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> words;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {" \t\n ", {}},
      {"a", {"a"}},
      {" -Xmx2G\t-XX:+UseG1GC\n", {"-Xmx2G", "-XX:+UseG1GC"}},
      {"a  b", {"a", "b"}},
      {"a\xE3\x80\x80"
       "b\xC2\xA0"
       "c\xC2\x85"
       "d",
       {"a", "b", "c", "d"}},
      {"a\x85"
       "b",
       {"a\x85"
        "b"}},  // an ill-formed byte is part of a word
      {"a \xE3\x80", {"a", "\xE3\x80"}},
      {"\xE2\x80\x8B", {"\xE2\x80\x8B"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_on_white_space(c.text), c.words) << shown(c.text);
  }
}

TEST(OptionalWhiteSpace, TrimsOnlySpacesAndTabs) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t ", ""},
      {" \tgzip \t", "gzip"},
      {"a b", "a b"},
      {"\r\nx\n", "\r\nx\n"},
      {"\xC2\xA0x", "\xC2\xA0x"},  // no-break space is no OWS
      {"\vx\f", "\vx\f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_ows(c.text), c.trimmed) << shown(c.text);
  }
}

TEST(Split, KeepsEveryPartBetweenDelimiters) {
  EXPECT_THAT(split("a;b;;c", ';'), ElementsAre("a", "b", "", "c"));
  EXPECT_THAT(split("", ';'), ElementsAre(""));
  EXPECT_THAT(split(";", ';'), ElementsAre("", ""));
  EXPECT_THAT(split(";a;", ';'), ElementsAre("", "a", ""));
  EXPECT_THAT(split("abc", ';'), ElementsAre("abc"));
  EXPECT_THAT(split("a,b;c", ','), ElementsAre("a", "b;c"));
  EXPECT_THAT(split("/usr/bin::/bin", ':'), ElementsAre("/usr/bin", "", "/bin"));
  EXPECT_THAT(split(std::string_view("a\0b", 3), '\0'), ElementsAre("a", "b"));
}

TEST(Hex, WritesLowerCaseHighNibbleFirst) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x01, 0x0F, 0x10, 0x7F, 0x80, 0xAB, 0xFF};
  EXPECT_EQ(hex_lower(bytes), "00010f107f80abff");
  const std::array<std::byte, 3> as_bytes = {std::byte{0xDE}, std::byte{0xAD}, std::byte{0x09}};
  EXPECT_EQ(hex_lower(as_bytes), "dead09");
  EXPECT_EQ(hex_lower(std::span<const std::uint8_t>()), "");
}

TEST(Hex, RecognisesDigitsOfEitherCase) {
  std::string digits;
  for (int c = 0; c <= 0xFF; ++c) {
    if (is_hex_digit(static_cast<char>(c))) digits += static_cast<char>(c);
  }
  EXPECT_EQ(digits, "0123456789ABCDEFabcdef");

  struct Case {
    std::string_view text;
    std::size_t length;
    bool hex;
  };
  const Case cases[] = {
      {"", 0, true},
      {"aB09", 4, true},
      {"aB0", 4, false},
      {"aB09f", 4, false},
      {"aB0g", 4, false},
      {"0x12", 4, false},
      {"12 4", 4, false},
      {"da39a3ee5e6b4b0d3255bfef95601890afd80709", 40, true},
      {"DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", 40, true},
      {"da39a3ee5e6b4b0d3255bfef95601890afd8070", 40, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_hex_of_length(c.text, c.length), c.hex) << shown(c.text) << " " << c.length;
  }
}

}  // namespace
}  // namespace tarvin::utils
