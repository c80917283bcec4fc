/*
 * Shows a log in a read-only text edit whose block numbers are the line numbers of the marks and
 * folds, so one log line must stay one block. Text comes in through replace_text or append_text;
 * both pass the fold ranges to set_folds, which hides and shows blocks, and end in
 * highlight_visible, which colours lines as they come into sight. coloured_ holds the round in
 * which a line was coloured, while folds_ and folded_ run in parallel, ascending by header line.
 * The shared line data must cover new lines before their text is added, because a line coloured
 * without a mark counts as done. The gutter, the fold labels and the find bar work on the same
 * folds through fold and unfold.
 */
#include "frontend/pages/log_view/log_text_view.hpp"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>
#include <algorithm>
#include <iterator>
#include <utility>

#include "frontend/component/theme.hpp"
#include "frontend/texts.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {

namespace {

constexpr utils::Tr kMoreLines{"ещё строк: {}", "{} more lines"};

QString more_lines_text(std::uint64_t count) {
  return QString::fromUtf8(kMoreLines.text().data(),
                           static_cast<qsizetype>(kMoreLines.text().size()))
      .replace("{}", QString::number(count));
}

// The lines a folded range hides: (start, end) exclusive, cut at the last line.
std::pair<int, int> hidden_lines(const FoldRange& fold, int block_count) {
  const auto first = static_cast<std::int64_t>(fold.start_line) + 1;
  const auto past = std::min<std::int64_t>(static_cast<std::int64_t>(fold.end_line), block_count);
  return {static_cast<int>(std::min<std::int64_t>(first, block_count)),
          static_cast<int>(std::max<std::int64_t>(past, first))};
}

// Holds no state of its own: painting and presses go to the view, which knows the blocks and
// folds. It sits in the left margin that update_gutter_width reserves beside the viewport.
class Gutter final : public QWidget {
 public:
  explicit Gutter(LogTextView& view) : QWidget(&view), view_(view) {
    setObjectName("log-gutter");
    setCursor(Qt::ArrowCursor);
  }
  QSize sizeHint() const override { return {view_.gutter_width(), 0}; }

 protected:
  void paintEvent(QPaintEvent* event) override { view_.paint_gutter(event); }
  void mousePressEvent(QMouseEvent* event) override { view_.gutter_pressed(event->pos()); }

 private:
  LogTextView& view_;
};

// Pixels kept free at the right end of the gutter for the chevron. gutter_width adds them and
// paint_gutter subtracts them, so both must use this one value.
constexpr int kFoldMarkerWidth = 14;
constexpr int kFindInputMinWidth = 200;

}  // namespace

// The values are positional and must follow the member order of LogColors. The gutter does not use
// them: it asks for the current theme at each paint.
LogColors log_colors_from_theme() {
  const component::Theme& theme = component::current_theme();
  return {theme.muted_foreground, theme.yellow, theme.red, theme.muted_foreground, theme.accent};
}

// Qt starts a new block at a carriage return, a paragraph separator or a frame mark, which would
// shift the block numbers against the marks and folds. Each is replaced by one UTF-16 unit, so the
// length stays the same and a line feed remains the separator.
QString log_display_text(std::string_view text) {
  QString display = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  for (QChar& c : display) {
    switch (c.unicode()) {
      case u'\r': c = QChar(0x21B5); break;  // ↵, which common monospace fonts draw
      case 0x2029:                           // paragraph separator
      case 0xFDD0:                           // Qt's frame marks
      case 0xFDD1: c = QChar(0xFFFD); break;
      default: break;
    }
  }
  return display;
}

LogHighlighter::LogHighlighter(std::shared_ptr<const LogLineData> data, LogColors colors)
    : data_(std::move(data)), colors_(std::move(colors)) {}

// One foreground range over the whole line, or no range for Info, for an empty line and for a line
// past the marks. With color_lines off the list is empty too, so a new colouring round also takes
// old colours away.
QList<QTextLayout::FormatRange> LogHighlighter::formats(std::size_t line, int length) const {
  if (!data_->color_lines || line >= data_->line_marks.size() || length <= 0) return {};
  const QColor* color = nullptr;
  switch (data_->line_marks[line].level) {
    case LogLevel::Debug: color = &colors_.debug; break;
    case LogLevel::Warning: color = &colors_.warning; break;
    case LogLevel::Error: color = &colors_.error; break;
    case LogLevel::Info: return {};
  }
  QTextLayout::FormatRange range;
  range.start = 0;
  range.length = length;
  range.format.setForeground(*color);
  return {range};
}

