/*
 * Opens a SearchableSelect on a host widget and checks its list, its highlight and the choice it
 * holds under typing, keys, clicks and a change of delegate. Groups supplies the rows and filters
 * them when searched, and shown_rows reads the result back from the list view's model. Two ways of
 * counting meet here: SelectPosition counts section and row apart, while the model has one flat
 * run of rows in which a drawn header takes a row of its own.
 */
#include "frontend/component/searchable_select.hpp"

#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QTest>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/component/embedded_icons.hpp"
#include "frontend/component/popup_shot.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/qt_app.hpp"

namespace tarvin::frontend::component {
namespace {

// Titled groups of rows whose value is their text; a search keeps the rows containing the query
// and keeps a group whose title contains it without rows, which the select must not draw.
class Groups final : public SelectDelegate {
 public:
  struct Group {
    QString title;
    std::vector<QString> rows;
  };
  // The groups are copied into all_ and then moved into shown_, an order set by the member
  // declarations below. Were shown_ declared first, all_ would be copied from an emptied vector
  // and later searches would find nothing.
  explicit Groups(std::vector<Group> groups) : all_(groups), shown_(std::move(groups)) {}

  int section_count() const override { return static_cast<int>(shown_.size()); }
  QString section_header(int section) const override { return shown_[section].title; }
  int row_count(int section) const override {
    return static_cast<int>(shown_[section].rows.size());
  }
  std::optional<SelectItem> item(SelectPosition at) const override {
    if (at.section < 0 || at.section >= section_count()) return std::nullopt;
    if (at.row < 0 || at.row >= row_count(at.section)) return std::nullopt;
    const QString& text = shown_[at.section].rows[at.row];
    return SelectItem{text, text};
  }
  // The position counts within shown_, so it moves with the search: latest.log is {1, 0} in
  // log_groups and {0, 0} once "log" has dropped the Launcher group. Of equal rows the first is
  // taken, and a filtered-out value has no position.
  std::optional<SelectPosition> position(const QVariant& value) const override {
    for (int s = 0; s < section_count(); ++s) {
      for (int r = 0; r < row_count(s); ++r) {
        if (shown_[s].rows[r] == value.toString()) return SelectPosition{s, r};
      }
    }
    return std::nullopt;
  }
  // A search starts again from all_, so a new query brings back rows an earlier one dropped.
  // Matching is case-sensitive: "Crash" is found in the title Crash reports but not in the row
  // crash-1.txt, so that group is kept with no rows.
  void search(const QString& query) override {
    shown_.clear();
    for (const Group& group : all_) {
      Group kept{group.title, {}};
      for (const QString& row : group.rows) {
        if (row.contains(query)) kept.rows.push_back(row);
      }
      if (!kept.rows.empty() || group.title.contains(query)) shown_.push_back(kept);
    }
  }

