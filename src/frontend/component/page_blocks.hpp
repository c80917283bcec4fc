#pragma once

// The pieces every page is put together from, so that all pages share one spacing and type scale:
// a page column with its header, sections with a heading, bordered cards holding rows, setting
// rows, muted text, status dots, and a modal panel over a full-area overlay.
//
// Each builder takes every text it shows already in the interface language, reads its colours and
// radii from the current theme, gives nothing an element id and keeps no state. Containers come
// back open: the caller appends its children with add().

#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <optional>

#include "frontend/component/theme.hpp"

class QPainter;
class QScrollArea;
class QVBoxLayout;

namespace tarvin::frontend::component {

inline constexpr int kModalOverlayTopPadding = 96;
// Below a panel that scrolls, so its edge and shadow stay clear of the window's.
inline constexpr int kModalOverlayBottomPadding = px(Space::OneAndHalf);

// A column of widgets; what page_header, section_title and titled_panel return.
class BlockColumn : public QWidget {
 public:
  explicit BlockColumn(QWidget* parent = nullptr);
  void add(QWidget* child);
  QVBoxLayout* column() const { return column_; }
  // The heading or title the builder placed first.
  QLabel* title() const { return title_; }
  void set_title(QLabel* title) { title_ = title; }

 private:
  QVBoxLayout* column_;
  QLabel* title_ = nullptr;
};

// A bordered card (theme's large radius, border and card colours) without padding or gap.
class SectionCard final : public QWidget {
 public:
  explicit SectionCard(QWidget* parent = nullptr);
  void add(QWidget* child);
  QVBoxLayout* column() const { return column_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* column_;
};

// Title, optional description under it, and the control at the right end. The control keeps its
// own size; the text column takes what is left and may shrink below its text's width.
class SettingRow final : public QWidget {
 public:
  SettingRow(const QString& title, const std::optional<QString>& description, QWidget* control,
             QWidget* parent = nullptr);
  QLabel* title() const { return title_; }
  QLabel* description() const { return description_; }  // null without a description
  QWidget* control() const { return control_; }

 private:
  QLabel* title_;
  QLabel* description_ = nullptr;
  QWidget* control_;
};

// A filled circle 0.5 rem across.
class StatusDot final : public QWidget {
 public:
  explicit StatusDot(const QColor& colour, QWidget* parent = nullptr);
  const QColor& colour() const { return colour_; }
  void set_colour(const QColor& colour);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor colour_;
};

// The modal panel: 440 px wide, popover background, border, large radius; a left press inside it
// stops there. Its drop shadow is painted by the overlay it stands in.
class TitledPanel final : public BlockColumn {
 public:
  TitledPanel(const QString& title, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
};

// Covers its parent whole (following its size), in the theme's overlay colour, and takes every
// mouse and wheel event so nothing below reacts. Its children stand centred, 96 px from the top;
// when they are taller than the room below that (a small window), they scroll rather than shrink.
class ModalOverlay final : public QWidget {
 public:
  explicit ModalOverlay(QWidget* parent);
  void add(QWidget* child);
  QScrollArea* scroll_area() const { return scroll_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  QScrollArea* scroll_;
  QVBoxLayout* column_;
};

// The large drop shadow (two black layers at 10 %: 10 px down, blur 15, spread -3; 4 px down,
// blur 6, spread -4) of a box at `box` with corner `radius`, painted around it.
void paint_large_shadow(QPainter& painter, const QRect& box, int radius);

// A full-size body holding `content` (taken over) that scrolls vertically when it is taller: what
// a page column stands in.
QWidget* page_body(QWidget* content, QWidget* parent = nullptr);
BlockColumn* page_header(const QString& title, QWidget* parent = nullptr);
BlockColumn* section_title(const QString& heading, QWidget* parent = nullptr);
SectionCard* section_card(QWidget* parent = nullptr);
QWidget* row_divider(QWidget* parent = nullptr);
SettingRow* setting_row(const QString& title, const std::optional<QString>& description,
                        QWidget* control, QWidget* parent = nullptr);
// The same row, named by what its control is.
inline SettingRow* switch_row(const QString& title, const std::optional<QString>& description,
                              QWidget* control, QWidget* parent = nullptr) {
  return setting_row(title, description, control, parent);
}
inline SettingRow* action_row(const QString& title, const std::optional<QString>& description,
                              QWidget* control, QWidget* parent = nullptr) {
  return setting_row(title, description, control, parent);
}
inline SettingRow* field_row(const QString& title, const std::optional<QString>& description,
                             QWidget* control, QWidget* parent = nullptr) {
  return setting_row(title, description, control, parent);
}
QLabel* muted_text(const QString& text, QWidget* parent = nullptr);
StatusDot* status_dot(const QColor& colour, QWidget* parent = nullptr);
TitledPanel* titled_panel(const QString& title, QWidget* parent = nullptr);
ModalOverlay* modal_overlay(QWidget* parent);

// A text box of `pixels` size and `weight` in `colour` (none: the inherited colour).
QLabel* text_box(const QString& text, int pixels, int weight, std::optional<QColor> colour,
                 QWidget* parent = nullptr);

}  // namespace tarvin::frontend::component