LogTextView::LogTextView(std::shared_ptr<const LogLineData> data, LogColors colors, QWidget* parent)
    : QPlainTextEdit(parent),
      data_(std::move(data)),
      colors_(std::move(colors)),
      highlighter_(data_, colors_) {
  setObjectName("log-text");
  setReadOnly(true);
  // Without this each append would be recorded for undo and take memory beside the text.
  setUndoRedoEnabled(false);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSizeF(font.pointSizeF() * 0.9);
  setFont(font);
  // Measured after setFont, since the width of a space depends on the font just set. Stack trace
  // lines usually begin with a tab.
  setTabStopDistance(4 * fontMetrics().horizontalAdvance(QLatin1Char(' ')));
  // Both children are made before the signals are connected and the margins are set: the slots
  // draw on the gutter, and resizeEvent places the two of them.
  gutter_ = new Gutter(*this);
  find_bar_ = new LogFindBar(*this);
  find_bar_->hide();
  connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { update_gutter_width(); });
  QScrollBar* vertical = verticalScrollBar();
  connect(vertical, &QScrollBar::valueChanged, this, [this](int value) {
    // When only the range grows, the value stays and rangeChanged comes first, so at_end_ still
    // tells there whether the view was at the old end.
    at_end_ = value == verticalScrollBar()->maximum();
    highlight_visible();
  });
  // Lines laid out anew move the end: a long line wraps into more of them once the text has made
  // the scroll bar appear and the view narrower. A view that shows the end goes on showing it.
  connect(vertical, &QScrollBar::rangeChanged, this, [this](int, int maximum) {
    if (at_end_) verticalScrollBar()->setValue(maximum);
  });
  connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
    highlight_visible();
    // A scroll moves the gutter's pixels by the same distance as the text; any other request
    // repaints the same rows in the gutter.
    if (dy != 0) {
      gutter_->scroll(0, dy);
    } else {
      gutter_->update(0, rect.y(), gutter_->width(), rect.height());
    }
  });
  update_gutter_width();
}

// Counts digits by dividing: 12345 lines give 5. At least three digits are reserved, so the width
// first changes at 1000 lines. Of the 8 extra pixels, paint_gutter leaves 2 between the number and
// the chevron and 6 at the left.
int LogTextView::gutter_width() const {
  int digits = 1;
  for (int count = std::max(1, blockCount()); count >= 10; count /= 10) ++digits;
  return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(digits, 3) +
         kFoldMarkerWidth;
}

void LogTextView::update_gutter_width() {
  // Every appended block asks; the margins change only with the number of digits.
  const int width = gutter_width();
  if (width == viewportMargins().left()) return;
  // The new margin resizes the viewport, and resizeEvent then gives the gutter its new width.
  setViewportMargins(width, 0, 0, 0);
}

void LogTextView::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  const QRect area = contentsRect();
  // The gutter begins at the same height as the viewport, whose top margin is 0. That lets
  // paint_gutter and gutter_pressed use block geometry in viewport coordinates without converting
  // it.
  gutter_->setGeometry(area.left(), area.top(), gutter_width(), area.height());
  place_find_bar();
  highlight_visible();
}

void LogTextView::place_find_bar() {
  // The bar is a child of the view rather than of the viewport, so scrolling the text does not
  // move it. Its place is therefore worked out from the viewport's geometry inside the view.
  const QSize hint = find_bar_->sizeHint();
  const QRect area = viewport()->geometry();
  const int width = std::min(hint.width(), area.width());
  find_bar_->setGeometry(area.right() - width - 8, area.top() + 6, width, hint.height());
}

