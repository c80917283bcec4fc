/*
 * Checks that strict conversion gives exact UTF-8 bytes for well-formed text and nullopt where a
 * UTF-16 surrogate stands alone.
 */
#include "utils/platform/path_text.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace tarvin::utils::platform {
namespace {

TEST(PathText, StrictConversionsRefuseWhatNamesNoText) {
  EXPECT_EQ(utf16_to_utf8(u"caf\u00e9 \U0001F600"), "caf\xc3\xa9 \xf0\x9f\x98\x80");
  // A high half with no low half after it, then a low half with no high half before it.
  EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t(0xD800)) + u"x"), std::nullopt);
  EXPECT_EQ(utf16_to_utf8(u"x" + std::u16string(1, char16_t(0xDC00))), std::nullopt);
  EXPECT_EQ(path_utf8(std::filesystem::path("mods") / "caf\xc3\xa9.jar"),
            (std::filesystem::path("mods") / "caf\xc3\xa9.jar").string());
}

}  // namespace
}  // namespace tarvin::utils::platform
