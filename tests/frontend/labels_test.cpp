#include "frontend/labels.hpp"

#include <gtest/gtest.h>

#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

struct LanguageScope {
  explicit LanguageScope(utils::Language language) : saved(utils::current_language()) {
    utils::set_language(language);
  }
  ~LanguageScope() { utils::set_language(saved); }
  utils::Language saved;
};

TEST(FrontendLabels, ProviderNamesInBothLanguages) {
  struct Row {
    instance::AuthProviderConfig config;
    const char* long_en;
    const char* short_en;
    const char* long_ru;
    const char* short_ru;
  };
  const Row rows[] = {
      {instance::MicrosoftProviderConfig{}, "Microsoft", "Microsoft", "Microsoft", "Microsoft"},
      {instance::TGProviderConfig{"https://auth.example/Base/"},
       "Telegram (https://auth.example/Base/)", "Telegram", "Telegram (https://auth.example/Base/)",
       "Telegram"},
      {instance::TGProviderConfig{""}, "Telegram ()", "Telegram", "Telegram ()", "Telegram"},
      {instance::ElyByProviderConfig{"id", "secret"}, "Ely.by", "Ely.by", "Ely.by", "Ely.by"},
      {instance::OfflineProviderConfig{}, "Offline", "Offline", "Офлайн", "Офлайн"},
  };
  for (const Row& row : rows) {
    {
      LanguageScope english(utils::Language::English);
      EXPECT_EQ(provider_label(row.config), row.long_en);
      EXPECT_EQ(provider_short_label(row.config), row.short_en);
    }
    LanguageScope russian(utils::Language::Russian);
    EXPECT_EQ(provider_label(row.config), row.long_ru);
    EXPECT_EQ(provider_short_label(row.config), row.short_ru);
  }
}

TEST(FrontendLabels, InitialsTakeTheFirstCharacterOfTheFirstTwoWords) {
  struct Row {
    const char* name;
    std::vector<std::string> initials;
  };
  const Row rows[] = {
      {"  alpha   beta  gamma ", {"a", "b"}},
      {"Иван", {"И"}},
      {"Ёлка Пётр", {"Ё", "П"}},
      {"\U0001F600smile face", {"\U0001F600", "f"}},
      {"    ", {}},
      {"", {}},
      // Only the blank separates: a tab belongs to the word.
      {"\tx y", {"\t", "y"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(name_initials(row.name), row.initials) << row.name;
  }
}

}  // namespace
}  // namespace tarvin::frontend
