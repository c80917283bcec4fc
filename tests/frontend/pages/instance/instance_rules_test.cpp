/*
 * Checks the rules an instance's page follows for Java and GC choices, account marking, tabs,
 * overview buttons, folder paths and memory. Each test builds plain values by hand, passes them to
 * one or two free functions and compares what comes back, so nothing is launched and no window is
 * opened. The larger tests are tables in which a row holds the inputs and the expected result.
 * Where a result is translated text, a LanguageScope has to be in force at the moment the label is
 * computed. The view_with helper builds the instances for the overview and Java path tests.
 */
#include "frontend/pages/instance/instance_rules.hpp"

#include <gtest/gtest.h>

#include "support/language_scope.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using utils::JvmGcPreset;

using test::LanguageScope;

// Pins a strict parse: one optional plus sign, then decimal digits to the end of the text, with 8
// as the answer for everything else. A leading zero does not switch to octal, so "021" gives 21.
// Zero is a valid result and not a failure. The largest 64-bit value is kept, while one more falls
// back to 8 instead of wrapping to 0.
TEST(InstanceRules, JavaMajorParsing) {
  struct Row {
    std::optional<std::string_view> text;
    std::uint64_t major;
  };
  const Row rows[] = {
      {"21", 21},        {"+21", 21},
      {"021", 21},       {"17", 17},
      {"0", 0},          {"18446744073709551615", 18446744073709551615ULL},
      {std::nullopt, 8}, {"", 8},
      {"+", 8},          {"-", 8},
      {"-21", 8},        {"21.0", 8},
      {"2a", 8},         {" 21", 8},
      {"++21", 8},       {"18446744073709551616", 8},
  };
  for (const Row& row : rows) {
    // An absent text cannot be dereferenced, so the failure message substitutes a word for it.
    EXPECT_EQ(java_major(row.text), row.major) << (row.text ? *row.text : "(absent)");
  }
}

// The list depends on the Java major: ZGC is offered at 21 and left out at 17, which moves the
// later entries up by one. Positions are therefore meaningful only together with the list they
// were taken from.
TEST(InstanceRules, GcListByJavaMajorAndItsValues) {
  const auto java21 = gc_presets(21);
  const auto java17 = gc_presets(17);
  EXPECT_EQ(java21, (std::vector{JvmGcPreset::Default, JvmGcPreset::Zgc, JvmGcPreset::G1gc,
                                 JvmGcPreset::None}));
  EXPECT_EQ(java17, (std::vector{JvmGcPreset::Default, JvmGcPreset::G1gc, JvmGcPreset::None}));
  // Java 25 gets the same list as 21, so the ZGC entry is not tied to one exact version.
  EXPECT_EQ(gc_presets(25), java21);

  // The second entry stands for a different stored value on each list.
  EXPECT_EQ(utils::jvm_gc_preset_name(*gc_preset_at(java21, 1)), "zgc");
  EXPECT_EQ(utils::jvm_gc_preset_name(*gc_preset_at(java17, 1)), "g1gc");
  EXPECT_EQ(gc_preset_at(java17, 2), JvmGcPreset::None);
  // Index 3 equals the length of the three-entry list, the first position past its end. The lookup
  // answers with nullopt there instead of reading beyond the list.
  EXPECT_EQ(gc_preset_at(java17, 3), std::nullopt);

  // A stored ZGC that Java 17 cannot use shows Default selected.
  EXPECT_EQ(selected_gc_index(java17, JvmGcPreset::Zgc), 0);
  EXPECT_EQ(selected_gc_index(java17, JvmGcPreset::None), 2);
  // G1GC sits at index 2 here, but at index 1 on the Java 17 list, because ZGC comes before it.
  EXPECT_EQ(selected_gc_index(java21, JvmGcPreset::G1gc), 2);
}

