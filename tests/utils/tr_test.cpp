/*
 * Checks how the language is chosen, from a configured tag, from a system tag, from a bare code
 * and from the process environment. The tag test is a plain table over parse_language_tag and
 * leaves nothing behind. The other two change state that outlives them, so order matters there:
 * the code test ends by setting English, and the environment test holds a LocaleEnvironment whose
 * destructor writes the old variables back after the last case.
 */
#include "utils/tr.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/environment.hpp"
#include "utils/platform/system_language.hpp"
#include "utils/platform/target_platform.hpp"

namespace tarvin::utils {
namespace {

// The primary subtag ends at the first "-" or "_" and is compared with case: "ru_RU.UTF-8" is cut
// to "ru" and matches, while "RU-ru" is cut to "RU" and gives English.
TEST(LanguageTags, ConfiguredTagDecidesAloneThenTheSystemTag) {
  struct Case {
    std::optional<std::string_view> configured;
    std::optional<std::string_view> system;
    std::string_view expected;
  };
  // An empty configured tag still counts as configured, so "" with "ru-RU" from the system gives
  // English; only an absent one lets the system tag decide.
  const Case cases[] = {
      {"ru", std::nullopt, "ru"},
      {"ru-RU", std::nullopt, "ru"},
      {"ru_RU", "en-US", "ru"},
      {"en", "ru-RU", "en"},
      {"fr-FR", "ru-RU", "en"},  // a configured tag never falls back to the system's
      {"de", std::nullopt, "en"},
      {"RU", std::nullopt, "en"},
      {"Ru", "ru", "en"},
      {"", "ru-RU", "en"},
      {"-ru", std::nullopt, "en"},  // empty primary subtag: the whole tag, which is not "ru"
      {"ru-", std::nullopt, "ru"},
      {"rus", std::nullopt, "en"},
      {std::nullopt, "ru-RU", "ru"},
      {std::nullopt, "ru_RU.UTF-8", "ru"},
      {std::nullopt, "ru", "ru"},
      {std::nullopt, "en-US", "en"},
      {std::nullopt, "-ru", "en"},  // empty primary subtag of a system tag: English
      {std::nullopt, "_RU", "en"},
      {std::nullopt, "RU-ru", "en"},
      {std::nullopt, std::nullopt, "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "configured " << c.configured.value_or("<none>")
                                      << ", system " << c.system.value_or("<none>"));
    EXPECT_EQ(parse_language_tag(c.configured, c.system), c.expected);
  }
}

TEST(LanguageTags, OnlyTheExactCodeRuSetsRussian) {
  const std::pair<std::string_view, Language> cases[] = {
      {"ru", Language::Russian}, {"en", Language::English},    {"", Language::English},
      {"RU", Language::English}, {"ru-RU", Language::English}, {"russian", Language::English},
  };
  for (const auto& [code, expected] : cases) {
    // Starting from the opposite language makes every row need a real change: "RU" begins at
    // Russian and must be moved to English, so a call that did nothing would fail.
    set_language(expected == Language::Russian ? Language::English : Language::Russian);
    set_language_code(code);
    EXPECT_EQ(current_language(), expected) << code;
  }
  set_language(Language::English);
}

// Sets the four locale variables for one case and puts the old values back.
class LocaleEnvironment {
 public:
  // A variable that is not set leaves its slot without a value, which keeps it apart from one set
  // to an empty text.
  LocaleEnvironment() {
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      const char* value = std::getenv(kNames[i]);
      // The text is copied because later changes to the environment may invalidate the pointer
      // getenv returned.
      if (value != nullptr) saved_[i] = value;
    }
  }
  ~LocaleEnvironment() {
    for (std::size_t i = 0; i < std::size(kNames); ++i) set(kNames[i], saved_[i]);
  }
  static void set(const char* name, const std::optional<std::string>& value) {
    test::set_env(name, value);
  }
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

 private:
  // Slot i belongs to kNames[i], so the size must grow with that list.
  std::optional<std::string> saved_[4];
};

TEST(SystemLanguage, FirstNamedLocaleVariableWinsAndCOrPosixNameNone) {
  // Windows names the language through the user's locale, not through these variables.
  if (platform::TargetPlatform::host().os != "linux") GTEST_SKIP() << "Linux's variables";
  struct Case {
    std::optional<std::string> language, lc_all, lc_messages, lang;
    std::optional<std::string> tag;
    std::string_view detected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "en"},
      {std::nullopt, std::nullopt, std::nullopt, "ru_RU.UTF-8", "ru_RU.UTF-8", "ru"},
      {"ru:en", "en_US.UTF-8", std::nullopt, "en_US.UTF-8", "ru", "ru"},
      {"en_GB:ru", std::nullopt, std::nullopt, "ru_RU.UTF-8", "en_GB", "en"},
      {":ru", "", "ru_RU", "en_US", "ru_RU", "ru"},  // an empty first item names none
      {"", "C", "POSIX", "ru_RU.UTF-8", "ru_RU.UTF-8", "ru"},
      {std::nullopt, "C.UTF-8", std::nullopt, std::nullopt, std::nullopt, "en"},
      {std::nullopt, std::nullopt, "POSIX", "C", std::nullopt, "en"},
      {std::nullopt, std::nullopt, "ru_UA", "en_US", "ru_UA", "ru"},
  };
  // Constructed before the first change, so that it saves the values the process started with.
  LocaleEnvironment restore;
  for (const Case& c : cases) {
    // All four are written for every case, absent ones included, so neither the machine's own
    // locale nor the preceding row can decide the answer.
    LocaleEnvironment::set("LANGUAGE", c.language);
    LocaleEnvironment::set("LC_ALL", c.lc_all);
    LocaleEnvironment::set("LC_MESSAGES", c.lc_messages);
    LocaleEnvironment::set("LANG", c.lang);
    SCOPED_TRACE(c.tag.value_or("<none>"));
    // The tag comes back as written, encoding suffix included; only the second check reduces it to
    // a language.
    EXPECT_EQ(platform::system_language_tag(), c.tag);
    EXPECT_EQ(detect_system_language(), c.detected);
  }
}

}  // namespace
}  // namespace tarvin::utils