void LogTextView::replace_text(const QString& display, std::vector<FoldRange> folds,
                               bool fold_all) {
  // Cleared before the text changes: setPlainText sends signals whose slots must not meet old
  // ranges on new blocks, and set_folds then compares with an empty list, which fits blocks that
  // all start visible.
  folds_.clear();
  folded_.clear();
  setPlainText(display);
  // Zero means not coloured yet. The stamps of the old text would otherwise pass for those of new
  // lines with the same numbers.
  coloured_.assign(static_cast<std::size_t>(blockCount()), 0);
  // The queued numbers meant blocks that are gone together with their layouts.
  shaped_.clear();
  std::vector<std::uint8_t> folded(folds.size(), fold_all ? 1 : 0);
  set_folds(std::move(folds), std::move(folded));
  highlight_visible();
}

// `folds` holds the ranges of the whole text, old and new, because it replaces the present list.
// `fold_new` decides the state just for ranges whose header did not open a fold before.
void LogTextView::append_text(const QString& display, std::vector<FoldRange> folds, bool fold_new,
                              bool to_end) {
  // Signals sent during the append would make highlight_visible walk a half-updated view; while
  // this is set it returns at once. It must be cleared before the closing call, or the lines in
  // sight stay uncoloured.
  batching_ = true;
  QScrollBar* vertical = verticalScrollBar();
  QScrollBar* horizontal = horizontalScrollBar();
  const int vertical_before = vertical->value();
  const int horizontal_before = horizontal->value();
  // A caret at the very end moves along with text inserted there. Its two ends are kept as numbers
  // and put back below, so following a log does not stretch or shift the selection.
  const QTextCursor caret = textCursor();
  const int anchor = caret.anchor();
  const int position = caret.position();

  QTextCursor end(document());
  end.movePosition(QTextCursor::End);
  // The last line may grow by the first appended piece: it is coloured again.
  if (!coloured_.empty()) coloured_.back() = 0;
  // The insertion begins at the end of the old last line, so that line counts as changed: with 10
  // lines shown this is 9.
  const int first_new = std::max(0, blockCount() - 1);
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  int first_touched = first_new;
  {
    // The layout would have the whole viewport painted again after every change; what it says is
    // held back, and only what the append changed is painted below.
    const QSignalBlocker quiet(layout);
    // One edit: the layout hears of the new lines once, after they have their colours, so each
    // is laid out once rather than again when it is coloured in sight.
    end.beginEditBlock();
    trim_shaped();
    end.insertText(display);
    // The stamps must grow before colour_lines runs, which skips a line that has none.
    coloured_.resize(static_cast<std::size_t>(blockCount()), 0);
    if (to_end) colour_lines(std::max(first_new, blockCount() - lines_per_page()), blockCount());
    end.endEditBlock();

    std::vector<std::uint8_t> folded(folds.size(), 0);
    // States are carried over by header line, not by index. A folded {10, 14} that grew to {10,
    // 20} stays folded. This has to happen before set_folds replaces the old lists.
    for (std::size_t i = 0; i < folds.size(); ++i) {
      const auto old = fold_index(folds[i].start_line);
      folded[i] = old ? folded_[*old] : (fold_new ? 1 : 0);
    }
    first_touched = std::min(first_touched, set_folds(std::move(folds), std::move(folded), false));
  }
  // The scroll bars follow the new size as they would have.
  emit layout->documentSizeChanged(layout->documentSize());

  QTextCursor restored(document());
  restored.setPosition(anchor);
  restored.setPosition(position, QTextCursor::KeepAnchor);
  // Setting the caret can scroll the view to it, so it is left alone when it did not move, and the
  // scroll bars are set afterwards.
  if (restored.anchor() != textCursor().anchor() || restored.position() != textCursor().position())
    setTextCursor(restored);
  horizontal->setValue(horizontal_before);
  // Scrolling moves what is painted already and paints only what comes into sight.
  vertical->setValue(to_end ? vertical->maximum() : vertical_before);
  // Comes after the scrolling because it turns the line into a pixel position with the current
  // content offset.
  repaint_from(first_touched);
  batching_ = false;
  highlight_visible();
}

