#include "utils/text/unicode_case.hpp"

#include <gtest/gtest.h>

namespace tarvin::utils {
namespace {

TEST(UnicodeCase, LowersWithTheFullMapping) {
  struct Case {
    std::string_view text;
    std::string_view lower;
  };
  const Case cases[] = {
      {"", ""},
      {"LATEST.log", "latest.log"},
      {"\xd0\xa2\xd0\x95\xd0\x9a\xd0\xa3\xd0\xa9\xd0\x98\xd0\x99",  // ТЕКУЩИЙ
       "\xd1\x82\xd0\xb5\xd0\xba\xd1\x83\xd1\x89\xd0\xb8\xd0\xb9"},
      // U+0130 lowers to i and U+0307 under the full mapping, not to a plain i.
      {"\xc4\xb0", "i\xcc\x87"},
      // U+1E9E capital sharp s lowers to U+00DF.
      {"\xe1\xba\x9e", "\xc3\x9f"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(unicode_lower(c.text), c.lower);
  }
}

}  // namespace
}  // namespace tarvin::utils