TEST(InstanceRules, GcEntryLabelsInBothLanguages) {
  struct Row {
    JvmGcPreset preset;
    std::uint64_t major;
    std::optional<std::uint64_t> override_mb;
    const char* en;
    const char* ru;
  };
  // Default names the collector it resolves to, and that needs both conditions: Java 21 with 8192
  // MB gives ZGC, 8191 MB gives G1GC, and Java 17 stays on G1GC even with 16384 MB. Without an
  // override the label says G1GC. The explicit presets ignore the memory value and show their own
  // name.
  const Row rows[] = {
      {JvmGcPreset::Default, 21, 8192, "Default (ZGC)", "По умолчанию (ZGC)"},
      {JvmGcPreset::Default, 21, 8191, "Default (G1GC)", "По умолчанию (G1GC)"},
      {JvmGcPreset::Default, 21, std::nullopt, "Default (G1GC)", "По умолчанию (G1GC)"},
      {JvmGcPreset::Default, 17, 16384, "Default (G1GC)", "По умолчанию (G1GC)"},
      {JvmGcPreset::Zgc, 21, std::nullopt, "ZGC", "ZGC"},
      {JvmGcPreset::G1gc, 17, std::nullopt, "G1GC", "G1GC"},
      {JvmGcPreset::None, 17, std::nullopt, "None", "Нет"},
  };
  for (const Row& row : rows) {
    {
      // The inner block ends the English scope before the Russian one starts, so the two never
      // overlap within a row.
      LanguageScope english(utils::Language::English);
      EXPECT_EQ(gc_entry_label(row.preset, row.major, row.override_mb), row.en);
    }
    LanguageScope russian(utils::Language::Russian);
    EXPECT_EQ(gc_entry_label(row.preset, row.major, row.override_mb), row.ru);
  }
}

