/*
 * Feeds text to LogTextView, and in one test to a bare QTextDocument, and checks that document
 * lines, marks and folds stay in step. In the fixture, text first goes through mark_log_lines,
 * compute_line_starts and compute_folds, then through log_display_text into the view. The results
 * lie in a LogLineData shared with the view, so they are filled before the text is handed over.
 */
#include "frontend/pages/log_view/log_text_view.hpp"

#include <QLineEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "frontend/pages/log_view/log_loading.hpp"
#include "frontend/qt_app.hpp"
#include "support/temp_dir.hpp"
#include "utils/text/utf8.hpp"

namespace tarvin::frontend {
namespace {

// Bytes a log may hold, weighted towards what breaks lines, traces and UTF-8.
std::string hostile_bytes(std::mt19937& random, std::size_t size) {
  static const std::string pieces[] = {"\n",
                                       "\r",
                                       "\r\n",
                                       std::string(1, '\0'),
                                       "\t",
                                       " ",
                                       "\xff",
                                       "\xc3",
                                       "\xa9",
                                       "\xe2\x80\xa9",
                                       "\xef\xb7\x90",
                                       "\xef\xb7\x91",
                                       "\xe2\x80\xa8",
                                       "\xef\xbf\xbc",
                                       "\tat x.Y(Z.java:1)",
                                       "Caused by: a.B",
                                       "\t... 3 more",
                                       "[main/ERROR]: ",
                                       "[main/WARN]: ",
                                       "a.BException: m",
                                       "\xf0\x9f\x98\x80",
                                       "\xed\xa0\x80",
                                       "x"};
  std::string out;
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  while (out.size() < size) out += pieces[pick(random)];
  return out;
}

TEST(LogTextView, AnyBytesGiveOneDocumentLinePerMark) {
  testing::qt_app();
  test::TempDir dir;
  const auto path = dir.path() / "hostile.log";
  // A fixed seed makes a failing round come back. The generator runs on from round to round, so a
  // round alone, without those before it, gives other bytes.
  std::mt19937 random(20261227);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    test::write_file(path, hostile_bytes(random, 1 + round * 7));
    const auto loaded = read_log_file(path);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(utils::is_valid_utf8(loaded->text));
    // An empty QTextDocument still has one block, while an empty text has no marks, so the count
    // below would not hold.
    if (loaded->text.empty()) {
      EXPECT_TRUE(loaded->line_marks.empty());
      continue;
    }
    ASSERT_EQ(loaded->line_marks.size(), loaded->line_starts.size());
    for (const FoldRange& fold : loaded->folds) {
      EXPECT_LT(fold.start_line, fold.end_line);
      EXPECT_LT(fold.start_line, loaded->line_marks.size());
    }
    QTextDocument document;
    // Qt also starts a block at a lone CR or a paragraph separator. Without log_display_text such
    // a line would give two blocks for one mark, and later marks would belong to the wrong lines.
    document.setPlainText(log_display_text(loaded->text));
    EXPECT_EQ(static_cast<std::size_t>(document.blockCount()), loaded->line_marks.size());
  }
}

class LogTextViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view.resize(700, 400);
    view.show();
  }
  void show(const std::string& text) {
    data->line_marks = mark_log_lines(text, std::nullopt);
    data->line_starts = compute_line_starts(text, 0, true);
    data->folds = compute_folds(data->line_marks);
    view.replace_text(log_display_text(text), data->folds, true);
  }
  // Before the view: a widget needs the application.
  QApplication& app = testing::qt_app();
  std::shared_ptr<LogLineData> data = std::make_shared<LogLineData>();
  // Built from `data`, so it has to be declared after it.
  LogTextView view{data, log_colors_from_theme(), nullptr};
};

TEST_F(LogTextViewTest, TheGutterAndTheFindBarOpenFolds) {
  show("[main/ERROR]: boom\n\tat a.A\n\tat b.B\n\tat needle.C\n[main/INFO]: after");
  ASSERT_EQ(view.folds(), (std::vector<FoldRange>{{0, 4}}));
  EXPECT_FALSE(view.document()->findBlockByNumber(1).isVisible());
  EXPECT_FALSE(view.document()->findBlockByNumber(3).isVisible());
  EXPECT_TRUE(view.document()->findBlockByNumber(4).isVisible());

  // A press on the first line's gutter row unfolds, another folds again.
  const QRect first = view.cursorRect(QTextCursor(view.document()));
  const QPoint row(4, first.center().y());
  QTest::mouseClick(view.gutter(), Qt::LeftButton, {}, row);
  EXPECT_FALSE(view.is_folded(0));
  QTest::mouseClick(view.gutter(), Qt::LeftButton, {}, row);
  EXPECT_TRUE(view.is_folded(0));

  // A match inside the fold opens it.
  view.open_find_bar();
  view.find_bar()->input()->setText("needle");
  view.find_bar()->find(false);
  EXPECT_FALSE(view.is_folded(0));
  EXPECT_EQ(view.textCursor().selectedText(), "needle");
  EXPECT_EQ(view.textCursor().block().blockNumber(), 3);
}

TEST_F(LogTextViewTest, AppendingKeepsTheCaretAndTheSelection) {
  show("one\ntwo");
  QTextCursor selection(view.document());
  selection.setPosition(0);
  selection.setPosition(3, QTextCursor::KeepAnchor);
  view.setTextCursor(selection);
  // The caller adds the mark beforehand; append_text gets the text and the folds. The document
  // ends without a feed, so the appended text brings its own in front.
  data->line_marks.push_back({});
  view.append_text("\nthree", data->folds, true, false);
  EXPECT_EQ(view.textCursor().selectedText(), "one");
  EXPECT_EQ(view.toPlainText(), "one\ntwo\nthree");
}

}  // namespace
}  // namespace tarvin::frontend