 private:
  std::vector<Group> all_;
  std::vector<Group> shown_;
};

// With headers counted, the open list numbers these 0 [Launcher], 1 Current run, 2 [Game logs], 3
// latest.log, 4 debug.log, 5 [Crash reports], 6 crash-1.txt. The row numbers in the key and click
// tests depend on this order.
std::unique_ptr<Groups> log_groups() {
  return std::make_unique<Groups>(std::vector<Groups::Group>{
      {"Launcher", {"Current run"}},
      {"Game logs", {"latest.log", "debug.log"}},
      {"Crash reports", {"crash-1.txt"}},
  });
}

// The rows the popup list shows, headers in brackets.
std::vector<QString> shown_rows(SearchableSelect& select) {
  std::vector<QString> rows;
  QAbstractItemModel* model = select.list_view()->model();
  for (int r = 0; r < model->rowCount(); ++r) {
    const QModelIndex index = model->index(r, 0);
    const QString text = index.data().toString();
    // A header is recognised by its missing selectable flag, not by its text.
    rows.push_back(index.flags() & Qt::ItemIsSelectable ? text : "[" + text + "]");
  }
  return rows;
}

// The application exists before the host widget.
QApplication& app_with_icons() {
  testing::use_embedded_icons();
  return testing::qt_app();
}

class FrontendSearchableSelect : public ::testing::Test {
 protected:
  FrontendSearchableSelect() : app_(app_with_icons()) {
    host_.resize(320, 80);
    host_.show();
  }
  // Must stay declared before host_: members are initialised in this order, and Qt aborts when a
  // QWidget is constructed without a QApplication.
  QApplication& app_;
  QWidget host_;
};

TEST_F(FrontendSearchableSelect, ItsOwnTextsFollowTheLaunchersLanguageNotTheSystemLocale) {
  // Whatever the system's locale says (the tests run in an English one), the launcher's
  // language decides, and a change of it shows at the next paint and the next opening.
  SearchableSelect select(log_groups(), std::nullopt, &host_);
  struct Case {
    utils::Language language;
    const char* placeholder;
    const char* search;
  };
  for (const Case& c : {Case{utils::Language::Russian, "Выберите", "Поиск…"},
                        Case{utils::Language::English, "Please select", "Search..."}}) {
    utils::set_language(c.language);
    SCOPED_TRACE(c.placeholder);
    const SelectTexts texts = select_texts(c.language);
    EXPECT_EQ(texts.placeholder, QString::fromUtf8(c.placeholder));
    EXPECT_EQ(texts.search_placeholder, QString::fromUtf8(c.search));
    EXPECT_EQ(select.face_text(), QString::fromUtf8(c.placeholder));
    select.open_popup();
    EXPECT_EQ(select.search_line()->placeholderText(), QString::fromUtf8(c.search));
    select.close_popup();
  }
  // The language is shared by the whole process and later tests expect English texts such as
  // "Please select", so it is put back here.
  utils::set_language(utils::Language::English);
}

TEST_F(FrontendSearchableSelect, StartsAtTheInitialRowAndShowsThePlaceholderWithoutOne) {
  SearchableSelect chosen(log_groups(), SelectPosition{1, 1}, &host_);
  EXPECT_EQ(chosen.selected_text(), "debug.log");
  EXPECT_EQ(chosen.selected_value().toString(), "debug.log");

  SearchableSelect empty(log_groups(), std::nullopt, &host_);
  EXPECT_FALSE(empty.has_choice());
  EXPECT_FALSE(empty.selected_value().isValid());
  // Section 2 exists but has a single row, so it is the row bound in Groups::item that refuses {2,
  // 5}. The select then starts with no choice instead of the nearest row.
  SearchableSelect past_end(log_groups(), SelectPosition{2, 5}, &host_);
  EXPECT_FALSE(past_end.has_choice());
  EXPECT_EQ(empty.face_text(), "Please select");
  EXPECT_EQ(chosen.face_text(), "debug.log");
  EXPECT_EQ(empty.search_line()->placeholderText(), "Search...");
}

TEST_F(FrontendSearchableSelect, DrawsSectionsWithHeadersAndHidesSectionsLeftWithoutRows) {
  SearchableSelect select(log_groups(), SelectPosition{0, 0}, &host_);
  select.setObjectName("log-file");
  select.open_popup();
  ASSERT_TRUE(select.is_popup_open());
  EXPECT_EQ(select.search_line()->objectName(), "log-file-search");
  EXPECT_EQ(select.list_view()->objectName(), "log-file-list");
  EXPECT_TRUE(select.search_line()->hasFocus());
  EXPECT_EQ(shown_rows(select),
            (std::vector<QString>{"[Launcher]", "Current run", "[Game logs]", "latest.log",
                                  "debug.log", "[Crash reports]", "crash-1.txt"}));

  QTest::keyClicks(select.search_line(), "log");
  EXPECT_EQ(shown_rows(select), (std::vector<QString>{"[Game logs]", "latest.log", "debug.log"}));
  // "Crash" matches a title only: the group stays in the delegate but draws nothing.
  select.search_line()->setText("Crash");
  EXPECT_EQ(shown_rows(select), std::vector<QString>{});
  // The chosen row is not in the filtered list, yet the choice stands: searching changes what is
  // listed, not what is selected.
  EXPECT_EQ(select.selected_text(), "Current run");
}

TEST_F(FrontendSearchableSelect, KeysStepOverHeadersAndEnterConfirmsTheHighlightedRow) {
  SearchableSelect select(log_groups(), SelectPosition{0, 0}, &host_);
  QSignalSpy confirmed(&select, &SearchableSelect::confirmed);
  select.open_popup();
  EXPECT_EQ(select.list_view()->currentIndex().row(), 1);  // the chosen row, under its header
  // The key is sent to the search line, which holds the focus, and moves the highlight in the
  // list. Row 2 is the Game logs header, so Down goes from 1 to 3.
  QTest::keyClick(select.search_line(), Qt::Key_Down);
  EXPECT_EQ(select.list_view()->currentIndex().row(), 3);
  QTest::keyClick(select.search_line(), Qt::Key_PageDown);
  EXPECT_EQ(select.list_view()->currentIndex().row(), 6);  // stops at the last row
  // Row 5 is the Crash reports header, so Up goes from 6 to 4, debug.log, and Return confirms that
  // row.
  QTest::keyClick(select.search_line(), Qt::Key_Up);
  QTest::keyClick(select.search_line(), Qt::Key_Return);

  EXPECT_FALSE(select.is_popup_open());
  ASSERT_EQ(confirmed.count(), 1);
  EXPECT_EQ(confirmed.at(0).at(0).toString(), "debug.log");
  EXPECT_EQ(select.selected_text(), "debug.log");

  select.open_popup();
  QTest::keyClick(select.search_line(), Qt::Key_Escape);
  EXPECT_FALSE(select.is_popup_open());
  EXPECT_EQ(confirmed.count(), 1);
}

TEST_F(FrontendSearchableSelect, AClickOnARowConfirmsItAndAClickOnAHeaderDoesNothing) {
  SearchableSelect select(log_groups(), std::nullopt, &host_);
  QSignalSpy confirmed(&select, &SearchableSelect::confirmed);
  QTest::mouseClick(&select, Qt::LeftButton);
  ASSERT_TRUE(select.is_popup_open());
  QListView* list = select.list_view();
  // visualRect gives viewport coordinates, so the click is sent to the viewport and not to the
  // list. Row 2 is the Game logs header and row 3, clicked next, is latest.log.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualRect(list->model()->index(2, 0)).center());
  EXPECT_TRUE(select.is_popup_open());
  EXPECT_EQ(confirmed.count(), 0);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualRect(list->model()->index(3, 0)).center());
  EXPECT_FALSE(select.is_popup_open());
  ASSERT_EQ(confirmed.count(), 1);
  EXPECT_EQ(confirmed.at(0).at(0).toString(), "latest.log");

