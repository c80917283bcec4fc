/*
 * Builds the blocks that pages and dialogs are made of: labels, columns, bordered cards, setting
 * rows, dots, panels and a modal veil. Box, shadow and veil colours are read from the theme at
 * every paint, while label and divider colours are set once, when the widget is built. A
 * ModalOverlay covers its parent and scrolls a transparent content widget, which paints the
 * shadows of the panels in it before the panels paint their own boxes on top. The factory
 * functions at the end return widgets that belong to the parent passed in.
 */
#include "frontend/component/page_blocks.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "frontend/component/theme.hpp"

namespace tarvin::frontend::component {
namespace {

// The blocks' text sizes, in parts of the launcher's rem.
constexpr int kTextSmallPx = Theme::rem_px * 3 / 4;
// Multiplying before dividing keeps the fraction in whole-number arithmetic: a rem of 16 would
// give 14.
constexpr int kTextBodyPx = Theme::rem_px * 7 / 8;
constexpr int kTextPanelTitlePx = Theme::rem_px * 9 / 8;
constexpr int kTextPageTitlePx = Theme::rem_px * 3 / 2;

QPainterPath rounded(const QRectF& box, double radius) {
  QPainterPath path;
  path.addRoundedRect(box, radius, radius);
  return path;
}

// Fills the rounded box and draws a 1 px border inside its edge.
void paint_bordered_box(QWidget& widget, const QColor& fill, int radius) {
  const Theme& theme = current_theme();
  QPainter painter(&widget);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF outer = QRectF(widget.rect());
  // The border is the ring of this first fill that the second leaves uncovered, so a translucent
  // fill would let the border colour show through. The inner radius is one smaller, 7 inside 8,
  // which keeps the ring even round the corners.
  painter.fillPath(rounded(outer, radius), theme.border);
  painter.fillPath(rounded(outer.adjusted(1, 1, -1, -1), std::max(0, radius - 1)), fill);
}

struct ShadowLayer {
  int offset_y;
  int blur;
  int spread;
};

// What the overlay scrolls: transparent, with the drop shadow of each panel in it.
class OverlayContent final : public QWidget {
 public:
  OverlayContent() = default;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // A panel cannot paint outside its own rectangle, so its shadow is painted here, beneath it.
    // Only direct children are looked at: ModalOverlay::add nests layouts, not widgets, so an
    // added panel is one, but a panel wrapped in another widget would get no shadow.
    for (const QObject* child : children()) {
      const auto* panel = dynamic_cast<const TitledPanel*>(child);
      if (panel != nullptr && panel->isVisible()) {
        paint_large_shadow(painter, panel->geometry(), current_theme().radius_large_px);
      }
    }
  }
};

}  // namespace

QLabel* text_box(const QString& text, int pixels, int weight, std::optional<QColor> colour,
                 QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setPixelSize(pixels);
  font.setWeight(static_cast<QFont::Weight>(weight));
  label->setFont(font);
  // Without a colour the label keeps the palette it inherits.
  if (colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, *colour);
    label->setPalette(palette);
  }
  // Keeps text that looks like markup from being rendered as such.
  label->setTextFormat(Qt::PlainText);
  return label;
}

BlockColumn::BlockColumn(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
}

void BlockColumn::add(QWidget* child) { column_->addWidget(child); }

SectionCard::SectionCard(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
  // The border is drawn inside the edge, so the rows start inside it.
  constexpr int inset = Theme::border_px;
  column_->setContentsMargins(inset, inset, inset, inset);
  column_->setSpacing(0);
  setMinimumWidth(0);
  // Maximum holds the card to the height of its rows when the page has room to spare.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

void SectionCard::add(QWidget* child) { column_->addWidget(child); }

void SectionCard::paintEvent(QPaintEvent*) {
  const Theme& theme = current_theme();
  paint_bordered_box(*this, theme.card, theme.radius_large_px);
}

SettingRow::SettingRow(const QString& title, const std::optional<QString>& description,
                       QWidget* control, QWidget* parent)
    : QWidget(parent), control_(control) {
  const Theme& theme = current_theme();
  setMinimumWidth(0);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(px(Space::One), px(Space::ThreeQuarters), px(Space::One),
                          px(Space::ThreeQuarters));
  row->setSpacing(px(Space::One));

  auto* text = new QWidget(this);
  text->setMinimumWidth(0);
  // Ignored lets the text become narrower than its natural width, so a long description wraps
  // instead of pushing the control out; the stretch below then gives it all the width left over.
  text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* lines = new QVBoxLayout(text);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(px(Space::Eighth));
  title_ = text_box(title, kTextBodyPx, QFont::Normal, std::nullopt, text);
  title_->setWordWrap(true);
  lines->addWidget(title_);
  if (description) {
    description_ =
        text_box(*description, kTextSmallPx, QFont::Normal, theme.muted_foreground, text);
    description_->setWordWrap(true);
    lines->addWidget(description_);
  }
  row->addWidget(text, 1, Qt::AlignVCenter);

  // The fixed box holds the control at its preferred size even if the control's own policy would
  // expand. Adding the control to the box's layout also makes the box its parent.
  auto* box = new QWidget(this);
  box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* holder = new QHBoxLayout(box);
  holder->setContentsMargins(0, 0, 0, 0);
  holder->addWidget(control_);
  row->addWidget(box, 0, Qt::AlignVCenter);
}

StatusDot::StatusDot(const QColor& colour, QWidget* parent) : QWidget(parent), colour_(colour) {
  setFixedSize(px(Space::Half), px(Space::Half));
}

void StatusDot::set_colour(const QColor& colour) {
  // An unchanged colour costs no repaint, so callers may set it as often as they like.
  if (colour_ == colour) return;
  colour_ = colour;
  update();
}

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour_);
  painter.drawEllipse(QRectF(rect()));
}

