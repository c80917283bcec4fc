#pragma once

// A layout that places its items left to right and wraps to a new row when the next one does not
// fit, with one gap between items in both directions; its height follows from its width. Items
// keep their size hints (the card grid's cards are of fixed size).

#include <QLayout>
#include <QList>

namespace tarvin::frontend::component {

class FlowLayout final : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int gap = 16);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;

  // Puts `widget`, already an item of this layout, at `index`; false when it is not one.
  bool move_widget(QWidget* widget, int index);

  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  int place(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> items_;
  int gap_;
};

}  // namespace tarvin::frontend::component