  select.setEnabled(false);
  QTest::mouseClick(&select, Qt::LeftButton);
  EXPECT_FALSE(select.is_popup_open());
}

TEST_F(FrontendSearchableSelect, ANewDelegateKeepsTheChoiceByValueAndShowsEveryRow) {
  SearchableSelect select(log_groups(), SelectPosition{1, 1}, &host_);
  select.open_popup();
  QTest::keyClicks(select.search_line(), "latest");
  EXPECT_EQ(shown_rows(select), (std::vector<QString>{"[Game logs]", "latest.log"}));

  // debug.log moved to another section and row; the search text no longer applies.
  select.set_delegate(std::make_unique<Groups>(std::vector<Groups::Group>{
      {"Launcher", {"Current run"}}, {"Older", {"a.log", "b.log", "debug.log"}}}));
  EXPECT_EQ(select.selected_text(), "debug.log");
  EXPECT_EQ(select.selected_position(), (SelectPosition{1, 2}));
  // The typed text stays in the line although it no longer filters: a new Groups starts with
  // shown_ equal to all_, and the old query is not run on it.
  EXPECT_EQ(select.search_line()->text(), "latest");
  EXPECT_EQ(shown_rows(select), (std::vector<QString>{"[Launcher]", "Current run", "[Older]",
                                                      "a.log", "b.log", "debug.log"}));
  EXPECT_EQ(select.list_view()->currentIndex().row(), 5);

  select.set_delegate(log_groups());
  EXPECT_EQ(select.selected_text(), "debug.log");
  // No row here has the value debug.log, so the choice is dropped and does not fall to the row x.
  select.set_delegate(std::make_unique<Groups>(std::vector<Groups::Group>{{"Launcher", {"x"}}}));
  EXPECT_FALSE(select.has_choice());
  EXPECT_FALSE(select.selected_value().isValid());
}

// The open list is painted on the pop-up's colour with its rows' text, not left black.
TEST_F(FrontendSearchableSelect, TheOpenPopupPaintsItsBackgroundAndRows) {
  apply_theme(app_, launcher_theme());
  SearchableSelect select(log_groups(), SelectPosition{1, 0}, &host_);
  select.setGeometry(10, 10, 300, 32);
  select.show();
  select.open_popup();
  const QImage shot = select.popup()->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  // The three counts cannot overlap: the pop-up's grey 0x17 has a lightness of 23, above the limit
  // of 4 for black and below the 120 that counts as text.
  int popover = 0;
  int black = 0;
  int text = 0;
  // Inside the border and away from the rounded corners.
  const QRect inside = shot.rect().adjusted(8, 8, -8, -8);
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QColor pixel = shot.pixelColor(x, y);
      // QColor::rgb() leaves the alpha out, so opacity is checked separately; a translucent pixel
      // of the same colour would otherwise count as background.
      if (pixel.alpha() == 255 && pixel.rgb() == QColor(0x17, 0x17, 0x17).rgb()) ++popover;
      if (pixel.lightness() < 4) ++black;
      if (pixel.lightness() > 120) ++text;
    }
  }
  const int area = inside.width() * inside.height();
  EXPECT_GT(popover, area / 2);
  EXPECT_EQ(black, 0);
  EXPECT_GT(text, 100) << "no row text";
}

TEST_F(FrontendSearchableSelect, ScreenshotOfAnOpenSectionedSelect) {
  apply_theme(app_, launcher_theme());
  host_.resize(340, 330);
  SearchableSelect select(log_groups(), SelectPosition{1, 0}, &host_);
  select.setGeometry(10, 10, 320, 32);
  select.show();
  select.open_popup();
  // "o" keeps latest.log and debug.log, and also the Crash reports group through its title alone,
  // so the picture covers a kept group that must not be drawn.
  QTest::keyClicks(select.search_line(), "o");
  QImage shot = testing::grab_with_popup(host_, *select.popup());
  EXPECT_FALSE(shot.isNull());
  shot.save(testing::screenshot_path("searchable-select-sections"));
}

}  // namespace
}  // namespace tarvin::frontend::component
