/*
 * Checks the functions that turn stored instance data into the values the interface shows: memory
 * sizes, game version and loader, optional mod sets, and the account a launch would use. They are
 * called directly on values built in the tests, mostly as tables of cases. The account tests run
 * resolve_view_account and launch_readiness on the same input, since the name and provider
 * reported by the second must belong to the account chosen by the first. The texts for a blocked
 * launch depend on the language set for the process.
 */
#include "backend/instance_values.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utils/tr.hpp"

namespace tarvin::backend {
namespace {

using instance::AuthProviderConfig;
using instance::ElyByProviderConfig;
using instance::MicrosoftProviderConfig;
using instance::TGProviderConfig;
using utils::AccountKey;

TEST(MemorySizes, ParseToMegabytes) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> mb;
  };
  // A bare number is already in megabytes and G multiplies by 1024, so "4G" gives 4096. One unit
  // letter in either case and one leading plus are allowed; fractions, "GB" and digits outside
  // ASCII are not. Overflow gives no value instead of wrapping: 18014398509481983 is 2^54 - 1 and
  // still fits after the multiplication, while one more would reach 2^64.
  const Case cases[] = {
      {"4G", 4096},
      {"4 g", 4096},
      {"6G", 6144},
      {"2048M", 2048},
      {"2048m", 2048},
      {"+2048", 2048},
      {"3072", 3072},
      {"\u00a0 512 M\u3000", 512},  // Unicode white space around the number and the unit
      {"0", 0},
      {"18446744073709551615", 18446744073709551615u},
      {"18014398509481983G", 18014398509481983u * 1024},  // the largest that fits
      {"18014398509481984G", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"4.5G", std::nullopt},
      {"4GB", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+G", std::nullopt},
      {"++4", std::nullopt},
      {"G", std::nullopt},
      {"M", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"4 096", std::nullopt},
      {"0x10", std::nullopt},
      {"4K", std::nullopt},
      {"٤G", std::nullopt},  // Arabic-Indic digit
  };
  for (const Case& c : cases) {
    // The quotes make the empty and blank cases visible in a failure message.
    EXPECT_EQ(parse_memory_size_mb(c.text), c.mb) << '"' << c.text << '"';
  }
}

TEST(LoaderNames, ComeFromTheLastVersionOfAChainOfTwoOrMore) {
  struct Case {
    std::vector<std::string> ids;
    std::optional<std::string> game_version, loader;
  };
  // The game version is the first id and the loader comes from the last, so "intermediate" in the
  // middle has no effect. A single id never names a loader, even if it looks like one.
  // "fabric-loader-" and "neoforge-" have to start the id, while Forge needs "-forge-" inside it;
  // "optifine-neoforge-1" meets none of these.
  const Case cases[] = {
      {{"1.20.1", "fabric-loader-0.15.11-1.20.1"}, "1.20.1", "Fabric"},
      {{"1.21.1", "neoforge-21.1.77"}, "1.21.1", "NeoForge"},
      {{"1.20.1", "1.20.1-forge-47.3.0"}, "1.20.1", "Forge"},
      {{"1.12.2", "intermediate", "1.12.2-forge-14.23.5.2860"}, "1.12.2", "Forge"},
      {{"1.21"}, "1.21", std::nullopt},
      {{"fabric-loader-0.15.11-1.20.1"}, "fabric-loader-0.15.11-1.20.1", std::nullopt},
      {{"1.20.1", "Fabric-Loader-0.15.11"}, "1.20.1", std::nullopt},  // case matters
      {{"1.20.1", "1.20.1-Forge-47.3.0"}, "1.20.1", std::nullopt},
      {{"1.20.1", "forge-47.3.0"}, "1.20.1", std::nullopt},  // the infix needs its dashes
      {{"1.20.1", "optifine-neoforge-1"}, "1.20.1", std::nullopt},
      {{"1.20.1", "quilt-loader-0.26"}, "1.20.1", std::nullopt},
      {{}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    instance::InstanceMetadata metadata;
    for (const auto& id : c.ids) {
      instance::VersionMetadata version;
      version.id = id;
      metadata.versions.push_back(std::move(version));
    }
    const auto summary = summarize_instance_metadata(metadata);
    SCOPED_TRACE(c.ids.empty() ? std::string("<empty chain>") : c.ids.back());
    EXPECT_EQ(summary.game_version, c.game_version);
    EXPECT_EQ(summary.loader, c.loader);
    // None of these versions states a Java version, so each summary falls back to "8".
    EXPECT_EQ(summary.required_java, "8");
  }
}

TEST(MetaSummaries, TakeMemoryJavaAndSetsFromTheMetadata) {
  instance::InstanceMetadata metadata;
  metadata.default_xmx = "6G";
  instance::VersionMetadata base;
  base.id = "1.20.6";
  base.java_version = instance::JavaVersion{};
  base.java_version->major_version = 21;
  metadata.versions.push_back(base);
  metadata.mod_sync.optional_sets.push_back({"shaders", std::string("Shaders"), true, {}});
  const auto summary = summarize_instance_metadata(metadata);
  // The text "6G" becomes 6 * 1024 = 6144 megabytes.
  EXPECT_EQ(summary.default_memory_mb, 6144u);
  EXPECT_EQ(summary.required_java, "21");
  ASSERT_EQ(summary.optional_sets.size(), 1u);
  EXPECT_EQ(summary.optional_sets[0].id, "shaders");

  // Text that is not a size leaves the memory unset and does not make the summary fail.
  metadata.default_xmx = "lots";
  EXPECT_EQ(summarize_instance_metadata(metadata).default_memory_mb, std::nullopt);
}

TEST(OptionalSetViews, NameByLanguageAndChoiceOverDefault) {
  // A name is either one string or a map by language code. The flag after it is the default, used
  // when the user has made no choice.
  const std::vector<instance::OptionalModSet> sets = {
      {"shaders",
       std::map<std::string, std::string>{{"en", "Shaders"}, {"ru", "Шейдеры"}},
       false,
       {}},
      {"minimap", std::string("  "), true, {}},
      {"voice", std::string("Voice chat"), true, {}},
  };
  // "voice" is switched off against its default, and "unknown" matches no set, so it must not
  // produce a view.
  const std::unordered_map<std::string, bool> choices = {{"voice", false}, {"unknown", true}};
  const auto views = build_optional_set_views(sets, "ru", choices);
  // The first flag is the state in effect and the second the default. They differ only for
  // "voice", the one set with a stored choice.
  const std::vector<bridge::OptionalModSetView> expected = {
      {"shaders", "Шейдеры", false, false},
      {"minimap", "minimap", true, true},  // a blank name shows the id
      {"voice", "Voice chat", false, true},
  };
  EXPECT_EQ(views, expected);
}

// Accounts named by a letter: the provider id's last byte and the username.
bridge::AccountView account(std::uint8_t provider_byte, std::string username,
                            AuthProviderConfig provider) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[15] = provider_byte;
  bridge::AccountView view;
  // The key takes a copy of the username, because the string is moved into user_info two lines
  // below; the order of the two must stay.
  view.key = AccountKey{utils::Uuid(bytes), username};
  view.provider = std::move(provider);
  view.user_info.username = std::move(username);
  return view;
}

TEST(ViewAccounts, OverrideThenSelectedThenFirstOfTheProvider) {
  // This provider and the next differ only in the client secret, and that is enough to make them
  // different providers.
  const AuthProviderConfig ely = ElyByProviderConfig{"client", "secret", "Tarvin Launcher"};
  const AuthProviderConfig ely_other = ElyByProviderConfig{"client", "other", "Tarvin Launcher"};
  const AuthProviderConfig tg_a = TGProviderConfig{"https://a.example/"};
  const AuthProviderConfig tg_b = TGProviderConfig{"https://b.example/"};
  const AuthProviderConfig microsoft = MicrosoftProviderConfig{};
  // Cases refer to these by index. Accounts 1 and 3 share a provider, which lets the table tell
  // the first match from the selected one.
  const std::vector<bridge::AccountView> accounts = {
      account(1, "Steve", microsoft),
      account(2, "Alex", ely),
      account(3, "Tg", tg_a),
      account(2, "Eve", ely),
  };
  const auto key = [&](std::size_t i) { return accounts[i].key; };
  // The provider is known but the username is not, so only a comparison of the full key finds it
  // missing.
  const AccountKey missing{accounts[1].key.provider_id, "Nobody"};

  struct Case {
    const char* what;
    std::optional<AuthProviderConfig> backend;
    std::optional<AccountKey> selected, override_;
    std::vector<bridge::AccountView> list;
    int expected;  // index into the list, -1 for none
    // True when the list holds an account the backend accepts, or when there is no backend; the
    // choice itself does not matter.
    bool compatible;
    // Expected only where no override is given and no account fits.
    bool blocked;
  };
  // An override wins even when its provider does not fit, and then nothing blocks the launch. If
  // its account is gone, no other takes its place: the result is none, though compatible stays
  // true because Alex is in the list. Without an override, the selected account counts only if it
  // exists and fits the backend; otherwise the first fitting one is taken.
  const Case cases[] = {
      {"no backend, nothing chosen: the first account",
       std::nullopt,
       {},
       {},
       accounts,
       0,
       true,
       false},
      {"no backend, selected", std::nullopt, key(2), {}, accounts, 2, true, false},
      {"no backend, selected gone: the first", std::nullopt, missing, {}, accounts, 0, true, false},
      {"no backend, no accounts", std::nullopt, {}, {}, {}, -1, true, false},
      {"backend, selected of another provider: first of the provider",
       ely,
       key(0),
       {},
       accounts,
       1,
       true,
       false},
      {"backend, selected of the provider", ely, key(3), {}, accounts, 3, true, false},
      {"backend, nothing selected", ely, {}, {}, accounts, 1, true, false},
      {"backend without an account of it", ely_other, key(1), {}, accounts, -1, false, true},
      {"telegram by base URL", tg_b, {}, {}, accounts, -1, false, true},
      {"telegram of the same URL", tg_a, {}, {}, accounts, 2, true, false},
      {"override of another provider wins", ely_other, key(1), key(0), accounts, 0, false, false},
      {"override of a missing account: none and no blocker",
       ely,
       {},
       missing,
       accounts,
       -1,
       true,
       false},
      {"backend, no accounts at all", microsoft, {}, {}, {}, -1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto* chosen = resolve_view_account(c.backend, c.selected, c.override_, c.list);
    if (c.expected < 0) {
      EXPECT_EQ(chosen, nullptr);
    } else {
      // The result points into the list that was passed in, so addresses are compared, and the
      // list has to outlive the pointer.
      EXPECT_EQ(chosen, &c.list[static_cast<std::size_t>(c.expected)]);
    }
    const auto readiness = launch_readiness(c.backend, c.selected, c.override_, c.list);
    EXPECT_EQ(readiness.has_compatible_account, c.compatible);
    EXPECT_EQ(readiness.launch_blocker.has_value(), c.blocked);
    // Name and provider are filled in only when an account was chosen, so they are compared only
    // for a real index.
    EXPECT_EQ(readiness.launch_account_name.has_value(), c.expected >= 0);
    if (c.expected >= 0) {
      const auto& expected = c.list[static_cast<std::size_t>(c.expected)];
      EXPECT_EQ(readiness.launch_account_name, expected.user_info.username);
      EXPECT_EQ(readiness.launch_account_provider, expected.provider);
    }
  }
}

TEST(ViewAccounts, BlockerFollowsTheLanguageFlag) {
  // With a backend and no accounts at all, the launch is blocked in both halves of the test, and
  // only the language changes.
  const std::optional<AuthProviderConfig> microsoft = MicrosoftProviderConfig{};
  utils::set_language(utils::Language::Russian);
  EXPECT_EQ(launch_readiness(microsoft, {}, {}, {}).launch_blocker,
            "Выберите подходящий аккаунт или переопределение аккаунта перед запуском.");
  // The same call now gives the English text, so the message is picked anew at each call. The flag
  // is shared by the whole process, and the test leaves it on English.
  utils::set_language(utils::Language::English);
  EXPECT_EQ(launch_readiness(microsoft, {}, {}, {}).launch_blocker,
            "Select a compatible account or choose an instance account override before launching.");
}

}  // namespace
}  // namespace tarvin::backend
