/*
 * Exercises the Uuid type from the outside: reading text forms, refusing malformed text with an
 * exact reason, and making name-based and random values. Parsing and name-based cases sit in
 * tables walked by a loop, and a failing check prints the text or name concerned, so covering
 * another input takes one more row. Results are compared mainly through to_string(), so its
 * lower-case hyphenated form is the yardstick for the rest. The tests share no changing state and
 * can run in any order.
 */
#include "utils/uuid.hpp"

#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tarvin::utils {
namespace {

// This is also the version 3 UUID of "python.org" in the DNS namespace, so the same value appears
// in the name-based table below.
constexpr std::string_view kLower = "6fa459ea-ee8a-3ca4-894e-db77e160355e";

TEST(Uuids, EveryStandardFormReadsAsTheSameValue) {
  const std::string_view forms[] = {
      "6fa459ea-ee8a-3ca4-894e-db77e160355e",
      "6FA459EA-EE8A-3CA4-894E-DB77E160355E",
      "6fa459eaee8a3ca4894edb77e160355e",
      "6FA459EAEE8A3CA4894EDB77E160355E",
      "{6fa459ea-ee8a-3ca4-894e-db77e160355e}",
      "{6Fa459eA-ee8a-3cA4-894e-db77e160355E}",
      "urn:uuid:6fa459ea-ee8a-3ca4-894e-db77e160355e",
      "urn:uuid:6FA459EA-EE8A-3CA4-894E-DB77E160355E",
  };
  for (std::string_view form : forms) {
    auto parsed = Uuid::parse(form);
    ASSERT_TRUE(parsed) << form << ": " << parsed.error().message();
    EXPECT_EQ(parsed->to_string(), kLower) << form;
    EXPECT_EQ(fmt::format("{}", *parsed), kLower);
  }
  // Bytes follow the order of the text: the first pair "6f" is byte 0 and the last pair "5e" is
  // byte 15. The version is the leading digit of the third group, the 3 in "3ca4".
  EXPECT_EQ(Uuid::parse(kLower)->bytes()[0], 0x6f);
  EXPECT_EQ(Uuid::parse(kLower)->bytes()[15], 0x5e);
  EXPECT_EQ(Uuid::parse(kLower)->version(), 3u);
}

TEST(Uuids, OtherTextsAreRefusedWithTheirReason) {
  using Kind = UuidParseError::Kind;
  struct Case {
    std::string_view text;
    Kind kind;
    std::string_view message;
  };
  // A wrong length is reported with the count alone. With an accepted length, a misplaced hyphen
  // or brace is a layout error and other non-hexadecimal bytes are character errors. Indexes count
  // bytes from the start of the whole text: in "894edb77e" the "d" stands at 23, where the last
  // hyphen belongs. The two-byte "é" keeps the length at 36, and only its first byte, at index 34,
  // is reported.
  const Case cases[] = {
      {"", Kind::InvalidLength, "invalid UUID length 0, expected 32, 36, 38 or 45 characters"},
      {"6fa459ea-ee8a-3ca4-894e-db77e160355", Kind::InvalidLength,
       "invalid UUID length 35, expected 32, 36, 38 or 45 characters"},
      {"6fa459eaee8a3ca4894edb77e160355e0", Kind::InvalidLength,
       "invalid UUID length 33, expected 32, 36, 38 or 45 characters"},
      {"6fa459ea-ee8a-3ca4-894e-db77e160355g", Kind::InvalidCharacter,
       "invalid character \"g\" at index 35 of UUID, expected a hexadecimal digit"},
      {"6fa459eaee8a3ca4894edb77e16035 e", Kind::InvalidCharacter,
       "invalid character \" \" at index 30 of UUID, expected a hexadecimal digit"},
      {"6fa459ea-ee8a-3ca4-894edb77e-160355e", Kind::InvalidGroups,
       "invalid UUID layout: unexpected \"d\" at index 23"},
      {"6fa459ea-ee8a-3ca4-894e-db77e16-355e", Kind::InvalidGroups,
       "invalid UUID layout: unexpected \"-\" at index 31"},
      {"6fa459ea-ee8a-3ca4-894e-db77e160355e}}", Kind::InvalidGroups,
       "invalid UUID layout: unexpected \"6\" at index 0"},
      {"{6fa459ea-ee8a-3ca4-894e-db77e160355e{", Kind::InvalidGroups,
       "invalid UUID layout: unexpected \"{\" at index 37"},
      {"URN:UUID:6fa459ea-ee8a-3ca4-894e-db77e160355e", Kind::InvalidGroups,
       "invalid UUID layout: unexpected \"U\" at index 0"},
      {"6fa459ea-ee8a-3ca4-894e-db77e16035\xc3\xa9", Kind::InvalidCharacter,
       "invalid character \"\\xC3\" at index 34 of UUID, expected a hexadecimal digit"},
  };
  for (const Case& c : cases) {
    auto refused = Uuid::parse(c.text);
    ASSERT_FALSE(refused) << c.text;
    EXPECT_EQ(refused.error().kind(), c.kind) << c.text;
    EXPECT_EQ(refused.error().message(), c.message) << c.text;
  }
  EXPECT_EQ(Uuid::parse("").error().debug(), "InvalidLength(0)");
  EXPECT_EQ(Uuid::parse("6fa459eaee8a3ca4894edb77e16035 e").error().debug(),
            "InvalidCharacter { found: \" \", index: 30 }");
}

// Expected values computed with Python's uuid module.
TEST(Uuids, NameBasedUuidsMatchAnIndependentImplementation) {
  struct Case {
    Uuid name_space;
    std::string_view name;
    std::string_view expected;
  };
  // An empty name is valid, and "Player" and "player" give different values because the name is
  // hashed byte for byte, without case folding.
  const Case cases[] = {
      {kUuidNamespaceDns, "python.org", "6fa459ea-ee8a-3ca4-894e-db77e160355e"},
      {kUuidNamespaceDns, "", "c87ee674-4ddc-3efe-a74e-dfe25da5d7b3"},
      {kUuidNamespaceDns, "Player", "39cda99e-2e3e-37ac-a3c8-32171388b3e5"},
      {kUuidNamespaceDns, "player", "beaf3cae-2489-3c76-bb55-127b704822c5"},
      {kUuidNamespaceDns, "Игрок", "bdcebb3b-ff75-3129-9fd7-62f360b441fc"},
      {kUuidNamespaceUrl, "tarvin-launcher:offline-provider",
       "ff788318-2e24-326b-b642-93702c5d8f0d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Uuid::new_v3(c.name_space, c.name).to_string(), c.expected) << c.name;
  }
  EXPECT_EQ(kUuidNamespaceDns.to_string(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(kUuidNamespaceUrl.to_string(), "6ba7b811-9dad-11d1-80b4-00c04fd430c8");
}

TEST(Uuids, RandomUuidsAreVersionFourAndDistinct) {
  std::set<Uuid> seen;
  for (int i = 0; i < 1000; ++i) {
    Uuid uuid = Uuid::new_v4();
    EXPECT_EQ(uuid.version(), 4u);
    // The top two bits of byte 8 hold the variant and must be 10, so masking with 0xc0 leaves
    // 0x80.
    EXPECT_EQ(uuid.bytes()[8] & 0xc0, 0x80);
    const std::string text = uuid.to_string();
    ASSERT_EQ(text.size(), 36u);
    // Hyphens take indexes 8 and 13, so index 14 is the first digit of the third group, the
    // version.
    EXPECT_EQ(text[14], '4');
    EXPECT_EQ(Uuid::parse(text), uuid);
    seen.insert(uuid);
  }
  // A set drops duplicates, so a size of 1000 means that no value came up twice.
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_TRUE(Uuid().is_nil());
  EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace tarvin::utils
