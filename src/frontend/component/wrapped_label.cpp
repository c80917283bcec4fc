/*
 * Breaks the text into lines itself and uses that one result for both measuring and painting, so
 * the height asked for matches what is drawn. lines_at() does the breaking, heightForWidth()
 * counts its lines, and paintEvent() draws them one below the other. A new text, width or font
 * leads to fit_height(), which turns the count into the label's minimum height.
 */
#include "frontend/component/wrapped_label.hpp"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>

namespace tarvin::frontend::component {

// A negative limit becomes 0 and so means no limit.
WrappedLabel::WrappedLabel(int max_lines, QWidget* parent)
    : QLabel(parent), max_lines_(std::max(0, max_lines)) {
  // QLabel would otherwise guess the format and could take text that looks like markup as rich
  // text.
  setTextFormat(Qt::PlainText);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void WrappedLabel::set_text(const QString& text) {
  if (text == this->text()) return;
  setText(text);
  fit_height();
}

QStringList WrappedLabel::lines_at(int width) const {
  QString all = text();
  // QTextLayout breaks lines at the line separator character, not at a line feed.
  all.replace(QChar::LineFeed, QChar::LineSeparator);
  if (all.isEmpty() || width <= 0) return {};
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  QTextLayout layout(all, font());
  layout.setTextOption(option);
  QStringList shown;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    // With a limit of 2, this holds once one line is stored: the second then takes all the
    // remaining text and the loop ends.
    if (max_lines_ > 0 && shown.size() == max_lines_ - 1) {
      // The last line allowed holds the rest, cut when it does not fit.
      QString rest = all.mid(line.textStart());
      rest.replace(QChar::LineSeparator, QChar::Space);
      shown << fontMetrics().elidedText(rest.trimmed(), Qt::ElideRight, width);
      break;
    }
    QString part = all.mid(line.textStart(), line.textLength());
    part.remove(QChar::LineSeparator);
    shown << part.trimmed();
  }
  layout.endLayout();
  return shown;
}

// Three lines with a spacing of 18 px and no margins need 54 px; an empty text, or a width the
// margins use up, needs only the margins.
int WrappedLabel::heightForWidth(int width) const {
  const QMargins margins = contentsMargins();
  const int inner = width - margins.left() - margins.right();
  return static_cast<int>(lines_at(inner).size()) * fontMetrics().lineSpacing() + margins.top() +
         margins.bottom();
}

QSize WrappedLabel::sizeHint() const {
  const QMargins margins = contentsMargins();
  const int width = fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right();
  return {width, heightForWidth(width)};
}

QSize WrappedLabel::minimumSizeHint() const {
  const QMargins margins = contentsMargins();
  // Asks for no width beyond the margins, so a layout can narrow the label and let the text wrap.
  return {margins.left() + margins.right(), heightForWidth(width())};
}

void WrappedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  const QRect box = contentsRect();
  const int line_height = fontMetrics().lineSpacing();
  const Qt::Alignment across = alignment() & Qt::AlignHorizontal_Mask;
  int y = box.top();
  for (const QString& line : shown_lines()) {
    painter.drawText(QRect(box.left(), y, box.width(), line_height),
                     static_cast<int>(across | Qt::AlignVCenter) | Qt::TextSingleLine, line);
    y += line_height;
  }
}

void WrappedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  fit_height();
}

void WrappedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // A new font changes the line breaks and the line spacing without a resize, so the height is
  // fitted here too.
  if (event->type() == QEvent::FontChange) fit_height();
}

void WrappedLabel::fit_height() {
  // Holds the height the text needs at this width even where the column around ignores heights
  // for widths; the width never depends on the height, so this settles at once.
  const int needed = heightForWidth(width());
  // Follows the text down as well as up: a text that shrinks from three lines to one gives the
  // space back.
  if (minimumHeight() != needed) setMinimumHeight(needed);
}

}  // namespace tarvin::frontend::component
