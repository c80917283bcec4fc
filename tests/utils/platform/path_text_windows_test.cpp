#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "utils/platform/path_text.hpp"

namespace tarvin::utils::platform {
namespace {

// Windows names are UTF-16 and may hold an unpaired surrogate.
TEST(PathText, UnpairedSurrogates) {
  EXPECT_EQ(path_to_utf8_lossy(std::filesystem::path(std::wstring(L"C:\\a\xD800"
                                                                  L"b"))),
            "C:\\a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(path_utf8(std::filesystem::path(std::wstring(L"mods\\\xD800.jar"))), std::nullopt);
}

}  // namespace
}  // namespace tarvin::utils::platform