// An Override row is marked when its key equals the instance's override. A Select row is judged in
// steps: an override leaves it unmarked, otherwise an explicit selection decides by key, and only
// without a selection does the launch account count.
TEST(InstanceRules, AccountRowMarking) {
  const auto provider_a = *utils::Uuid::parse("11111111-2222-3333-4444-555555555555");
  const auto provider_b = *utils::Uuid::parse("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
  const utils::AuthProviderConfig telegram = utils::TGProviderConfig{"https://a.example/"};
  // Same provider kind as telegram with another URL, so a comparison by kind alone would fail the
  // row that uses it.
  const utils::AuthProviderConfig other_telegram = utils::TGProviderConfig{"https://b.example/"};
  bridge::AccountView steve;
  steve.key = {provider_a, "Steve"};
  steve.provider = telegram;
  bridge::AccountView alex;
  alex.key = {provider_b, "Alex"};
  alex.provider = utils::OfflineProviderConfig{};

  struct Row {
    const char* name;
    std::optional<utils::AccountKey> selected;
    std::optional<utils::AccountKey> override_key;
    std::optional<utils::AuthProviderConfig> launch_provider;
    std::optional<std::string> launch_name;
    // Points at steve or alex above, which must outlive the table.
    const bridge::AccountView* account;
    AccountRowMode mode;
    bool marked;
  };
  // The launch account needs both provider and name to match: "steve" does not match "Steve", and
  // a provider without a name marks nothing. A selection that fits no listed account still blocks
  // the fallback to the launch account, so no row is marked then.
  const Row rows[] = {
      {"override marks its own row", std::nullopt, alex.key, std::nullopt, std::nullopt, &alex,
       AccountRowMode::Override, true},
      {"override leaves others", std::nullopt, alex.key, std::nullopt, std::nullopt, &steve,
       AccountRowMode::Override, false},
      {"no override, override row", steve.key, std::nullopt, telegram, "Steve", &steve,
       AccountRowMode::Override, false},
      {"override hides the selection", steve.key, alex.key, telegram, "Steve", &steve,
       AccountRowMode::Select, false},
      {"selection marks its key", steve.key, std::nullopt, std::nullopt, std::nullopt, &steve,
       AccountRowMode::Select, true},
      {"selection wins over the launch account", alex.key, std::nullopt, telegram, "Steve", &steve,
       AccountRowMode::Select, false},
      {"selection of an unlisted key", utils::AccountKey{provider_a, "steve"}, std::nullopt,
       telegram, "Steve", &steve, AccountRowMode::Select, false},
      {"launch account marked", std::nullopt, std::nullopt, telegram, "Steve", &steve,
       AccountRowMode::Select, true},
      {"launch provider differs in its URL", std::nullopt, std::nullopt, other_telegram, "Steve",
       &steve, AccountRowMode::Select, false},
      {"launch name differs in case", std::nullopt, std::nullopt, telegram, "steve", &steve,
       AccountRowMode::Select, false},
      {"launch provider without a name", std::nullopt, std::nullopt, telegram, std::nullopt, &steve,
       AccountRowMode::Select, false},
      {"nothing known", std::nullopt, std::nullopt, std::nullopt, std::nullopt, &steve,
       AccountRowMode::Select, false},
  };
  for (const Row& row : rows) {
    bridge::InstanceView instance;
    instance.selected_account = row.selected;
    instance.account_override = row.override_key;
    instance.launch_account_provider = row.launch_provider;
    instance.launch_account_name = row.launch_name;
    EXPECT_EQ(account_row_marked(instance, *row.account, row.mode), row.marked) << row.name;
  }
}

TEST(InstanceRules, AccountRowIds) {
  // The braces and capitals check that the id is built from the parsed UUID, printed in lower case
  // without braces. The username goes in unchanged, including its space.
  const utils::AccountKey key{*utils::Uuid::parse("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}"),
                              "Steve Two"};
  EXPECT_EQ(account_row_id(AccountRowMode::Select, key),
            "select-account-aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee-Steve Two");
  EXPECT_EQ(account_row_id(AccountRowMode::Override, key),
            "override-account-aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee-Steve Two");
}

// Builds an instance from independent facts, so a test can combine a failed status with or without
// a folder. A backend URL is what makes the instance count as coming from the catalog; without one
// it is local.
bridge::InstanceView view_with(bridge::InstanceStatus status, bool folder_exists, bool from_backend,
                               bool installed = true) {
  bridge::InstanceView view;
  view.handle = "h";
  view.status = std::move(status);
  view.folder_exists = folder_exists;
  view.installed = installed;
  if (from_backend) view.backend_url = *utils::Url::parse("http://127.0.0.1:4000/catalog.json");
  return view;
}

// The optional mods tab takes second place once the view has at least one set. A requested tab
// that is not in the visible list is replaced by Overview, which covers a tab remembered from
// before the sets disappeared.
TEST(InstanceRules, TabsShowOptionalModsOnlyWithSetsAndFallBackToOverview) {
  using T = InstanceTab;
  bridge::InstanceView plain;
  bridge::InstanceView with_sets;
  with_sets.optional_set_views.push_back({.id = "shaders", .display_name = "Shaders"});
  const auto four = visible_instance_tabs(plain);
  const auto five = visible_instance_tabs(with_sets);
  EXPECT_EQ(four, (std::vector{T::Overview, T::JavaMemory, T::Account, T::Logs}));
  EXPECT_EQ(five, (std::vector{T::Overview, T::OptionalMods, T::JavaMemory, T::Account, T::Logs}));

  EXPECT_EQ(shown_instance_tab(T::OptionalMods, five), T::OptionalMods);
  EXPECT_EQ(shown_instance_tab(T::OptionalMods, four), T::Overview);  // the sets went away
  EXPECT_EQ(shown_instance_tab(T::Logs, four), T::Logs);
  // The value 200 is in no list, so it falls back in the same way as a hidden tab.
  EXPECT_EQ(shown_instance_tab(static_cast<T>(200), five), T::Overview);

  const LanguageScope russian(utils::Language::Russian);
  EXPECT_EQ(instance_tab_label(T::JavaMemory), "Java и память");
  EXPECT_EQ(instance_tab_label(T::Logs), "Логи");
}

TEST(InstanceRules, OverviewActionsByOriginStatusAndFolder) {
  using S = bridge::InstanceStatus;
  struct Row {
    const char* what;
    bridge::InstanceView view;
    OverviewActions actions;
  };
  // In these rows maintenance follows catalog origin and open_folder_enabled follows the folder's
  // existence. Resync needs a folder and is off while installing, yet stays on while launching or
  // running. Removal is offered for a local instance that failed before it was ever installed,
  // with or without a folder, while delete needs a local instance whose folder exists.
  const Row rows[] = {
      {"local installed",
       view_with(S::Installed{}, true, false),
       {.maintenance = false,
        .resync_enabled = true,
        .open_folder_enabled = true,
        .offers_remove = false,
        .delete_enabled = true}},
      {"local create failed before its folder",
       view_with(S::Failed{"x"}, false, false, false),
       {.maintenance = false,
        .resync_enabled = false,
        .open_folder_enabled = false,
        .offers_remove = true,
        .delete_enabled = false}},
      {"local create failed with its folder",
       view_with(S::Failed{"x"}, true, false, false),
       {.maintenance = false,
        .resync_enabled = true,
        .open_folder_enabled = true,
        .offers_remove = true,
        .delete_enabled = true}},
      {"installed local failed with its folder",
       view_with(S::Failed{"x"}, true, false),
       {.maintenance = false,
        .resync_enabled = true,
        .open_folder_enabled = true,
        .offers_remove = false,
        .delete_enabled = true}},
      {"catalog failed without folder",
       view_with(S::Failed{"x"}, false, true),
       {.maintenance = true,
        .resync_enabled = false,
        .open_folder_enabled = false,
        .offers_remove = false,
        .delete_enabled = false}},
      {"catalog installing",
       view_with(S::Installing{}, true, true),
       {.maintenance = true,
        .resync_enabled = false,
        .open_folder_enabled = true,
        .offers_remove = false,
        .delete_enabled = false}},
      {"catalog running",
       view_with(S::Running{}, true, true),
       {.maintenance = true,
        .resync_enabled = true,
        .open_folder_enabled = true,
        .offers_remove = false,
        .delete_enabled = false}},
      {"catalog launching",
       view_with(S::Launching{}, true, true),
       {.maintenance = true,
        .resync_enabled = true,
        .open_folder_enabled = true,
        .offers_remove = false,
        .delete_enabled = false}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(overview_actions(row.view), row.actions) << row.what;
  }
}

// The name must be a single path component. An empty name or "." would point at the instances
// directory itself, and ".." at its parent. Backslash and colon are refused even where the
// platform would accept them in a file name.
TEST(InstanceRules, InstanceFolderIsACheckedJoin) {
  const std::filesystem::path data = "/data";
  EXPECT_EQ(instance_folder_path(data, "My Pack"),
            std::filesystem::path("/data/instances/My Pack"));
  for (const std::string_view unsafe : {"", ".", "..", "../x", "a/b", "a\\b", "C:"}) {
    EXPECT_EQ(instance_folder_path(data, unsafe), std::nullopt) << unsafe;
  }
  // The explicit length of 3 keeps the embedded null in the view; built from the literal alone, it
  // would stop at "a".
  EXPECT_EQ(instance_folder_path(data, std::string_view("a\0b", 3)), std::nullopt);
}

TEST(InstanceRules, JavaPathWaitsOnlyForALocalCreateWithoutFolder) {
  using S = bridge::InstanceStatus;
  // Local, still installing and without a folder: the one combination here that locks the path. A
  // catalog instance without a folder stays unlocked.
  EXPECT_TRUE(java_path_locked(view_with(S::Installing{}, false, false)));
  EXPECT_FALSE(java_path_locked(view_with(S::Installed{}, true, false)));
  EXPECT_FALSE(java_path_locked(view_with(S::Available{}, false, true)));
}

TEST(InstanceRules, MemoryOverrideIsTheShownMemoryUnlessItIsTheDefault) {
  struct Row {
    std::optional<std::uint64_t> shown;
    std::optional<std::uint64_t> pack_default;
    std::optional<std::uint64_t> override_mb;
  };
  // The override is derived by comparing the two values, not read from a field. With 8192 shown
  // and a default of 4096 it is 8192; with 16384 on both sides it is absent, so an override equal
  // to the default cannot be told apart from none. A shown value without any default counts as an
  // override.
  const Row rows[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, 4096, std::nullopt},
      {8192, std::nullopt, 8192},
      {8192, 4096, 8192},
      {16384, 16384, std::nullopt},
  };
  for (const Row& row : rows) {
    bridge::InstanceView view;
    view.memory_mb = row.shown;
    view.default_memory_mb = row.pack_default;
    EXPECT_EQ(memory_override_of(view), row.override_mb);
  }
}

}  // namespace
}  // namespace tarvin::frontend
