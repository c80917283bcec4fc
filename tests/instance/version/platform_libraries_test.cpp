/*
 * Checks how a library list is cut down to what one platform uses. library_key splits a name into
 * its version and the key left without it; select_libraries_for_platform goes through the list in
 * order, skips what the rules refuse and keeps for each key the version it met first. That memory
 * lives in the SeenLibraries map the caller passes in, so sharing a map joins several calls into
 * one selection and a new map starts afresh.
 */
#include "instance/version/platform_libraries.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvin::instance {
namespace {

// The third part is the version. Four-part names simply lose it; three and five parts leave a key
// ending in a colon, so "g:a:1.0" and "g:a:1.0:" share "g:a:". With fewer parts the name is its
// own key and the version is empty. An "@jar" counts as part of the version.
TEST(LibraryKeyOf, TakesTheVersionOut) {
  struct Case {
    std::string_view name, key, version;
  };
  const Case cases[] = {
      {"g:a:1.0", "g:a:", "1.0"},
      {"g:a:1.0:", "g:a:", "1.0"},
      {"g:a:1.0:natives-windows", "g:a:natives-windows", "1.0"},
      {"g:a", "g:a", ""},
      {"a:b:c:d:e", "a:b:d:e:", "c"},
      {"g:a:1.0@jar", "g:a:", "1.0@jar"},
      {"plain", "plain", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(library_key(c.name), (LibraryKey{std::string(c.key), std::string(c.version)}))
        << c.name;
  }
}

Library named(std::string name) { return Library{.name = std::move(name)}; }
// Passing {} makes the rule list present but empty, which is not the same as leaving it absent.
Library with_rules(Library library, std::vector<Rule> rules) {
  library.rules = std::move(rules);
  return library;
}
std::vector<std::string> names(const std::vector<Library>& libraries) {
  std::vector<std::string> out;
  for (const Library& library : libraries) out.push_back(library.name);
  return out;
}

// The first 2.0 takes the key "g:a:", so 1.0 is dropped, yet the repeated 2.0 stays because its
// version agrees. The natives library has a key of its own and keeps its 1.0.
TEST(SelectLibraries, FirstVersionOfAKeyWins) {
  const auto& windows = TargetPlatform::windows_x86_64();
  SeenLibraries seen;
  auto selected = select_libraries_for_platform(
      {named("g:a:2.0"), named("g:a:1.0"), named("g:a:2.0"), named("g:a:1.0:natives-windows")},
      windows, seen);
  EXPECT_EQ(names(selected),
            (std::vector<std::string>{"g:a:2.0", "g:a:2.0", "g:a:1.0:natives-windows"}));

  // A two-part name keys as "g:a", a three-part one as "g:a:": they never clash.
  SeenLibraries other;
  EXPECT_EQ(names(select_libraries_for_platform({named("g:a"), named("g:a:1.0")}, windows, other)),
            (std::vector<std::string>{"g:a", "g:a:1.0"}));
}

// Version 9.9 is refused on Windows and must not take the key "g:a:", or the usable 1.0 after it
// would be lost.
TEST(SelectLibraries, RulesDecideBeforeTheKeyIsReserved) {
  const auto& windows = TargetPlatform::windows_x86_64();
  const Rule osx_only{.action = "allow", .os = Os{.name = "osx"}};
  SeenLibraries seen;
  auto selected = select_libraries_for_platform(
      {with_rules(named("g:a:9.9"), {osx_only}), named("g:a:1.0"), with_rules(named("g:b:1"), {}),
       with_rules(named("g:c:1"), {Rule{.action = "allow"}})},
      windows, seen);
  // An empty rule list allows nothing; an absent one allows everything.
  EXPECT_EQ(names(selected), (std::vector<std::string>{"g:a:1.0", "g:c:1"}));
  EXPECT_FALSE(seen.contains("g:b:"));
}

TEST(SelectLibraries, SeenMapCarriesAcrossVersionsOfAChain) {
  const auto& windows = TargetPlatform::windows_x86_64();
  SeenLibraries seen;
  // The last version of a chain is met first.
  auto first = select_libraries_for_platform({named("org.ow2.asm:asm:9.6")}, windows, seen);
  // The map still holds 9.6 for this key, so 9.3 loses. Calling in the other order would keep the
  // older one.
  auto second =
      select_libraries_for_platform({named("org.ow2.asm:asm:9.3"), named("x:y:1")}, windows, seen);
  EXPECT_EQ(names(first), (std::vector<std::string>{"org.ow2.asm:asm:9.6"}));
  EXPECT_EQ(names(second), (std::vector<std::string>{"x:y:1"}));
}

TEST(SelectLibraries, ProfilesPickTheirOwnNatives) {
  const Rule linux_only{.action = "allow", .os = Os{.name = "linux"}};
  const Rule windows_only{.action = "allow", .os = Os{.name = "windows"}};
  const std::vector<Library> libraries = {
      named("org.lwjgl:lwjgl:3.3.1"),
      with_rules(named("org.lwjgl:lwjgl:3.3.1:natives-linux"), {linux_only}),
      with_rules(named("org.lwjgl:lwjgl:3.3.1:natives-windows"), {windows_only}),
  };
  // Changing the os is enough, as these rules test nothing else.
  TargetPlatform linux_x64 = TargetPlatform::windows_x86_64();
  linux_x64.os = "linux";
  SeenLibraries seen_windows, seen_linux;
  EXPECT_EQ(
      names(
          select_libraries_for_platform(libraries, TargetPlatform::windows_x86_64(), seen_windows)),
      (std::vector<std::string>{"org.lwjgl:lwjgl:3.3.1", "org.lwjgl:lwjgl:3.3.1:natives-windows"}));
  EXPECT_EQ(
      names(select_libraries_for_platform(libraries, linux_x64, seen_linux)),
      (std::vector<std::string>{"org.lwjgl:lwjgl:3.3.1", "org.lwjgl:lwjgl:3.3.1:natives-linux"}));
}

}  // namespace
}  // namespace tarvin::instance
