/*
 * Runs rules_allow over hand-built rule lists and compares the verdicts with the expected ones.
 * Small builders make a bare allow or disallow rule and add an os or feature condition to the copy
 * they are given, so calls nest as in with_os(allow(), "linux"). The first test checks each list
 * on two platforms, the second uses a Linux platform with the arm64 architecture.
 */
#include "instance/rules.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvin::instance {
namespace {

Rule allow() { return Rule{.action = "allow"}; }
Rule disallow() { return Rule{.action = "disallow"}; }
// With both parts nullopt the rule still gets an Os object, only an empty one; the "empty os" row
// shows that it restricts nothing.
Rule with_os(Rule rule, std::optional<std::string> name, std::optional<std::string> arch = {}) {
  rule.os = Os{.name = std::move(name), .arch = std::move(arch)};
  return rule;
}
Rule with_feature(Rule rule, std::string feature, bool value) {
  // emplace() starts an empty map and drops an earlier one, so a rule built here carries one
  // feature at most.
  rule.features.emplace();
  (*rule.features)[std::move(feature)] = value;
  return rule;
}

struct RulesCase {
  const char* what;
  std::vector<Rule> rules;
  bool windows;  // verdict for the Windows x86-64 profile
  bool linux_x64;
};

TEST(RulesAllow, Table) {
  Rule no_features = allow();
  no_features.features.emplace();
  // A matching disallow wins in either order: {disallow windows, allow} gives false on Windows
  // although the later allow matches too. Without a matching allow the verdict is also false, as
  // for the empty list.
  const RulesCase cases[] = {
      {"empty list", {}, false, false},
      {"lone allow", {allow()}, true, true},
      {"lone disallow", {disallow()}, false, false},
      {"capital Allow", {Rule{.action = "Allow"}}, false, false},
      {"allow then disallow osx", {allow(), with_os(disallow(), "osx")}, true, true},
      {"allow osx only", {with_os(allow(), "osx")}, false, false},
      {"disallow windows then allow", {with_os(disallow(), "windows"), allow()}, false, true},
      {"allow then disallow", {allow(), disallow()}, false, false},
      {"os name with arch", {with_os(allow(), "windows-x86_64")}, true, false},
      {"windows-arm64", {with_os(allow(), "windows-arm64")}, false, false},
      {"Windows", {with_os(allow(), "Windows")}, false, false},
      {"windows with x86", {with_os(allow(), "windows", "x86")}, false, false},
      {"arch only", {with_os(allow(), std::nullopt, "x86_64")}, true, true},
      {"empty os", {with_os(allow(), std::nullopt)}, true, true},
      {"linux", {with_os(allow(), "linux")}, false, true},
      {"linux-x86_64", {with_os(allow(), "linux-x86_64")}, false, true},
      {"linux-arm64", {with_os(allow(), "linux-arm64")}, false, false},
      {"allow unless osx (lwjgl style)", {allow(), with_os(disallow(), "osx")}, true, true},
      {"custom resolution true", {with_feature(allow(), "has_custom_resolution", true)}, true, true},
      {"custom resolution false", {with_feature(allow(), "has_custom_resolution", false)}, false,
       false},
      {"demo user true", {with_feature(allow(), "is_demo_user", true)}, false, false},
      {"demo user false", {with_feature(allow(), "is_demo_user", false)}, true, true},
      {"empty features", {no_features}, true, true},
  };
  const TargetPlatform& windows = TargetPlatform::windows_x86_64();
  // Only the os name changes; the architecture stays x86_64, so "linux-x86_64" matches.
  TargetPlatform linux_x64 = windows;
  linux_x64.os = "linux";
  for (const RulesCase& c : cases) {
    EXPECT_EQ(rules_allow(c.rules, windows), c.windows) << c.what;
    EXPECT_EQ(rules_allow(c.rules, linux_x64), c.linux_x64) << c.what;
  }
}

TEST(RulesAllow, ArmPlatformMatchesJoinedNames) {
  TargetPlatform arm = TargetPlatform::windows_x86_64();
  arm.os = "linux";
  arm.arch = "arm64";
  EXPECT_TRUE(rules_allow(std::vector{with_os(allow(), "linux-arm64")}, arm));
  EXPECT_TRUE(rules_allow(std::vector{with_os(allow(), "linux")}, arm));
  EXPECT_FALSE(rules_allow(std::vector{with_os(allow(), "linux", "x86_64")}, arm));
  // "linux-arm6" is a mere prefix of "linux-arm64": the joined name has to match in full.
  EXPECT_FALSE(rules_allow(std::vector{with_os(allow(), "linux-arm6")}, arm));
}

}  // namespace
}  // namespace tarvin::instance
