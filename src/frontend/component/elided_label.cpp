/*
 * Draws a label's text as one line, elided to the width it has. The size hint asks for the full
 * text while the minimum asks for none of it, so a layout can squeeze the label freely.
 */
#include "frontend/component/elided_label.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <cmath>

namespace tarvin::frontend::component {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  // Markup in the text is shown as written, not interpreted.
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString ElidedLabel::one_line() const {
  // Each break becomes one space, so a carriage return with a line feed leaves two.
  QString line = text();
  line.replace(QChar::LineFeed, QChar::Space);
  line.replace(QChar::CarriageReturn, QChar::Space);
  line.replace(QChar::LineSeparator, QChar::Space);
  line.replace(QChar::ParagraphSeparator, QChar::Space);
  return line;
}

QString ElidedLabel::shown_text() const {
  return fontMetrics().elidedText(one_line(), Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::sizeHint() const {
  const QMargins margins = contentsMargins();
  // Whole pixels up: a width rounded down would cut the last glyph of a text that fits.
  const int text_width =
      static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(one_line())));
  return {text_width + margins.left() + margins.right(),
          fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
  const QMargins margins = contentsMargins();
  // Only the margins count in the width; the height stays that of a full line.
  return {margins.left() + margins.right(),
          fontMetrics().height() + margins.top() + margins.bottom()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect(), int(alignment()) | Qt::TextSingleLine, palette(),
                        isEnabled(), shown_text(), foregroundRole());
}

}  // namespace tarvin::frontend::component