TitledPanel::TitledPanel(const QString& title, QWidget* parent) : BlockColumn(parent) {
  // The width is fixed, so a long title wraps and makes the panel taller instead.
  setFixedWidth(Theme::titled_panel_width);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
  constexpr int padding = px(Space::OneAndHalf);
  column()->setContentsMargins(padding, padding, padding, padding);
  column()->setSpacing(px(Space::One));
  QLabel* heading = text_box(title, kTextPanelTitlePx, QFont::DemiBold, std::nullopt, this);
  heading->setWordWrap(true);
  set_title(heading);
  add(heading);
}

void TitledPanel::paintEvent(QPaintEvent*) {
  const Theme& theme = current_theme();
  paint_bordered_box(*this, theme.popover, theme.radius_large_px);
}

// A left press on the panel ends here. Passed on, it would reach the overlay and look like a press
// beside the panel.
void TitledPanel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    event->accept();
    return;
  }
  BlockColumn::mousePressEvent(event);
}

void paint_large_shadow(QPainter& painter, const QRect& box, int radius) {
  // Each layer is given as downward offset, blur and spread; the wider one is painted first, the
  // tighter one over it.
  static constexpr ShadowLayer kLayers[] = {{10, 15, -3}, {4, 6, -4}};
  // The painter belongs to the caller, so its pen and hints are put back at the end.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  for (const ShadowLayer& layer : kLayers) {
    // A blur is approximated by stacked boxes that grow by one pixel each, so the alpha fades
    // from the full 10 % inside the shape to nothing at the blur's outer edge.
    const int steps = std::max(1, layer.blur);
    const QColor step_colour = QColor::fromRgbF(0, 0, 0, 0.10f / static_cast<float>(steps));
    for (int k = 0; k < steps; ++k) {
      // For the first layer this runs from -3 + 7.5 = 4.5 down to -9.5 over 15 boxes. A point in
      // the middle is covered by all of them, one near the outer edge by a single one.
      const double grow = layer.spread + layer.blur / 2.0 - k;
      const QRectF shape =
          QRectF(box).translated(0, layer.offset_y).adjusted(-grow, -grow, grow, grow);
      // The inner boxes of a small shape can shrink to nothing: at -9.5 a box 19 wide has no width
      // left.
      if (shape.width() <= 0 || shape.height() <= 0) continue;
      // The radius changes with the box so that the corners stay concentric, and it stops at 0
      // where the box has shrunk by more than the radius.
      painter.fillPath(rounded(shape, std::max(0.0, radius + grow)), step_colour);
    }
  }
  painter.restore();
}

ModalOverlay::ModalOverlay(QWidget* parent) : QWidget(parent) {
  auto* fill = new QVBoxLayout(this);
  fill->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("modal-overlay-scroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The scroll area and its viewport must not fill their backgrounds either, as the veil is
  // painted by the overlay behind them.
  scroll_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  // Presses beside the panels pass through it to the overlay, whose owner may close on them.
  auto* content = new OverlayContent();
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(0, kModalOverlayTopPadding, 0, kModalOverlayBottomPadding);
  column_->setSpacing(0);
  // This stretch stays the last item and takes the spare height below the panels; add() relies on
  // it being there.
  column_->addStretch(1);
  scroll_->setWidget(content);
  // setWidget makes it fill its background, which would hide the veil.
  content->setAutoFillBackground(false);
  fill->addWidget(scroll_);
  // Mouse events that the overlay leaves unhandled do not travel on to the page it covers.
  setAttribute(Qt::WA_NoMousePropagation);
  setMouseTracking(true);
  if (parent) {
    // The overlay is in no layout of its parent, so it watches the parent's resizes and copies its
    // size.
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
  raise();
}

void ModalOverlay::add(QWidget* child) {
  // Centred by stretches rather than by alignment: an aligned item would be asked its height
  // for the whole width, not for its own, and a panel of wrapped lines would come out short.
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  row->addWidget(child);
  row->addStretch(1);
  // Inserts before the closing stretch: the first row goes in at index 0, the second at 1, so rows
  // keep the order in which they were added.
  column_->insertLayout(column_->count() - 1, row);
}

bool ModalOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
  }
  // The filter only watches; the resize still goes on to the parent.
  return QWidget::eventFilter(watched, event);
}

