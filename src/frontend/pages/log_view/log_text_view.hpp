#pragma once

// The log view's text area: a read-only plain text editor with a line-number gutter, whole lines
// coloured by level, stack traces folded behind a "{} more lines" label on their header line, and
// a find bar. Its line data (marks and folds) is shared with its owner, which updates it before
// every change of the text: the highlighter reads it while the document changes.

#include <QColor>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/pages/log_view/log_lines.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace tarvin::frontend {

struct LogLineData {
  std::vector<std::uint64_t> line_starts;
  std::vector<LineMark> line_marks;
  std::vector<FoldRange> folds;
  bool color_lines = true;
};

struct LogColors {
  QColor debug;
  QColor warning;
  QColor error;
  QColor placeholder_text;
  QColor placeholder_background;
};

// The theme's muted, warning and danger roles, copied now.
LogColors log_colors_from_theme();

// The document's form of log text: a lone CR, and the characters Qt takes for a paragraph break,
// would start a block of their own and shift every mark after them, so each gets a visible
// stand-in. The line feeds stay; the owner keeps the real text.
QString log_display_text(std::string_view text);

// Colours whole lines from the shared marks by block number. It colours only the lines that
// come into sight, so the cost follows the screen, not the length of the file: a document-wide
// highlighter recolours every line on every load and costs more than the text itself.
class LogHighlighter {
 public:
  LogHighlighter(std::shared_ptr<const LogLineData> data, LogColors colors);

  // The formats of one line of `length` characters: all of it in its level's colour; none for
  // Info, for a line without a mark, or while colours are off.
  QList<QTextLayout::FormatRange> formats(std::size_t line, int length) const;

 private:
  std::shared_ptr<const LogLineData> data_;
  LogColors colors_;
};

class LogFindBar;

class LogTextView final : public QPlainTextEdit {
  Q_OBJECT

 public:
  LogTextView(std::shared_ptr<const LogLineData> data, LogColors colors, QWidget* parent);

  // Replaces the whole text and the fold ranges (the view keeps its own copy of them), every
  // range folded when `fold_all`.
  void replace_text(const QString& display, std::vector<FoldRange> folds, bool fold_all);
  // Appends `display` (which starts with "\n" unless the view was empty) without moving the
  // caret or the selection, then takes the new ranges: a range whose start line was folded stays
  // folded, one the user unfolded stays unfolded, and a new one is folded when `fold_new`. The
  // scroll position stays, or goes to the end with `to_end`.
  void append_text(const QString& display, std::vector<FoldRange> folds, bool fold_new,
                   bool to_end);

  const std::vector<FoldRange>& folds() const noexcept { return folds_; }

  // The start lines of the folded ranges, ascending.
  std::vector<std::uint64_t> folded_starts() const;
  bool is_folded(std::uint64_t start_line) const;
  void fold(std::uint64_t start_line);
  void unfold(std::uint64_t start_line);
  void fold_all();
  void unfold_all();

  // Wraps lines at the view's width or not. The lines in sight stay in sight: the first one stays
  // first, and a view at the bottom stays there to go on showing what is appended.
  void set_wrap(bool on);
  // Colours every line again from the shared data (those in sight now, the rest as they come).
  void rehighlight();
  // Colours the lines in sight that are not coloured for the current data yet.
  void highlight_visible();
  // The bottom rule: viewport without height, or at most two lines from the end.
  bool at_bottom() const;
  void scroll_to_end();
  void open_find_bar();
  LogFindBar* find_bar() const noexcept { return find_bar_; }
  QWidget* gutter() const noexcept { return gutter_; }

  int gutter_width() const;
  void paint_gutter(QPaintEvent* event);
  void gutter_pressed(QPoint position);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  struct PlaceholderHit {
    QRectF rect;
    std::uint64_t start_line;
  };
  // Takes new ranges and fold states, showing and hiding only the lines whose state changes;
  // the first line whose look changed (the line count when none did). Without `repaint` the
  // caller paints what changed.
  int set_folds(std::vector<FoldRange> folds, std::vector<std::uint8_t> folded,
                bool repaint = true);
  // Paints again from the shown line at or before `line` down to the bottom of the viewport.
  void repaint_from(int line);
  void update_gutter_width();
  // Lines a page can show at most, each taking one line or more.
  int lines_per_page() const;
  // Sets the colours of lines [first, past) that are not coloured for the current data yet,
  // without a relayout: for lines not laid out yet, or inside an edit.
  void colour_lines(int first, int past);
  // Painting a line shapes its text again unless its layout keeps the glyphs: the lines in sight
  // keep them, and those kept longest ago let go once more than a few pages are kept.
  void keep_shaped(const QTextBlock& block);
  void trim_shaped();
  void place_find_bar();
  // Calls `visit(block, geometry)` (viewport coordinates) for each shown line from the first in
  // sight down to the last that starts at or above `bottom`; `visit` returns false to stop.
  template <typename Visit>
  void for_each_shown_block(qreal bottom, Visit&& visit) const;
  std::vector<PlaceholderHit> visible_placeholders() const;
  std::optional<std::size_t> fold_index(std::uint64_t start_line) const;

  std::shared_ptr<const LogLineData> data_;
  LogColors colors_;
  LogHighlighter highlighter_;
  QWidget* gutter_;
  LogFindBar* find_bar_;
  std::vector<FoldRange> folds_;
  std::vector<std::uint8_t> folded_;  // parallel to folds_
  // Per line, the colouring round it was last coloured in; 0 never.
  std::vector<std::uint32_t> coloured_;
  std::uint32_t colour_round_ = 1;
  bool batching_ = false;   // colouring waits for the end of an append
  bool at_end_ = false;     // the last line is in sight and stays there as lines are laid out
  std::deque<int> shaped_;  // the lines whose layouts keep their glyphs, oldest first
};

// Find over the document: the query, previous and next match, case sensitivity; a match inside a
// fold unfolds it.
class LogFindBar final : public QWidget {
 public:
  explicit LogFindBar(LogTextView& view);

  QLineEdit* input() const noexcept { return input_; }
  void find(bool backward);
  void open();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  LogTextView& view_;
  QLineEdit* input_;
  QToolButton* previous_;
  QToolButton* next_;
  QCheckBox* case_sensitive_;
  QToolButton* close_;
};

}  // namespace tarvin::frontend
