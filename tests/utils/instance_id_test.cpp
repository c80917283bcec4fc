/*
 * Checks how instance ids are trimmed and refused, and how instance handles print, hash, compare
 * and pass through JSON. The id tests are tables: a loop hands each row to validate_instance_id
 * and compares the trimmed text, or the error's name, message, debug form and source. The handle
 * tests build their values in place and share nothing, so the tests can run in any order.
 */
#include "utils/instance_id.hpp"

#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include "utils/json/json.hpp"

namespace tarvin::utils {
namespace {

TEST(InstanceIds, ValidIdsComeBackTrimmed) {
  struct Case {
    std::string id;
    std::string trimmed;
  };
  // Trimming covers Unicode white space as well as ASCII: the last row loses U+00A0, U+3000,
  // U+2029 and U+0085. The row of 64 letters sits exactly on the length limit.
  const Case cases[] = {
      {"survival-1", "survival-1"},
      {"a", "a"},
      {"my_pack-2", "my_pack-2"},
      {std::string(64, 'a'), std::string(64, 'a')},
      {"  pack  ", "pack"},
      {"\t\n pack\r\n", "pack"},
      {"\u00A0\u3000pack\u2029\u0085", "pack"},
  };
  for (const Case& c : cases) {
    auto valid = validate_instance_id(c.id);
    ASSERT_TRUE(valid) << c.id << ": " << valid.error().message();
    EXPECT_EQ(*valid, c.trimmed);
  }
}

TEST(InstanceIds, RefusalsFollowTheRuleOrder) {
  const std::string empty = "instance id is empty";
  const std::string too_long = "instance id is too long (max 64 characters)";
  const std::string invalid =
      "instance id must start with a lowercase letter and contain only lowercase letters, "
      "digits, hyphens, and underscores";
  struct Case {
    std::string id;
    std::string_view variant;
    const std::string& message;
  };
  std::string cyrillic_70_bytes;
  // Two UTF-8 bytes a letter: 35 letters make 70 bytes, so TooLong here shows that the limit of 64
  // counts bytes.
  for (int i = 0; i < 35; ++i) cyrillic_70_bytes += "ж";
  // Rows that break two rules fix the order: 65 capitals are TooLong rather than
  // InvalidCharacters.
  const Case cases[] = {
      {"", "Empty", empty},
      {" \t  ", "Empty", empty},
      {"\u2003", "Empty", empty},
      {std::string(65, 'a'), "TooLong", too_long},
      {std::string(65, 'A'), "TooLong", too_long},
      {cyrillic_70_bytes, "TooLong", too_long},
      {"1pack", "InvalidCharacters", invalid},
      {"-pack", "InvalidCharacters", invalid},
      {"_pack", "InvalidCharacters", invalid},
      {"Pack", "InvalidCharacters", invalid},
      {"my.pack", "InvalidCharacters", invalid},
      {"my pack", "InvalidCharacters", invalid},
      {"paсk", "InvalidCharacters", invalid},  // Cyrillic с
      {"pack/..", "InvalidCharacters", invalid},
      {std::string("pa\0ck", 5), "InvalidCharacters", invalid},
      {"pack\xff", "InvalidCharacters", invalid},
  };
  for (const Case& c : cases) {
    auto refused = validate_instance_id(c.id);
    ASSERT_FALSE(refused) << c.id;
    EXPECT_EQ(refused.error().variant_name(), c.variant) << c.id;
    EXPECT_EQ(refused.error().message(), c.message) << c.id;
    EXPECT_EQ(refused.error().debug(), c.variant);
    EXPECT_EQ(refused.error().source(), nullptr);
  }
}

TEST(InstanceHandles, DebugFormsQuoteTheText) {
  EXPECT_EQ(InstanceHandle{"abc"}.debug(), R"(InstanceHandle("abc"))");
  EXPECT_EQ(InstanceHandle{R"(a"b)"}.debug(), R"(InstanceHandle("a\"b"))");
  EXPECT_EQ(InstanceHandle{"abc"}.debug_pretty(), "InstanceHandle(\n    \"abc\",\n)");
  // Equal texts hash and compare equal, so three entries leave two.
  std::unordered_set<InstanceHandle> handles{{"local:1"}, {"local:1"}, {"remote:x#y"}};
  EXPECT_EQ(handles.size(), 2u);
  EXPECT_LT(InstanceHandle{"a"}, InstanceHandle{"b"});
}

TEST(InstanceHandles, StoredAsPlainJsonStrings) {
  InstanceHandle handle{"remote:https://example.org/data/instance_manifest.json#pack \"1\""};
  std::string text = json::write(handle);
  EXPECT_EQ(text, R"("remote:https://example.org/data/instance_manifest.json#pack \"1\"")");
  auto read = json::read<InstanceHandle>(text);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, handle);
  // A number is well-formed JSON of the wrong type, hence Data.
  auto refused = json::read<InstanceHandle>("5");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().category(), json::Error::Category::Data);
}

}  // namespace
}  // namespace tarvin::utils
