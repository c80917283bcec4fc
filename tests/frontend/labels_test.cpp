/*
 * Checks the helpers that turn launcher data into display text, plus the filter that picks the
 * instances of one backend. Labels that depend on the language are read under an English and then
 * a Russian LanguageScope, from tables of expected texts. The initials and the filter are plain
 * functions of their arguments.
 */
#include "frontend/labels.hpp"

#include <gtest/gtest.h>

#include "support/language_scope.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using test::LanguageScope;

// The long Telegram label shows the base URL exactly as configured, even when it is empty, which
// gives "Telegram ()". The short label leaves it out.
TEST(FrontendLabels, ProviderNamesInBothLanguages) {
  struct Row {
    utils::AuthProviderConfig config;
    const char* long_en;
    const char* short_en;
    const char* long_ru;
    const char* short_ru;
  };
  const Row rows[] = {
      {utils::MicrosoftProviderConfig{}, "Microsoft", "Microsoft", "Microsoft", "Microsoft"},
      {utils::TGProviderConfig{"https://auth.example/Base/"},
       "Telegram (https://auth.example/Base/)", "Telegram", "Telegram (https://auth.example/Base/)",
       "Telegram"},
      {utils::TGProviderConfig{""}, "Telegram ()", "Telegram", "Telegram ()", "Telegram"},
      {utils::ElyByProviderConfig{"id", "secret"}, "Ely.by", "Ely.by", "Ely.by", "Ely.by"},
      {utils::OfflineProviderConfig{}, "Offline", "Offline", "Офлайн", "Офлайн"},
  };
  for (const Row& row : rows) {
    {
      // The inner block ends the English scope before the Russian one begins, so the two do not
      // overlap.
      LanguageScope english(utils::Language::English);
      EXPECT_EQ(provider_label(row.config), row.long_en);
      EXPECT_EQ(provider_short_label(row.config), row.short_en);
    }
    LanguageScope russian(utils::Language::Russian);
    EXPECT_EQ(provider_label(row.config), row.long_ru);
    EXPECT_EQ(provider_short_label(row.config), row.short_ru);
  }
}

// Runs of blanks make no empty words, and a character is a whole code point: "Ё" takes two bytes
// in UTF-8 and the emoji four, so cutting at one byte would break both.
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

// 18446744073709551615 is the largest unsigned 64-bit value; passing the count through a signed
// type would print a negative number.
TEST(FrontendLabels, BackendStatusTexts) {
  using Status = bridge::BackendFetchStatus;
  struct Row {
    Status status;
    const char* en;
    const char* ru;
  };
  const Row rows[] = {
      {Status::NotFetched{}, "not fetched", "не загружено"},
      {Status::Refreshing{}, "Refreshing...", "Обновление..."},
      {Status::Ready{0}, "Published: 0", "Опубликовано: 0"},
      {Status::Ready{18446744073709551615u}, "Published: 18446744073709551615",
       "Опубликовано: 18446744073709551615"},
      {Status::Offline{}, "offline", "офлайн"},
      // The backend wrote it in its language; it is shown as it came, braces too.
      {Status::Failed{"Не удалось: {}"}, "Не удалось: {}", "Не удалось: {}"},
  };
  for (const Row& row : rows) {
    {
      LanguageScope english(utils::Language::English);
      EXPECT_EQ(backend_status_label(row.status), row.en);
    }
    LanguageScope russian(utils::Language::Russian);
    EXPECT_EQ(backend_status_label(row.status), row.ru);
  }
}

TEST(FrontendLabels, InstancesOfABackendMatchItsUrlExactly) {
  // A null url leaves backend_url unset, as for a local instance. Any other url must parse, since
  // the result is dereferenced unchecked.
  auto view = [](const char* handle, const char* url) {
    bridge::InstanceView view;
    view.handle = handle;
    if (url != nullptr) view.backend_url = *utils::Url::parse(url);
    return view;
  };
  const std::vector<bridge::InstanceView> views{
      view("a", "https://packs.example/manifest.json"), view("local", nullptr),
      view("b", "https://packs.example/manifest.json/"), view("c", "https://other.example/"),
      view("d", "https://packs.example/manifest.json")};
  auto handles = [](const std::vector<bridge::InstanceView>& kept) {
    std::vector<std::string> out;
    for (const auto& view : kept) out.push_back(view.handle);
    return out;
  };
  // A trailing slash makes a different backend: "a" and "d" match here, "b" only in the next
  // check.
  EXPECT_EQ(handles(instances_of_backend(views, "https://packs.example/manifest.json")),
            (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(handles(instances_of_backend(views, "https://packs.example/manifest.json/")),
            (std::vector<std::string>{"b"}));
  // An empty URL must not pick up "local", which has no backend at all.
  EXPECT_TRUE(instances_of_backend(views, "").empty());
  // The query is not normalised, so a host in another case matches nothing.
  EXPECT_TRUE(instances_of_backend(views, "https://PACKS.example/manifest.json").empty());
  EXPECT_EQ(instances_of_backend(views, "https://other.example/").front(), views[3]);
}

}  // namespace
}  // namespace tarvin::frontend
