/*
 * Checks how the libraries of a whole version chain are gathered for one platform, and the plain
 * OS list test. collect_platform_libraries goes from the last version of the chain to the first
 * with one memory of keys, so a loader's library beats the one of the version below it. When the
 * metadata says the overrides are not yet applied, they are put in before the platform selection.
 * The chains are built in memory by the helpers below.
 */
#include "instance/version/platform_selection.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "instance/version/overrides.hpp"
#include "instance/version/platform_libraries.hpp"

namespace tarvin::instance {
namespace {
using utils::platform::TargetPlatform;

Library named(std::string name) { return Library{.name = std::move(name)}; }

// Refused on Windows and accepted once the platform's os is "osx", so one chain can give two
// results.
Library osx_only(std::string name) {
  Library library = named(std::move(name));
  library.rules = std::vector<Rule>{Rule{.action = "allow", .os = Os{.name = "osx"}}};
  return library;
}

VersionMetadata version(std::string id, std::vector<Library> libraries) {
  return VersionMetadata{
      .id = std::move(id), .libraries = std::move(libraries), .main_class = "Main"};
}

// Overrides count as applied unless a test says otherwise; without that, a chain with the id
// "1.20.1" would also receive the LWJGL replacement set.
InstanceMetadata chain(std::vector<VersionMetadata> versions, bool overrides_applied = true) {
  InstanceMetadata metadata;
  metadata.versions = std::move(versions);
  metadata.overrides_applied = overrides_applied;
  return metadata;
}

std::vector<std::string> names(const std::vector<Library>& libraries) {
  std::vector<std::string> out;
  for (const Library& library : libraries) out.push_back(library.name);
  return out;
}

// On Windows the loader's guava 99 is refused without taking the key, so 31 takes it. The 31 of
// the base version then agrees and is kept a second time, while asm 9.3 loses to 9.6.
TEST(CollectPlatformLibraries, WalksTheChainFromItsLastVersionKeepingOneVersionPerLibrary) {
  const auto& windows = TargetPlatform::windows_x86_64();
  EXPECT_TRUE(collect_platform_libraries(chain({}), windows).empty());

  const InstanceMetadata metadata = chain({
      version("1.20.1",
              {named("org.ow2.asm:asm:9.3"), named("com.google:guava:31"), named("base:only:1")}),
      version("fabric-loader", {named("org.ow2.asm:asm:9.6"), osx_only("com.google:guava:99"),
                                named("com.google:guava:31")}),
  });
  EXPECT_EQ(names(collect_platform_libraries(metadata, windows)),
            (std::vector<std::string>{"org.ow2.asm:asm:9.6", "com.google:guava:31",
                                      "com.google:guava:31", "base:only:1"}));

  // The same chain for a Mac keeps the rule-guarded library and drops its other version.
  TargetPlatform osx = windows;
  osx.os = "osx";
  EXPECT_EQ(
      names(collect_platform_libraries(metadata, osx)),
      (std::vector<std::string>{"org.ow2.asm:asm:9.6", "com.google:guava:99", "base:only:1"}));
}

// The stored LWJGL is 3.2.2 while the tables give 3.3.1 for this id, so the version in the result
// tells whether the overrides ran.
TEST(CollectPlatformLibraries, AppliesTheOverridesUnlessTheStoredListsCarryThem) {
  const auto& windows = TargetPlatform::windows_x86_64();
  const std::vector<Library> stored = {named("org.lwjgl:lwjgl:3.2.2"), named("g:a:1")};

  const InstanceMetadata applied = chain({version("1.20.1", stored)}, /*overrides_applied=*/true);
  EXPECT_EQ(names(collect_platform_libraries(applied, windows)),
            (std::vector<std::string>{"org.lwjgl:lwjgl:3.2.2", "g:a:1"}));

  // Unapplied, 1.20.1's LWJGL (3.3.1 in the override tables) replaces the stored one, and only
  // its Windows natives stay.
  const InstanceMetadata raw = chain({version("1.20.1", stored)}, /*overrides_applied=*/false);
  const std::vector<std::string> collected = names(collect_platform_libraries(raw, windows));
  const auto has = [&](std::string_view name) {
    return std::find(collected.begin(), collected.end(), name) != collected.end();
  };
  EXPECT_TRUE(has("g:a:1"));
  EXPECT_TRUE(has("org.lwjgl:lwjgl:3.3.1"));
  EXPECT_TRUE(has("org.lwjgl:lwjgl-glfw:3.3.1"));
  EXPECT_TRUE(has("org.lwjgl:lwjgl-natives-windows:3.3.1"));
  EXPECT_FALSE(has("org.lwjgl:lwjgl:3.2.2"));
  // Natives for other systems must have been removed by their rules, and whatever is not the
  // stored g:a:1 must come from the LWJGL group.
  for (const std::string& name : collected) {
    EXPECT_EQ(name.find("linux"), std::string::npos) << name;
    EXPECT_EQ(name.find("macos"), std::string::npos) << name;
    if (name != "g:a:1") {
      EXPECT_TRUE(name.starts_with("org.lwjgl:")) << name;
    }
  }
}

// An empty list means no restriction here, unlike an empty rule list, which refuses every
// platform. Otherwise a name must match to the letter, with no trimming or change of case.
TEST(OsListAllows, EmptyOrNamingThePlatformExactly) {
  const auto& windows = TargetPlatform::windows_x86_64();
  struct Case {
    std::vector<std::string> os;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {{}, true},
      {{"linux", "windows"}, true},
      {{"Windows"}, false},
      {{"linux", "osx"}, false},
      {{"windows "}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(os_list_allows(c.os, windows), c.allowed) << testing::PrintToString(c.os);
  }
  TargetPlatform linux_host = windows;
  linux_host.os = "linux";
  EXPECT_TRUE(os_list_allows(std::vector<std::string>{"linux", "osx"}, linux_host));
}

}  // namespace
}  // namespace tarvin::instance
