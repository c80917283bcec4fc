/*
 * Checks how launch rules decide for a platform and how they are read from and written to JSON.
 * The `RulesAllow` tests build rules with the small helpers and pass them to `rules_allow` with a
 * `TargetPlatform`, changing one field at a time so that each verdict can be traced to one
 * condition. The `RuleRecords` tests go through the JSON side: both accepted input forms, the
 * exact refusal texts and the full written form. The tests share no state.
 */
#include "instance/version/rules.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "instance/record_checks.hpp"
#include "instance/version/version_json.hpp"

namespace tarvin::instance {
namespace {

Rule allow() { return Rule{.action = "allow"}; }
Rule disallow() { return Rule{.action = "disallow"}; }
// Takes the rule by value, so calls can be nested around `allow()` or `disallow()`. It always sets
// `os`: passing `std::nullopt` gives an `Os` that is present but has no conditions, which is a
// different input from a rule with no `os` at all.
Rule with_os(Rule rule, std::optional<std::string> name, std::optional<std::string> arch = {}) {
  rule.os = Os{.name = std::move(name), .arch = std::move(arch)};
  return rule;
}
Rule with_feature(Rule rule, std::string feature, bool value) {
  // `emplace` starts a fresh map, so the rule ends with exactly one feature, even if it was passed
  // in with others.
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

// Together the rows fix the decision: at least one matching allow is needed, and one matching
// disallow refuses whatever its position. So "disallow windows then allow" is false on Windows
// although the last rule matches, and an empty list is false too. Actions and names are compared
// with case, so "Allow" and "Windows" match nothing. A feature condition holds when its value
// equals the one in effect: custom resolution true, demo user false.
TEST(RulesAllow, Table) {
  Rule no_features = allow();
  // A present but empty map must act like no features at all: with no condition to fail, the rule
  // applies.
  no_features.features.emplace();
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
      {"custom resolution true",
       {with_feature(allow(), "has_custom_resolution", true)},
       true,
       true},
      {"custom resolution false",
       {with_feature(allow(), "has_custom_resolution", false)},
       false,
       false},
      {"demo user true", {with_feature(allow(), "is_demo_user", true)}, false, false},
      {"demo user false", {with_feature(allow(), "is_demo_user", false)}, true, true},
      {"empty features", {no_features}, true, true},
  };
  const TargetPlatform& windows = TargetPlatform::windows_x86_64();
  // Only the system changes in this copy, so the architecture stays x86_64; that is why
  // "linux-x86_64" matches here and "linux-arm64" does not.
  TargetPlatform linux_x64 = windows;
  linux_x64.os = "linux";
  for (const RulesCase& c : cases) {
    EXPECT_EQ(rules_allow(c.rules, windows), c.windows) << c.what;
    EXPECT_EQ(rules_allow(c.rules, linux_x64), c.linux_x64) << c.what;
  }
}

// An OS name may be the system alone or system and architecture joined by a dash. The joined form
// must match whole: "linux-arm6" is a prefix of "linux-arm64" and is still refused. A separate
// `arch` must match as well, so "linux" with "x86_64" fails on arm64.
TEST(RulesAllow, ArmPlatformMatchesJoinedNames) {
  TargetPlatform arm = TargetPlatform::windows_x86_64();
  arm.os = "linux";
  arm.arch = "arm64";
  EXPECT_TRUE(rules_allow(std::vector{with_os(allow(), "linux-arm64")}, arm));
  EXPECT_TRUE(rules_allow(std::vector{with_os(allow(), "linux")}, arm));
  EXPECT_FALSE(rules_allow(std::vector{with_os(allow(), "linux", "x86_64")}, arm));
  EXPECT_FALSE(rules_allow(std::vector{with_os(allow(), "linux-arm6")}, arm));
}

using testing::expect_round_trip;
using testing::read_as;
using testing::refusal;
using Rules = std::vector<Rule>;

TEST(RuleRecords, ReadInBothForms) {
  // A record may be an object with keys in any order or an array with its values by position.
  // Unknown keys such as `version` and `extra` are skipped, and null for an optional member reads
  // as absent.
  auto rules = read_as<Rules>(
      R"([{"action":"allow","os":{"name":"osx","version":"^10\\.5","extra":[1]}},)"
      R"(["allow",null,null],{"features":{"has_custom_resolution":true},"action":"disallow"}])");
  ASSERT_TRUE(rules.has_value()) << rules.error().message();
  ASSERT_EQ(rules->size(), 3u);
  EXPECT_EQ((*rules)[0], (Rule{.action = "allow", .os = Os{.name = "osx"}}));
  EXPECT_EQ((*rules)[1], (Rule{.action = "allow"}));
  EXPECT_EQ((*rules)[2].features->at("has_custom_resolution"), true);
  EXPECT_EQ(read_as<Rules>("[]").value(), Rules{});
  EXPECT_EQ(read_as<Rule>(R"({"action":"allow","os":["linux","x86"]})")->os,
            (Os{.name = "linux", .arch = "x86"}));
}

// The array form needs all its elements, so `["allow"]` is refused where an object with only
// `action` is accepted. Values are not converted: neither 1 nor "true" passes for a boolean.
TEST(RuleRecords, RefusalsNameWhatWasExpected) {
  struct Case {
    std::string_view text;
    std::string_view refusal;
  };
  const Case cases[] = {
      {R"({"os":{"name":"osx"}})", "missing field `action`"},
      {R"(["allow"])", "invalid length 1, expected struct Rule with 3 elements"},
      {R"({"action":"allow","action":"allow"})", "duplicate field `action`"},
      {R"({"action":"allow","features":{"x":1}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"action":"allow","features":{"x":"true"}})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"action":null})", "invalid type: null, expected a string"},
      {R"({"action":"allow","os":["osx"]})",
       "invalid length 1, expected struct Os with 2 elements"},
      {R"({"action":"allow","os":5})", "invalid type: integer `5`, expected struct Os"},
      {"null", "invalid type: null, expected struct Rule"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal<Rule>(c.text), c.refusal) << c.text;
  EXPECT_EQ(refusal<Rules>("[null]"), "invalid type: null, expected struct Rule");
  EXPECT_EQ(refusal<Rules>("{}"), "invalid type: map, expected a sequence");
}

// Optional members are left out on input but written as null, inside `os` too, so the output
// always carries the full set of keys.
TEST(RuleRecords, WrittenWithEveryKey) {
  expect_round_trip<Rules>(R"([{"action":"allow"}])",
                           R"([{"action":"allow","os":null,"features":null}])");
  expect_round_trip<Rules>(
      R"([{"action":"disallow","os":{"name":"osx"}}])",
      R"([{"action":"disallow","os":{"name":"osx","arch":null},"features":null}])");
  expect_round_trip<Rules>(R"([{"action":"allow","features":{"is_demo_user":false}}])",
                           R"([{"action":"allow","os":null,"features":{"is_demo_user":false}}])");
  expect_round_trip<Rules>("[]", "[]");
}

}  // namespace
}  // namespace tarvin::instance
