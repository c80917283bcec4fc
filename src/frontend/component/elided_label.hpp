#pragma once

// A one-line text that is cut with "…" at its end when it does not fit, and that may shrink to
// nothing: long names and URLs never push the controls beside them out of their row.

#include <QLabel>

namespace tarvin::frontend::component {

class ElidedLabel final : public QLabel {
 public:
  explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

  // The text as drawn at the current width.
  QString shown_text() const;
  bool elided() const { return shown_text() != one_line(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return false; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString one_line() const;
};

}  // namespace tarvin::frontend::component
