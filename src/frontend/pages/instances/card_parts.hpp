#pragma once

// The painted pieces that an instance card and the instance page header share: the status pill
// and a task's progress line.

#include <QFont>
#include <QString>
#include <QWidget>
#include <optional>

#include "frontend/pages/instances/card_rules.hpp"

namespace tarvin::frontend {

// The theme colour of a badge or notice role.
QColor role_colour(ColourRole role);

// The card's small type, 0.75 rem.
QFont small_font(const QWidget* widget);

// The coloured pill: a dot, then the text.
class StatusPill final : public QWidget {
 public:
  explicit StatusPill(QWidget* parent);

  void set_badge(std::optional<StatusBadge> badge);
  QString text() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<StatusBadge> badge_;
};

// One progress line: the fill, the outline, then the text on top, cut with an ellipsis.
class TaskLineBar final : public QWidget {
 public:
  explicit TaskLineBar(QWidget* parent);

  void set_line(const TaskLine& line);
  const QString& text() const noexcept { return text_; }
  float fill() const noexcept { return fill_; }
  QSize sizeHint() const override { return {100, 22}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  float fill_ = 0.0F;
};

}  // namespace tarvin::frontend