// A hidden line leads back to its folded header, whose label counts the hidden lines and so may
// need painting too.
void LogTextView::repaint_from(int line) {
  if (line >= blockCount()) return;
  // From the nearest shown line at or before `line`, everything below may have changed.
  QTextBlock block = document()->findBlockByNumber(line);
  while (block.isValid() && !block.isVisible()) block = block.previous();
  // Stays 0 when the block lies above the first visible one, in which case the whole viewport is
  // painted.
  int top = 0;
  if (block.isValid() && block.blockNumber() >= firstVisibleBlock().blockNumber())
    top = static_cast<int>(blockBoundingGeometry(block).translated(contentOffset()).top());
  const int height = viewport()->height();
  if (top >= height) return;
  top = std::max(top, 0);
  viewport()->update(0, top, viewport()->width(), height - top);
  gutter_->update(0, top, gutter_->width(), height - top);
}

// Replaces the ranges and their states and returns the first line whose look changes, or the block
// count when none does. `folds` must ascend without overlap and `folded` must be as long, since
// fold_index, the set differences and hidden_after rely on it. Both are taken by value, so a
// caller may pass folds_ itself.
int LogTextView::set_folds(std::vector<FoldRange> folds, std::vector<std::uint8_t> folded,
                           bool repaint) {
  const int blocks = document()->blockCount();
  // Hidden line intervals before and after, each ascending and disjoint.
  auto hidden = [blocks](const std::vector<FoldRange>& ranges,
                         const std::vector<std::uint8_t>& states) {
    std::vector<std::pair<int, int>> out;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      if (!states[i]) continue;
      const auto interval = hidden_lines(ranges[i], blocks);
      if (interval.first < interval.second) out.push_back(interval);
    }
    return out;
  };
  auto before = hidden(folds_, folded_);
  auto after = hidden(folds, folded);
  // The first header whose range or state differs: its label or marker changes.
  int first_header = blocks;
  // Both lists ascend, so the first index that differs gives the lowest header touched. If {5, 9}
  // stood where {12, 20} stands now, the lower of the two, 5, counts.
  for (std::size_t i = 0; i < std::max(folds.size(), folds_.size()); ++i) {
    const bool same =
        i < folds.size() && i < folds_.size() && folds[i] == folds_[i] && folded[i] == folded_[i];
    if (same) continue;
    if (i < folds.size()) first_header = static_cast<int>(folds[i].start_line);
    if (i < folds_.size())
      first_header = std::min(first_header, static_cast<int>(folds_[i].start_line));
    break;
  }
  // Stored before blocks change, because the relayout below can reach slots and painting that read
  // the folds.
  folds_ = std::move(folds);
  folded_ = std::move(folded);
  // Only the intervals that differ change lines; an append leaves most of them as they were.
  std::vector<std::pair<int, int>> shown;
  std::vector<std::pair<int, int>> newly_hidden;
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                      std::back_inserter(shown));
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(newly_hidden));

  auto hidden_after = [&after](int line) {
    auto it = std::upper_bound(after.begin(), after.end(), line,
                               [](int l, const std::pair<int, int>& iv) { return l < iv.first; });
    return it != after.begin() && line < std::prev(it)->second;
  };
  int first_changed = blocks;
  int last_changed = -1;
  auto set_lines = [&](const std::vector<std::pair<int, int>>& intervals, bool visible) {
    for (const auto& [first, past] : intervals) {
      QTextBlock block = document()->findBlockByNumber(first);
      for (int line = first; line < past && block.isValid(); ++line, block = block.next()) {
        if (block.isVisible() == visible || (visible && hidden_after(line))) continue;
        block.setVisible(visible);
        first_changed = std::min(first_changed, line);
        last_changed = std::max(last_changed, line);
      }
    }
  };
  set_lines(shown, true);
  set_lines(newly_hidden, false);
  if (last_changed >= 0) {
    const QTextBlock first = document()->findBlockByNumber(first_changed);
    const QTextBlock last = document()->findBlockByNumber(last_changed);
    // Relayout only; unlike an edit this does not run the highlighter again.
    document()->markContentsDirty(first.position(),
                                  last.position() + last.length() - first.position());
  }
  const int first_touched = std::min(first_changed, first_header);
  // Labels and markers follow the ranges; when they are as they were, nothing is painted again.
  if (repaint && first_touched < blocks) {
    viewport()->update();
    gutter_->update();
  }
  // Opening a fold reveals lines without colours, and closing one pulls later lines into sight.
  highlight_visible();
  return first_touched;
}

