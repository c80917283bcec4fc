#pragma once

// An on/off switch that shows what it is told, never what was clicked: a click (or Space) asks
// for the other state through requested() and the switch keeps its look until set_on() reports
// the backend's answer.

#include <QAbstractButton>
#include <string_view>

namespace tarvin::frontend::component {

class Switch final : public QAbstractButton {
  Q_OBJECT

 public:
  // `id` becomes the objectName.
  Switch(std::string_view id, bool on, QWidget* parent = nullptr);

  bool on() const noexcept { return on_; }
  void set_on(bool on);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 signals:
  // The state the user asks for: the opposite of on().
  void requested(bool on);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool on_;
};

}  // namespace tarvin::frontend::component
