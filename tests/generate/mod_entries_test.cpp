#include "generate/mod_entries.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvin::generate {
namespace {

instance::ModEntry mod(std::string id, std::vector<std::string> os = {}) {
  return instance::ModEntry{.mod_id = std::move(id), .object = {}, .os = std::move(os)};
}

TEST(ModEntries, SortedByModIdInByteOrderKeepingTies) {
  std::vector<instance::ModEntry> entries = {mod("b", {"1"}), mod("B"), mod("a-b"), mod("a"),
                                             mod("b", {"2"})};
  sort_mod_entries(entries);
  std::vector<std::string> order;
  for (const auto& entry : entries) {
    order.push_back(entry.mod_id + (entry.os.empty() ? "" : "/" + entry.os[0]));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "a-b", "b/1", "b/2"}));
}

TEST(ModEntries, DuplicateModIds) {
  struct Case {
    std::string name;
    std::vector<instance::ModEntry> entries;
    std::optional<std::string> duplicate;
  };
  const std::vector<Case> cases = {
      {"distinct ids", {mod("a"), mod("b")}, std::nullopt},
      {"disjoint OS lists", {mod("a", {"windows"}), mod("a", {"osx", "linux"})}, std::nullopt},
      {"a shared OS", {mod("a", {"windows"}), mod("a", {"windows", "linux"})}, "a"},
      {"both unrestricted", {mod("a"), mod("a")}, "a"},
      {"one unrestricted", {mod("a", {"linux"}), mod("a")}, "a"},
      {"first pair reported",
       {mod("a", {"osx"}), mod("a", {"linux"}), mod("b"), mod("b"), mod("a", {"osx"})},
       "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = check_duplicate_mod_ids(c.entries);
    if (!c.duplicate) {
      EXPECT_TRUE(checked) << checked.error().message();
      continue;
    }
    ASSERT_FALSE(checked);
    ASSERT_TRUE(checked.error().is<GenerateError::DuplicateModId>());
    EXPECT_EQ(checked.error().get_if<GenerateError::DuplicateModId>()->text, *c.duplicate);
  }
}

TEST(ModEntries, ModSyncPolicyAgainstThePack) {
  auto set = [](std::string id, std::vector<std::string> mods) {
    return instance::OptionalModSet{.id = std::move(id),
                                    .display_name = instance::LocalizedString(std::string("x")),
                                    .mod_ids = std::move(mods)};
  };
  auto policy = [](std::vector<std::string> required, std::vector<std::string> blocked,
                   std::vector<instance::OptionalModSet> sets = {}) {
    instance::ModSyncSettings settings;
    settings.required = std::move(required);
    settings.blocked = std::move(blocked);
    settings.optional_sets = std::move(sets);
    return settings;
  };
  struct Case {
    std::string name;
    instance::ModSyncSettings settings;
    std::string failure;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"empty policy", {}, ""},
      {"a fitting policy", policy({"foo"}, {"evil"}, {set("extras", {"bar"})}), ""},
      {"blocked mod in the pack", policy({}, {"foo"}), "blocked mod id appears in mod pack: foo"},
      {"blocked twice", policy({}, {"evil", "evil"}),
       "mod id appears in more than one mod sync policy: evil"},
      {"required mod not in the pack", policy({"nope"}, {}),
       "optional/required override not present in mod pack: nope"},
      {"required and optional", policy({"bar"}, {}, {set("extras", {"bar"})}),
       "mod id appears in more than one mod sync policy: bar"},
      {"blocked and required, absent from the pack", policy({"x"}, {"x"}),
       "optional/required override not present in mod pack: x"},
      {"two sets of one id", policy({}, {}, {set("extras", {"foo"}), set("extras", {"bar"})}),
       "duplicate optional mod set id: extras"},
      {"one mod in two sets", policy({}, {}, {set("one", {"foo"}), set("two", {"foo"})}),
       "mod id appears in more than one mod sync policy: foo"},
      {"optional mod not in the pack", policy({}, {}, {set("one", {"gone"})}),
       "optional/required override not present in mod pack: gone"},
  };
  const std::vector<instance::ModEntry> pack = {mod("bar"), mod("foo")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = check_mod_sync_policy(c.settings, pack);
    if (c.failure.empty()) {
      EXPECT_TRUE(checked) << checked.error().message();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(), c.failure);
    }
  }
  // Without mods every required id is missing.
  auto no_pack = check_mod_sync_policy(policy({"foo"}, {}), {});
  ASSERT_FALSE(no_pack);
  EXPECT_EQ(no_pack.error().message(), "optional/required override not present in mod pack: foo");
}

}  // namespace
}  // namespace tarvin::generate