// Binary search by header line. The index serves folded_ as well; there is none when no fold
// starts exactly at `start_line`.
std::optional<std::size_t> LogTextView::fold_index(std::uint64_t start_line) const {
  auto it = std::lower_bound(folds_.begin(), folds_.end(), start_line,
                             [](const FoldRange& f, std::uint64_t s) { return f.start_line < s; });
  if (it == folds_.end() || it->start_line != start_line) return std::nullopt;
  return static_cast<std::size_t>(it - folds_.begin());
}

std::vector<std::uint64_t> LogTextView::folded_starts() const {
  std::vector<std::uint64_t> starts;
  for (std::size_t i = 0; i < folds_.size(); ++i) {
    if (folded_[i]) starts.push_back(folds_[i].start_line);
  }
  return starts;
}

bool LogTextView::is_folded(std::uint64_t start_line) const {
  const auto index = fold_index(start_line);
  return index && folded_[*index];
}

void LogTextView::fold(std::uint64_t start_line) {
  const auto index = fold_index(start_line);
  if (!index || folded_[*index]) return;
  // The trace the user folds or opens stays where it is, at the end too.
  at_end_ = false;
  // Changed in a copy, because set_folds finds what to hide by comparing with folded_. Flipping
  // the state in place would leave it no difference to act on.
  auto folded = folded_;
  folded[*index] = 1;
  set_folds(folds_, std::move(folded));
}

void LogTextView::unfold(std::uint64_t start_line) {
  const auto index = fold_index(start_line);
  if (!index || !folded_[*index]) return;
  at_end_ = false;
  auto folded = folded_;
  folded[*index] = 0;
  set_folds(folds_, std::move(folded));
}

// Unlike fold, this leaves at_end_ alone, so a view that shows the end stays there when the range
// of the scroll bar changes.
void LogTextView::fold_all() { set_folds(folds_, std::vector<std::uint8_t>(folds_.size(), 1)); }

void LogTextView::unfold_all() { set_folds(folds_, std::vector<std::uint8_t>(folds_.size(), 0)); }

void LogTextView::set_wrap(bool on) {
  const LineWrapMode mode = on ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap;
  if (lineWrapMode() == mode) return;
  // Position and top line are read before the mode changes, as the new layout alters both.
  const bool was_at_bottom = at_bottom();
  const int top = firstVisibleBlock().blockNumber();
  // Laying the lines out again also brings the caret into sight, and a loaded log's caret is on
  // its first line.
  setLineWrapMode(mode);
  if (was_at_bottom) {
    scroll_to_end();
  } else {
    // The scroll bar counts laid out lines, so the block number would be wrong once earlier lines
    // wrap or are folded away.
    verticalScrollBar()->setValue(document()->findBlockByNumber(top).firstLineNumber());
  }
  highlight_visible();
}

void LogTextView::rehighlight() {
  // A new round makes the existing stamps stale at once. Lines in sight are coloured again now,
  // the others when they are scrolled to.
  ++colour_round_;
  highlight_visible();
}

int LogTextView::lines_per_page() const {
  // The 2 covers a line cut at the top and one cut at the bottom: 600 pixels at a spacing of 15
  // give 42. Wrapped lines take more room, so fewer fit. The lower bound of 1 prevents a division
  // by zero.
  return viewport()->height() / std::max(1, fontMetrics().lineSpacing()) + 2;
}

// Marks nothing dirty, unlike highlight_visible: it is meant for lines inside an open edit, which
// are laid out when the edit ends.
void LogTextView::colour_lines(int first, int past) {
  QTextBlock block = document()->findBlockByNumber(first);
  for (int line = first; line < past && block.isValid(); ++line, block = block.next()) {
    const auto index = static_cast<std::size_t>(line);
    if (index >= coloured_.size() || coloured_[index] == colour_round_) continue;
    coloured_[index] = colour_round_;
    // A block's length includes its separator, so the text is one shorter and an empty line gives
    // 0.
    block.layout()->setFormats(highlighter_.formats(index, block.length() - 1));
    keep_shaped(block);
  }
}

