/*
 * Checks which names can be joined to a base folder and which kind of UnsafePathError the others
 * give. checked_join takes one component or a list, checked_join_relative splits a text at "/" and
 * checks the parts, and path_is_under compares finished paths. Where an input breaks several
 * rules, the tables also fix which one is reported.
 */
#include "utils/files/checked_path.hpp"

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "utils/platform/path_text.hpp"
#include "utils/platform/target_platform.hpp"

namespace tarvin::utils {
namespace {

using Kind = UnsafePathError::Kind;
namespace fs = std::filesystem;

// In the first table component is a single name; in the table for relative texts it is the whole
// text before splitting.
struct RefusedCase {
  std::string_view component;
  Kind kind;
};

TEST(CheckedPath, RefusesNamesThatAreNotOneEntry) {
  // A separator is reported ahead of other faults: "../.." gives Separator and not
  // ParentDirectory, and so does the text holding "C:" between backslashes. Backslashes are
  // refused on every system. The NUL case states its length, 3, so that the view does not end at
  // the NUL.
  const RefusedCase cases[] = {
      {"", Kind::Empty},
      {".", Kind::CurrentDirectory},
      {"..", Kind::ParentDirectory},
      {"a/b", Kind::Separator},
      {"/etc", Kind::Separator},
      {"a\\b", Kind::Separator},
      {"\\\\?\\C:\\x", Kind::Separator},
      {"C:", Kind::Prefix},
      {"c:evil", Kind::Prefix},
      {"x:y", Kind::Prefix},
      {std::string_view("a\0b", 3), Kind::Nul},
      {"../..", Kind::Separator},
  };
  for (const RefusedCase& c : cases) {
    auto checked = checked_join("/data", c.component);
    ASSERT_FALSE(checked.has_value()) << debug_quote(c.component);
    EXPECT_EQ(checked.error().kind(), c.kind) << debug_quote(c.component);
    EXPECT_EQ(checked.error().component(), std::string(c.component));
  }
}

TEST(CheckedPath, AcceptsOrdinaryNames) {
  // Only the exact names "." and ".." are special; more dots, or dots next to other characters,
  // make an ordinary name.
  for (std::string_view name :
       {"1.20.1", "...", "..a", "a..", "natives-windows", "ab12cd", "with space", "ünïcode"}) {
    auto joined = checked_join("/data", name);
    ASSERT_TRUE(joined.has_value()) << name;
    EXPECT_EQ(*joined, fs::path("/data") / platform::path_from_utf8(name));
  }
  // On Windows a colon names a stream of the file before it, or a drive.
  auto colon = checked_join("/data", "1:2");
  // "x:y" is refused everywhere because a letter and a colon read as a drive. "1:2" starts with a
  // digit, so the answer depends on the host.
  EXPECT_EQ(colon.has_value(), platform::TargetPlatform::host().os != "windows");
}

TEST(CheckedPath, JoinsSeveralComponentsAndStopsAtTheFirstBadOne) {
  auto joined = checked_join("/data", {"versions", "1.20.1", "1.20.1.json"});
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(joined->generic_string(), "/data/versions/1.20.1/1.20.1.json");

  auto refused = checked_join("/data", {"versions", "..", "x"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Kind::ParentDirectory);
}

TEST(CheckedPath, RelativeTextIsCheckedPartByPart) {
  auto joined = checked_join_relative("/data/libraries", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar");
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(joined->generic_string(), "/data/libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar");

  // Leading, trailing and doubled slashes all leave an empty part: "/a" splits into "" and "a",
  // and so gives Empty where checked_join gives Separator for "/etc". Backslashes do not split, so
  // "a\..\b" is one part that holds a separator.
  const RefusedCase cases[] = {
      {"a//b", Kind::Empty},
      {"/a", Kind::Empty},
      {"a/", Kind::Empty},
      {"", Kind::Empty},
      {"a/../../b", Kind::ParentDirectory},
      {"a/./b", Kind::CurrentDirectory},
      {"a\\..\\b", Kind::Separator},
      {"C:/x", Kind::Prefix},
  };
  for (const RefusedCase& c : cases) {
    auto refused = checked_join_relative("/data", c.component);
    ASSERT_FALSE(refused.has_value()) << c.component;
    EXPECT_EQ(refused.error().kind(), c.kind) << c.component;
  }
}

TEST(CheckedPath, ResultStaysUnderRelativeAndEmptyBases) {
  // An empty base must not add a slash, which would turn "a" into a path from the root.
  EXPECT_EQ(checked_join("", "a").value(), fs::path("a"));
  EXPECT_EQ(checked_join("..", "a").value(), fs::path("../a"));
  EXPECT_EQ(checked_join("data/", "a").value(), fs::path("data/a"));
  EXPECT_TRUE(path_is_under("/data", "/data/a/b"));
  // A folder is not under itself. "/data/a/../.." climbs back to "/", and "/database" shares
  // letters with the base but not a whole component.
  EXPECT_FALSE(path_is_under("/data", "/data"));
  EXPECT_FALSE(path_is_under("/data", "/data/a/../.."));
  EXPECT_FALSE(path_is_under("/data", "/database"));
  EXPECT_FALSE(path_is_under("/data", "/other"));
}

TEST(CheckedPath, ErrorTextNamesTheComponent) {
  auto refused = checked_join("/data", "..");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "unsafe path component \"..\": the name refers to the parent folder");
  EXPECT_EQ(refused.error().debug(), R"(UnsafePath { kind: ParentDirectory, component: ".." })");
}

}  // namespace
}  // namespace tarvin::utils
