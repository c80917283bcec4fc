/*
 * Pins how a version list is searched, how its rows map to identifiers and back, and how a choice
 * fares when the items are replaced. The first tests drive a bare VersionList, one checks the pure
 * decision in choice_after_replacement, and the last runs the same rules through a
 * SearchableSelect that owns the list. Searching folds case and trims the query, while identity is
 * byte for byte, and the tests hold these two notions apart.
 */
#include "frontend/dialogs/create_local/version_list.hpp"

#include <QLineEdit>
#include <QTest>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/component/embedded_icons.hpp"
#include "frontend/qt_app.hpp"

namespace tarvin::frontend {
namespace {

using Ids = std::vector<std::string>;

// Walks the rows the current search leaves, in list order. Dereferencing identifier(row) relies on
// each row below item_count() having one.
Ids matched(const VersionList& list) {
  Ids out;
  for (std::size_t row = 0; row < list.item_count(); ++row) {
    out.emplace_back(*list.identifier(row));
  }
  return out;
}

// The query is trimmed, then compared as a folded prefix: "  1.2 \t" finds "1.20.1" but not
// "x1.20". "is" misses "İstanbul" because the folded name has U+0307 between the i and the s, and
// the dotless "ı" stays a letter of its own.
TEST(FrontendVersionList, SearchKeepsTheIdentifiersThatStartWithTheQueryInAnyCase) {
  // "İ" (U+0130) lower-cases to "i" and a combining dot above (U+0307) under the full mapping.
  const Ids items = {"1.20.1", "1.20",  "1.2",      "21w37a",   "1.20.1-rc1",  "Beta 1.7.3",
                     "b1.7.3", "x1.20", "Версия-2", "İstanbul", "i\u0307zmir", "ıdotless"};
  struct Case {
    const char* query;
    Ids expected;
  };
  const Case cases[] = {
      {"", items},
      {"1.20", {"1.20.1", "1.20", "1.20.1-rc1"}},
      {"1.20.1-RC", {"1.20.1-rc1"}},
      {"BETA", {"Beta 1.7.3"}},
      {"beta 1", {"Beta 1.7.3"}},
      {"21W", {"21w37a"}},
      {"  1.2 \t", {"1.20.1", "1.20", "1.2", "1.20.1-rc1"}},
      {"\u3000b1\u00a0", {"b1.7.3"}},
      {"вЕРСИЯ", {"Версия-2"}},
      {"ВЕРСИЯ-2", {"Версия-2"}},
      {"i", {"İstanbul", "i\u0307zmir"}},
      {"I", {"İstanbul", "i\u0307zmir"}},
      {"İ", {"İstanbul", "i\u0307zmir"}},
      {"İs", {"İstanbul"}},
      {"is", {}},
      {"ı", {"ıdotless"}},
      {"7.3", {}},
      {"1.20.1.", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    VersionList list(items);
    list.search(QString::fromUtf8(c.query));
    EXPECT_EQ(matched(list), c.expected);
    EXPECT_EQ(list.row_count(0), static_cast<int>(c.expected.size()));
    // A null query must bring every item back in the original order, so a search hides rows
    // without dropping them.
    list.search(QString());
    EXPECT_EQ(matched(list), items);
  }
}

TEST(FrontendVersionList, RowsStandForTheirIdentifierBytes) {
  // "b\xff" is not valid UTF-8, so a value that went through a QString would not come back with
  // the same bytes.
  VersionList list({"a", "b\xff", "c"});
  ASSERT_EQ(list.item_count(), 3u);
  EXPECT_EQ(list.row_of("c"), 2u);
  // Lookup by identifier is exact, unlike the search, which ignores case.
  EXPECT_EQ(list.row_of("C"), std::nullopt);
  const auto odd = list.item({0, 1});
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(version_of(odd->value), "b\xff");
  EXPECT_EQ(list.position(odd->value), (component::SelectPosition{0, 1}));
  // Rows run from 0 to 2 in the single section 0, so row 3 and section 1 are both out of range.
  EXPECT_EQ(list.item({0, 3}), std::nullopt);
  EXPECT_EQ(list.item({1, 0}), std::nullopt);
  EXPECT_EQ(list.identifier(3), std::nullopt);
  EXPECT_EQ(list.position(QVariant(QString("a"))), std::nullopt);  // not an identifier value
}

// "1.20-Pre1" differs from "1.20-pre1" by one byte's case, so it counts as gone and the first item
// is taken. With no items the result is empty even though the current and the preferred identifier
// agree.
TEST(FrontendVersionList, AReplacementKeepsAListedChoiceElseThePreferredElseTheFirst) {
  using Opt = std::optional<std::string>;
  struct Case {
    const char* name;
    Opt current;
    Ids identifiers;
    Opt preferred;
    Opt expected;
  };
  const Case cases[] = {
      {"listed choice beats preferred", "1.19", {"1.20", "1.19"}, "1.20", "1.19"},
      {"gone choice takes preferred", "23w31a", {"1.20", "1.19"}, "1.19", "1.19"},
      {"unlisted preferred takes first", "23w31a", {"1.20", "1.19"}, "1.21", "1.20"},
      {"no preferred takes first", std::nullopt, {"0.16.9", "0.15.0"}, std::nullopt, "0.16.9"},
      {"byte for byte", "1.20-Pre1", {"1.20-pre1"}, std::nullopt, "1.20-pre1"},
      {"empty list chooses nothing", "1.20", {}, "1.20", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choice_after_replacement(c.current, c.identifiers, c.preferred), c.expected);
  }
}

TEST(FrontendVersionList, ReplacingTheItemsOfASelectKeepsTheChoiceByValue) {
  testing::qt_app();
  testing::use_embedded_icons();
  // The select takes ownership of a list that starts empty, hence no choice yet.
  component::SearchableSelect select(std::make_unique<VersionList>());
  EXPECT_EQ(selected_version_id(select), std::nullopt);

  // Nothing was chosen before, so the preferred "1.20" wins over the first item.
  replace_version_items(select, {"1.20.1", "23w31a", "1.20"}, "1.20");
  EXPECT_EQ(selected_version_id(select), "1.20");
  EXPECT_EQ(select.selected_text(), "1.20");

  // A search in the box applies to the old list only; the new one shows whole.
  select.open_popup();
  // The typed "23" would match none of the new identifiers, so a search that carried over would
  // show no rows instead of 3.
  QTest::keyClicks(select.search_line(), "23");
  replace_version_items(select, {"1.20.2", "1.20.1", "1.20"}, "1.20.2");
  EXPECT_EQ(selected_version_id(select), "1.20");
  EXPECT_EQ(select.selected_position(), (component::SelectPosition{0, 2}));
  EXPECT_EQ(select.delegate().row_count(0), 3);
  select.close_popup();

  replace_version_items(select, {}, "1.20");
  EXPECT_EQ(selected_version_id(select), std::nullopt);
  EXPECT_FALSE(select.has_choice());
}

}  // namespace
}  // namespace tarvin::frontend
