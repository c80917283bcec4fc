#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "utils/platform/path_text.hpp"

namespace tarvin::utils::platform {
namespace {

// Linux names are bytes: what is not UTF-8 cannot be told as text.
TEST(PathText, BytesThatAreNotUtf8) {
  EXPECT_EQ(path_to_utf8_lossy(std::filesystem::path(std::string("/data/caf\xc3\xa9/a\xff"
                                                                 "b"))),
            "/data/caf\xc3\xa9/a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(path_to_utf8_lossy(std::filesystem::path("/plain/path")), "/plain/path");
  EXPECT_EQ(path_utf8(std::filesystem::path("mods/\xff.jar")), std::nullopt);
}

}  // namespace
}  // namespace tarvin::utils::platform
