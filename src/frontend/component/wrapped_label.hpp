#pragma once

// A text that wraps at word boundaries and, where one word is longer than a line (a URL, a name
// without spaces), inside the word, so no part of it runs out of its box. With a line limit the
// last line allowed ends in "…" when more would follow. Its height follows its width wherever it
// stands, also in columns that do not pass heights for widths on.

#include <QLabel>
#include <QStringList>

namespace tarvin::frontend::component {

class WrappedLabel final : public QLabel {
 public:
  // `max_lines` 0: as many lines as the text needs.
  explicit WrappedLabel(int max_lines = 0, QWidget* parent = nullptr);

  // Use this, not setText: the height is fitted to the new text at once.
  void set_text(const QString& text);

  // The lines as drawn at the current width.
  QStringList shown_lines() const { return lines_at(contentsRect().width()); }
  QStringList lines_at(int width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void fit_height();

  int max_lines_;
};

}  // namespace tarvin::frontend::component
