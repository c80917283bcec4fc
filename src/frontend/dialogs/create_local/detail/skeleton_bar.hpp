#pragma once

// The placeholder that stands where a list will be while it loads: a full-width bar that pulses.

#include <QVariantAnimation>
#include <QWidget>

namespace tarvin::frontend::detail {

class SkeletonBar final : public QWidget {
 public:
  explicit SkeletonBar(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QVariantAnimation pulse_;
};

}  // namespace tarvin::frontend::detail
