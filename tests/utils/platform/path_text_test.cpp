#include "utils/platform/path_text.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace tarvin::utils::platform {
namespace {

TEST(PathText, LossyTextReplacesWhatIsNotUnicode) {
#ifndef _WIN32
  EXPECT_EQ(path_to_utf8_lossy(std::filesystem::path(std::string("/data/caf\xc3\xa9/a\xff"
                                                                 "b"))),
            "/data/caf\xc3\xa9/a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(path_to_utf8_lossy(std::filesystem::path("/plain/path")), "/plain/path");
#else
  EXPECT_EQ(path_to_utf8_lossy(std::filesystem::path(std::wstring(L"C:\\a\xD800"
                                                                  L"b"))),
            "C:\\a\xef\xbf\xbd"
            "b");
#endif
}

}  // namespace
}  // namespace tarvin::utils::platform
