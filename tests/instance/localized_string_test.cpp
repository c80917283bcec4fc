/*
 * Checks a display text that is either one plain string or a map from language to string. Reading
 * and writing are tested first, including which JSON values are refused. The selection tests then
 * parse such texts and ask for a language, following the fallback from the exact tag to its first
 * part, to "en", and to another text that is present, with blank texts skipped and the result
 * trimmed.
 */
#include "instance/localized_string.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "instance/record_checks.hpp"

namespace tarvin::instance {
namespace {

using testing::expect_round_trip;
using testing::read_as;
using testing::refusal;

// Reports a refused text as a test failure and goes on with an empty value, so a faulty case does
// not end the calling test.
LocalizedString read_text(std::string_view json) {
  auto value = read_as<LocalizedString>(json);
  EXPECT_TRUE(value.has_value()) << json << ": " << value.error().message();
  return value ? *value : LocalizedString{};
}

TEST(LocalizedString, ReadsBothFormsAndWritesThemBack) {
  expect_round_trip<LocalizedString>(R"("Pack")", R"("Pack")");
  expect_round_trip<LocalizedString>(R"( {"ru": "Сборка", "en": "Pack"} )",
                                     R"({"en":"Pack","ru":"Сборка"})");
  expect_round_trip<LocalizedString>("{}", "{}");
  // Keys in byte order, a later duplicate replacing the earlier.
  expect_round_trip<LocalizedString>(R"({"ru":"a","en":"b","ru":"c","EN":"d"})",
                                     R"({"EN":"d","en":"b","ru":"c"})");
}

TEST(LocalizedString, RefusesEveryOtherValue) {
  const std::string mismatch = "data did not match any variant of untagged enum LocalizedString";
  // One non-string member refuses the whole map, even beside a good one as in the last case.
  for (std::string_view json :
       {"null", "5", "true", R"(["a"])", R"({"en":5})", R"({"en":"a","ru":null})"}) {
    EXPECT_EQ(refusal<LocalizedString>(json), mismatch) << json;
  }
}

TEST(LocalizedString, PicksTheTextForALanguage) {
  struct Case {
    std::string_view json;
    std::string_view language;
    std::optional<std::string> text;
  };
  // For "ru-RU", a map with "en" and "ru" gives the "ru" text, but an own "ru-RU" entry wins. For
  // "ru", the map with a blank "de" and " Paquet " under "fr" gives "Paquet". When every text is
  // blank there is no result.
  const Case cases[] = {
      {R"({"en":"Pack","ru":"Сборка"})", "ru", "Сборка"},
      {R"({"en":"Pack","ru":"Сборка"})", "en", "Pack"},
      {R"({"en":"Pack","ru":"Сборка"})", "ru-RU", "Сборка"},
      {R"({"en":"Pack","ru":"Сборка"})", "ru_RU", "Сборка"},
      {R"({"en":"Pack","ru":"Сборка","ru-RU":"Своя"})", "ru-RU", "Своя"},
      {R"({"en":"Pack","ru":"Сборка"})", "de", "Pack"},
      // A separator at the start is no language part.
      {R"({"":"empty","en":"Pack"})", "-ru", "Pack"},
      {R"({"de":"Paket"})", "ru", "Paket"},
      {R"({"de":"Paket"})", "en", "Paket"},
      {R"({"en":"Pack","ru":"   "})", "ru", "Pack"},
      {R"({"de":"  ","fr":" Paquet "})", "ru", "Paquet"},
      {R"({"en":" ","ru":""})", "ru", std::nullopt},
      {"{}", "en", std::nullopt},
      {R"("  Pack  ")", "ru", "Pack"},
      {R"("\t\n ")", "en", std::nullopt},
      // Unicode white space (no-break space, ideographic space) is trimmed too; other text is not.
      {"\"\u00a0Pack\u3000\"", "en", "Pack"},
      {"\"\u00a0\u2003\"", "en", std::nullopt},
      {"\"\u200bPack\"", "en", "\u200bPack"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(localized_text(read_text(c.json), c.language), c.text)
        << c.json << " for " << c.language;
  }
}

TEST(LocalizedString, TrimmingNeverCutsIntoMalformedText) {
  // A no-break space is the byte pair C2 A0 in UTF-8. A lone A0 at the start or a lone C2 at the
  // end is only half of it and must not be trimmed as white space.
  const LocalizedString text(std::string("\xa0 x \xc2"));
  EXPECT_EQ(localized_text(text, "en"), std::string("\xa0 x \xc2"));
}

}  // namespace
}  // namespace tarvin::instance