void LogTextView::keep_shaped(const QTextBlock& block) {
  QTextLayout* layout = block.layout();
  // The cache flag doubles as the sign that the block is already in shaped_, which keeps it from
  // being queued twice.
  if (layout->cacheEnabled()) return;
  layout->setCacheEnabled(true);
  shaped_.push_back(block.blockNumber());
}

void LogTextView::trim_shaped() {
  const auto page = static_cast<std::size_t>(lines_per_page());
  // Starts past six pages and stops at two, so a little scrolling does not trim each time. At 42
  // lines a page it waits for more than 252 entries and keeps 84, dropping the ones queued first.
  // Stored numbers stay right because text is added just at the end and replace_text clears the
  // queue.
  if (shaped_.size() <= 6 * page) return;
  while (shaped_.size() > 2 * page) {
    const QTextBlock block = document()->findBlockByNumber(shaped_.front());
    shaped_.pop_front();
    if (!block.isValid()) continue;
    QTextLayout* layout = block.layout();
    layout->setCacheEnabled(false);
    // Setting the formats again drops the glyphs; the line is laid out again when it shows.
    layout->setFormats(layout->formats());
  }
}

// Visits the unfolded blocks from the first in sight downwards, with their geometry in viewport
// coordinates. The walk ends at a block that starts below `bottom` or when `visit` returns false.
template <typename Visit>
void LogTextView::for_each_shown_block(qreal bottom, Visit&& visit) const {
  const QPointF offset = contentOffset();
  for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
    if (!block.isVisible()) continue;
    const QRectF geometry = blockBoundingGeometry(block).translated(offset);
    if (geometry.top() > bottom) break;
    if (!visit(block, geometry)) return;
  }
}

void LogTextView::highlight_visible() {
  // coloured_ is empty until text has been set, while the slots can already call this.
  if (batching_ || coloured_.empty()) return;
  // Trimming goes first: if it drops a line still in sight, the walk below queues that line again.
  trim_shaped();
  int first = -1;
  int past = -1;
  for_each_shown_block(viewport()->height(), [&](const QTextBlock& block, const QRectF&) {
    keep_shaped(block);
    const auto line = static_cast<std::size_t>(block.blockNumber());
    if (line >= coloured_.size() || coloured_[line] == colour_round_) return true;
    // Stamped before the range is marked dirty, since the relayout can send an update request that
    // leads back here. The nested call then finds these lines done and stops.
    coloured_[line] = colour_round_;
    block.layout()->setFormats(highlighter_.formats(line, block.length() - 1));
    if (first < 0) first = block.position();
    past = block.position() + block.length();
    return true;
  });
  // Relayout only; unlike an edit this changes no text.
  if (first >= 0) document()->markContentsDirty(first, past - first);
}

// Allows two steps of slack, where at_end_ wants the exact end. A viewport without height has not
// been laid out and counts as being at the bottom.
bool LogTextView::at_bottom() const {
  if (viewport()->height() == 0) return true;
  // The scroll bar counts lines here: two lines from the end is two steps.
  const QScrollBar* bar = verticalScrollBar();
  return bar->maximum() - bar->value() <= 2;
}

void LogTextView::scroll_to_end() {
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum());
  // Set by hand because a scroll bar already at its maximum sends no valueChanged, for instance
  // after fold cleared the flag at the end.
  at_end_ = true;
}

void LogTextView::open_find_bar() {
  setFocus();
  place_find_bar();
  find_bar_->open();
}

