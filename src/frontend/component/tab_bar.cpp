#include "frontend/component/tab_bar.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>

#include "frontend/component/theme.hpp"
#include "frontend/qt_text.hpp"

namespace tarvin::frontend::component {
namespace {

// The bar's colour around the tabs; off the spacing scale, as the kit's tab lists are.
constexpr int kInset = 3;
constexpr int kTabHeight = px(Space::OneAndHalf);

QString tab_style(const Theme& theme, bool selected) {
  const QString colour = selected ? theme.foreground.name() : theme.muted_foreground.name();
  const QString background = selected ? theme.background.name() : QStringLiteral("transparent");
  return QStringLiteral(
             "QPushButton { background: %1; color: %2; border: none; border-radius: %3px;"
             " padding: 0 10px; font-size: 13px; }\n"
             "QPushButton:hover { color: %4; }")
      .arg(background, colour, QString::number(std::max(0, theme.radius_px - 2)),
           theme.foreground.name());
}

}  // namespace

SegmentedTabBar::SegmentedTabBar(std::string_view id, const QStringList& labels, int selected,
                                 QWidget* parent)
    : QWidget(parent), row_(new QHBoxLayout(this)), selected_(selected) {
  setObjectName(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
  row_->setContentsMargins(kInset, kInset, kInset, kInset);
  row_->setSpacing(px(Space::Eighth));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Under each tab's own rules, which win over these whatever their weight.
  style_control(this);
  set_labels(labels);
}

void SegmentedTabBar::set_labels(const QStringList& labels) {
  while (tabs_.size() > static_cast<std::size_t>(labels.size())) {
    delete tabs_.back();
    tabs_.pop_back();
  }
  for (int i = 0; i < labels.size(); ++i) {
    if (static_cast<std::size_t>(i) == tabs_.size()) {
      auto* tab = new QPushButton(this);
      tab->setObjectName(objectName() + "-tab-" + QString::number(i));
      tab->setFixedHeight(kTabHeight);
      tab->setCursor(Qt::PointingHandCursor);
      connect(tab, &QPushButton::clicked, this, [this, i] { emit requested(i); });
      row_->addWidget(tab);
      // A tab added to a bar on screen would show only at the next event-loop turn, and a size
      // taken before then (the instance page fits its strip to it) leaves it out.
      tab->show();
      tabs_.push_back(tab);
    }
    const QString shown = escape_mnemonics(labels[i]);
    if (tabs_[i]->text() != shown) tabs_[i]->setText(shown);
  }
  restyle();
}

QPushButton* SegmentedTabBar::tab(int index) const {
  if (index < 0 || index >= count()) return nullptr;
  return tabs_[index];
}

void SegmentedTabBar::set_selected(int index) {
  if (selected_ == index) return;
  selected_ = index;
  restyle();
}

void SegmentedTabBar::restyle() {
  const Theme& theme = current_theme();
  for (int i = 0; i < count(); ++i) {
    const bool selected = i == selected_;
    tabs_[i]->setProperty("selected", selected);
    tabs_[i]->setStyleSheet(tab_style(theme, selected));
  }
}

void SegmentedTabBar::paintEvent(QPaintEvent*) {
  const Theme& theme = current_theme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), theme.radius_px, theme.radius_px);
  painter.fillPath(path, theme.tab_bar);
}

}  // namespace tarvin::frontend::component