void ModalOverlay::showEvent(QShowEvent* event) {
  // Each showing starts at the panel's top, wherever the last one was scrolled to.
  scroll_->verticalScrollBar()->setValue(0);
  QWidget::showEvent(event);
}

void ModalOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), current_theme().overlay);
}

// This handler and the four after it accept the event and do nothing more, so input that the
// panels did not take stops at the overlay.
void ModalOverlay::mousePressEvent(QMouseEvent* event) { event->accept(); }
void ModalOverlay::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void ModalOverlay::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void ModalOverlay::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void ModalOverlay::wheelEvent(QWheelEvent* event) { event->accept(); }

QWidget* page_body(QWidget* content, QWidget* parent) {
  auto* section = new QScrollArea(parent);
  section->setFrameShape(QFrame::NoFrame);
  // With no sideways scrolling the content is held to the width of the view, so it has to wrap or
  // shrink to fit.
  section->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  section->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  section->setWidgetResizable(true);
  section->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // The page column keeps its own maximum width at the left of the body.
  auto* holder = new QWidget();
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);
  // Takes the spare height, so a short page stays at the top.
  layout->addStretch(1);
  section->setWidget(holder);
  // This has to follow setWidget, which turns the holder's background fill on.
  section->viewport()->setAutoFillBackground(false);
  holder->setAutoFillBackground(false);
  return section;
}

// Returns the whole page column, not just its header: the caller adds the page's sections to it,
// and they follow below the heading.
BlockColumn* page_header(const QString& title, QWidget* parent) {
  const Theme& theme = current_theme();
  auto* page = new BlockColumn(parent);
  page->setMaximumWidth(Theme::page_column_max_width);
  page->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  page->column()->setContentsMargins(px(Space::Two), px(Space::OneAndHalf), px(Space::Two),
                                     px(Space::Two));
  page->column()->setSpacing(px(Space::OneAndHalf));
  auto* header = new QWidget(page);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(px(Space::ThreeQuarters));
  QLabel* heading = text_box(title, kTextPageTitlePx, QFont::DemiBold, theme.foreground, header);
  row->addWidget(heading, 0, Qt::AlignVCenter);
  row->addStretch();
  page->set_title(heading);
  page->add(header);
  return page;
}

// Returns the column that holds the heading, so what the caller adds next, such as a card, stands
// under it.
BlockColumn* section_title(const QString& heading, QWidget* parent) {
  const Theme& theme = current_theme();
  auto* section = new BlockColumn(parent);
  section->setMinimumWidth(0);
  section->column()->setSpacing(px(Space::Half));
  QLabel* label = text_box(heading, kTextSmallPx, QFont::Medium, theme.muted_foreground, section);
  section->set_title(label);
  section->add(label);
  return section;
}

SectionCard* section_card(QWidget* parent) { return new SectionCard(parent); }

QWidget* row_divider(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(Theme::border_px);
  line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // A plain widget draws nothing of its own; filling its background with the Window colour set
  // below is what makes the line visible.
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, current_theme().border);
  line->setPalette(palette);
  return line;
}

SettingRow* setting_row(const QString& title, const std::optional<QString>& description,
                        QWidget* control, QWidget* parent) {
  return new SettingRow(title, description, control, parent);
}

QLabel* muted_text(const QString& text, QWidget* parent) {
  QLabel* label =
      text_box(text, kTextBodyPx, QFont::Normal, current_theme().muted_foreground, parent);
  // Wrapping makes the height depend on the width, so the text needs a layout that gives it one.
  label->setWordWrap(true);
  return label;
}

StatusDot* status_dot(const QColor& colour, QWidget* parent) {
  return new StatusDot(colour, parent);
}

TitledPanel* titled_panel(const QString& title, QWidget* parent) {
  return new TitledPanel(title, parent);
}

ModalOverlay* modal_overlay(QWidget* parent) { return new ModalOverlay(parent); }

}  // namespace tarvin::frontend::component