// Worked out from the current layout at each call and used for painting as well as for presses, so
// a label is hit exactly where it is drawn.
std::vector<LogTextView::PlaceholderHit> LogTextView::visible_placeholders() const {
  std::vector<PlaceholderHit> hits;
  if (folds_.empty()) return hits;
  const QFontMetricsF metrics(font());
  for_each_shown_block(viewport()->height(), [&](const QTextBlock& block, const QRectF& geometry) {
    const auto index = fold_index(static_cast<std::uint64_t>(block.blockNumber()));
    if (!index || !folded_[*index]) return true;
    const FoldRange& fold = folds_[*index];
    const QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() == 0) return true;
    // The label follows the last row of a wrapped header.
    const QTextLine line = layout->lineAt(layout->lineCount() - 1);
    const QString label = more_lines_text(fold.end_line - fold.start_line - 1);
    const qreal padding = metrics.height() * 0.375 * 1.2;
    const QRectF rect(
        geometry.left() + line.naturalTextWidth() + line.x() + 8 + document()->documentMargin(),
        geometry.top() + line.y() + 1 + document()->documentMargin(),
        metrics.horizontalAdvance(label) + 2 * padding, line.height() - 2);
    hits.push_back({rect, fold.start_line});
    return true;
  });
  return hits;
}

void LogTextView::paintEvent(QPaintEvent* event) {
  QPlainTextEdit::paintEvent(event);
  const auto hits = visible_placeholders();
  if (hits.empty()) return;
  QPainter painter(viewport());
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setFont(font());
  for (const PlaceholderHit& hit : hits) {
    // Has a value here, as the hits were just taken from folds_ and nothing changes the folds in
    // between.
    const auto index = fold_index(hit.start_line);
    const FoldRange& fold = folds_[*index];
    QPainterPath path;
    path.addRoundedRect(hit.rect, 4, 4);
    painter.fillPath(path, colors_.placeholder_background);
    painter.setPen(colors_.placeholder_text);
    painter.drawText(hit.rect, Qt::AlignCenter,
                     more_lines_text(fold.end_line - fold.start_line - 1));
  }
}

void LogTextView::mousePressEvent(QMouseEvent* event) {
  for (const PlaceholderHit& hit : visible_placeholders()) {
    if (hit.rect.contains(event->position())) {
      // The press ends here: passed on to the base class it would also move the caret or start a
      // selection.
      unfold(hit.start_line);
      return;
    }
  }
  QPlainTextEdit::mousePressEvent(event);
}

void LogTextView::paint_gutter(QPaintEvent* event) {
  QPainter painter(gutter_);
  const component::Theme& theme = component::current_theme();
  painter.fillRect(event->rect(), theme.background);
  painter.setFont(font());
  const int number_right = gutter_->width() - kFoldMarkerWidth - 2;
  const int line_height = fontMetrics().height();
  const QRect area = event->rect();
  for_each_shown_block(area.bottom(), [&](const QTextBlock& block, const QRectF& geometry) {
    if (geometry.bottom() < area.top()) return true;
    const int top = static_cast<int>(geometry.top());
    painter.setPen(theme.muted_foreground);
    // Numbers start at 1 and come from the block, so a fold shows as a gap: with {4, 9} folded, 5
    // is followed by 10. A wrapped line has its number on the first row.
    painter.drawText(0, top, number_right, line_height, Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(block.blockNumber() + 1));
    const auto index = fold_index(static_cast<std::uint64_t>(block.blockNumber()));
    if (!index) return true;
    // A chevron pointing right when folded, down when open.
    const qreal cx = gutter_->width() - kFoldMarkerWidth / 2.0;
    const qreal cy = top + line_height / 2.0;
    QPainterPath chevron;
    if (folded_[*index]) {
      chevron.moveTo(cx - 2, cy - 4);
      chevron.lineTo(cx + 2, cy);
      chevron.lineTo(cx - 2, cy + 4);
    } else {
      chevron.moveTo(cx - 4, cy - 2);
      chevron.lineTo(cx, cy + 2);
      chevron.lineTo(cx + 4, cy - 2);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme.muted_foreground, 1.5));
    painter.drawPath(chevron);
    return true;
  });
}

void LogTextView::gutter_pressed(QPoint position) {
  // The line under the press, if it opens a fold.
  std::optional<std::uint64_t> pressed;
  for_each_shown_block(position.y(), [&](const QTextBlock& block, const QRectF& geometry) {
    // Blocks that end at or above the press are passed over. The first one reaching below it is
    // the pressed line and ends the walk, whether or not it opens a fold. The full width of the
    // gutter counts, not just the chevron.
    if (position.y() >= geometry.bottom()) return true;
    const auto line = static_cast<std::uint64_t>(block.blockNumber());
    if (fold_index(line)) pressed = line;
    return false;
  });
  if (!pressed) return;
  // Done after the walk, because folding changes which blocks are visible while the walk would
  // still be stepping through them.
  if (is_folded(*pressed)) {
    unfold(*pressed);
  } else {
    fold(*pressed);
  }
}

