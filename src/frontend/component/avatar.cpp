/*
 * Reduces a name to upper-case initials and paints them centred on a filled ellipse. The initials
 * are worked out when the name is set, not while painting, so paintEvent only reads the stored
 * string and the current theme.
 */
#include "frontend/component/avatar.hpp"

#include <QPainter>
#include <algorithm>

#include "frontend/component/theme.hpp"
#include "frontend/labels.hpp"
#include "utils/text/text.hpp"

namespace tarvin::frontend::component {
namespace {

constexpr int kSide = 32;

}  // namespace

QString avatar_initials(std::string_view name) {
  QString initials;
  for (const std::string& initial : name_initials(utils::trim_white_space(name))) {
    initials += QString::fromUtf8(initial.data(), static_cast<qsizetype>(initial.size()));
  }
  return initials.toUpper();
}

Avatar::Avatar(std::string_view name, QWidget* parent)
    : QWidget(parent), initials_(avatar_initials(name)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Avatar::set_name(std::string_view name) {
  QString initials = avatar_initials(name);
  // Different names can share initials, as "Ann Lee" and "Al Low" both give "AL"; no repaint is
  // needed then.
  if (initials == initials_) return;
  initials_ = std::move(initials);
  update();
}

QSize Avatar::sizeHint() const { return {kSide, kSide}; }

void Avatar::paintEvent(QPaintEvent*) {
  const Theme& theme = current_theme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(theme.accent);
  // Drawn to the widget's size, so a smaller fixed size gives a smaller avatar.
  const QRectF circle(rect());
  painter.drawEllipse(circle);
  QFont font = painter.font();
  // Three eighths of the height: 32 gives 12 pixels, 24 gives 9. Below a height of 16 the minimum
  // of 6 takes over, which also keeps the size above zero, as setPixelSize requires.
  font.setPixelSize(std::max(6, height() * 3 / 8));
  font.setWeight(QFont::DemiBold);
  painter.setFont(font);
  painter.setPen(theme.foreground);
  painter.drawText(circle, Qt::AlignCenter, initials_);
}

}  // namespace tarvin::frontend::component