LogFindBar::LogFindBar(LogTextView& view) : QWidget(&view), view_(view) {
  setObjectName("log-find-bar");
  // The bar floats over the text, which would show through an unfilled background.
  setAutoFillBackground(true);
  auto* row = new QHBoxLayout(this);
  using component::px;
  using component::Space;
  row->setContentsMargins(px(Space::ThreeEighths), px(Space::Quarter), px(Space::ThreeEighths),
                          px(Space::Quarter));
  row->setSpacing(px(Space::Quarter));
  input_ = new QLineEdit(this);
  input_->setObjectName("log-find-input");
  component::style_control(input_);
  input_->setMinimumWidth(kFindInputMinWidth);
  previous_ = new QToolButton(this);
  previous_->setObjectName("log-find-previous");
  previous_->setText(QStringLiteral("↑"));
  next_ = new QToolButton(this);
  next_->setObjectName("log-find-next");
  next_->setText(QStringLiteral("↓"));
  case_sensitive_ = new QCheckBox(QStringLiteral("Aa"), this);
  case_sensitive_->setObjectName("log-find-case");
  close_ = new QToolButton(this);
  close_->setObjectName("log-find-close");
  close_->setText(QStringLiteral("✕"));
  row->addWidget(input_);
  row->addWidget(previous_);
  row->addWidget(next_);
  row->addWidget(case_sensitive_);
  row->addWidget(close_);
  connect(input_, &QLineEdit::returnPressed, this, [this] { find(false); });
  connect(previous_, &QToolButton::clicked, this, [this] { find(true); });
  connect(next_, &QToolButton::clicked, this, [this] { find(false); });
  connect(close_, &QToolButton::clicked, this, [this] {
    hide();
    view_.setFocus();
  });
}

void LogFindBar::open() {
  const utils::Tr placeholder = texts::kFind;
  input_->setPlaceholderText(placeholder.str().c_str());
  show();
  // Brings the bar above its sibling widgets, the viewport among them. The old query is then
  // selected, so typing replaces it.
  raise();
  input_->setFocus();
  input_->selectAll();
}

void LogFindBar::keyPressEvent(QKeyEvent* event) {
  // Returning without the base class keeps the event accepted, so Escape does not travel on to a
  // parent that might close on it.
  if (event->key() == Qt::Key_Escape) {
    hide();
    view_.setFocus();
    return;
  }
  if (event->key() == Qt::Key_Return && (event->modifiers() & Qt::ShiftModifier)) {
    find(true);
    return;
  }
  QWidget::keyPressEvent(event);
}

void LogFindBar::find(bool backward) {
  const QString query = input_->text();
  if (query.isEmpty()) return;
  QTextDocument::FindFlags flags;
  if (backward) flags |= QTextDocument::FindBackward;
  if (case_sensitive_->isChecked()) flags |= QTextDocument::FindCaseSensitively;
  QTextDocument* document = view_.document();
  // With a match selected, the search goes on after the selection, or before it when going
  // backward, so repeated calls step from match to match.
  QTextCursor found = document->find(query, view_.textCursor(), flags);
  if (found.isNull()) {
    // Wrap around from the other end.
    QTextCursor from(document);
    // A new cursor stands at the start, which is right for a forward search; a backward one has to
    // begin at the end.
    if (backward) from.movePosition(QTextCursor::End);
    found = document->find(query, from, flags);
  }
  if (found.isNull()) return;
  const auto line = static_cast<std::uint64_t>(found.block().blockNumber());
  // A copy, because unfold replaces the view's list while this loop runs over it.
  const std::vector<FoldRange> folds = view_.folds();
  for (const FoldRange& fold : folds) {
    if (fold.start_line < line && line < fold.end_line) view_.unfold(fold.start_line);
  }
  view_.setTextCursor(found);
  view_.ensureCursorVisible();
}

}  // namespace tarvin::frontend
