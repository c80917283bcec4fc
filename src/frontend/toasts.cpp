/*
 * Builds the toast cards and keeps them in a column over the page. The list of notifications is
 * the only source of truth: a click on Dismiss removes the entry there, the list reports the
 * change, and the column rebuilds itself from it. Cards are matched to toasts by an id stored as a
 * property on the card, so those still listed survive a rebuild. Each rebuild and each resize of
 * the parent ends in placing the column again, because its height follows its content and its
 * position follows the parent's width.
 */
#include "frontend/toasts.hpp"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "frontend/component/theme.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using component::px;
using component::rem_of;
using component::Space;

QColor border_of(NotificationKind kind, const component::Theme& theme) {
  switch (kind) {
    case NotificationKind::Success: return theme.green;
    case NotificationKind::Warning: return theme.yellow;
    case NotificationKind::Error: return theme.red;
    case NotificationKind::Info: break;
  }
  // Info, and a level from a newer backend.
  return theme.blue;
}

}  // namespace

QWidget* toast_card(const Notification& toast, NotificationEntries& entries, QWidget* parent) {
  auto* card = new QWidget(parent);
  card->setAttribute(Qt::WA_StyledBackground);
  // Set before the style sheet, whose selector matches on this property; a later change would not
  // restyle the card by itself.
  card->setProperty("role", "toast");
  const component::Theme& theme = component::current_theme();
  // The rule picks the card alone, so its labels keep no background of their own.
  card->setStyleSheet(
      QStringLiteral("QWidget[role=\"toast\"] { background: %1; border-radius: %2px;"
                     " border: 1px solid %3; }\n")
          .arg(component::css(theme.popover))
          .arg(theme.radius_px)
          .arg(component::css(border_of(toast.kind, theme))) +
      component::control_rules(theme));
  const int unit = rem_of(card);
  const int padding = px(Space::ThreeQuarters, unit);
  auto* stack = new QVBoxLayout(card);
  stack->setContentsMargins(padding, padding, padding, padding);
  stack->setSpacing(px(Space::Half, unit));

  auto* header = new QHBoxLayout;
  auto* title = new QLabel(QString::fromStdString(notification_title(toast.kind)), card);
  component::set_text_role(title, component::TextRole::Title);
  auto* dismiss = new QPushButton(QString::fromUtf8(utils::Tr{"Закрыть", "Dismiss"}.text()), card);
  dismiss->setObjectName(QString::fromStdString(fmt::format("dismiss-notification-{}", toast.id)));
  dismiss->setCursor(Qt::PointingHandCursor);
  header->addWidget(title);
  header->addStretch();
  header->addWidget(dismiss);
  stack->addLayout(header);

  auto* text = new QLabel(QString::fromStdString(toast.text), card);
  text->setWordWrap(true);
  QFont font = text->font();
  // A little smaller than the title's base size: 10 points become 8.75.
  font.setPointSizeF(font.pointSizeF() * 0.875);
  text->setFont(font);
  stack->addWidget(text);

  auto* shadow = new QGraphicsDropShadowEffect(card);
  shadow->setOffset(0, 10);
  shadow->setBlurRadius(15);
  // An alpha of 26 out of 255 makes the shadow about 10 % black.
  shadow->setColor(QColor(0, 0, 0, 26));
  card->setGraphicsEffect(shadow);

  // The id is copied because the click comes long after this call, when the `toast` reference may
  // no longer be valid.
  const std::uint64_t id = toast.id;
  // With `entries` as the receiver, Qt drops the connection when either side is destroyed, so the
  // captured reference is not used after its end.
  QObject::connect(dismiss, &QPushButton::clicked, &entries,
                   [&entries, id] { entries.remove(id); });
  return card;
}

ToastColumn::ToastColumn(NotificationEntries& entries, QWidget* parent)
    : QWidget(parent), entries_(entries) {
  setObjectName("toasts");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(px(Space::Half, rem_of(this)));
  connect(&entries_, &NotificationEntries::changed, this, &ToastColumn::rebuild);
  // The column is in no layout of its parent, so it has to watch the parent's resizes itself. The
  // parent must not be null.
  parent->installEventFilter(this);
  // Shows the toasts that were listed before the column existed.
  rebuild();
}

bool ToastColumn::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return QWidget::eventFilter(watched, event);
}

// Empties the layout, sorting its cards into kept and dropped, then adds one card per listed toast
// in the list's order.
void ToastColumn::rebuild() {
  auto* column = static_cast<QVBoxLayout*>(layout());
  // Keep the card of every toast still listed; a toast's text and kind never change.
  std::map<std::uint64_t, QWidget*> kept;
  while (QLayoutItem* item = column->takeAt(0)) {
    QWidget* card = item->widget();
    // Deletes only the layout's item; the card itself still belongs to this widget.
    delete item;
    const auto id = card->property("toast-id").toULongLong();
    const auto& list = entries_.notifications();
    if (std::ranges::any_of(list, [id](const Notification& toast) { return toast.id == id; })) {
      kept.emplace(id, card);
      continue;
    }
    // Later, and nameless at once: the card may be the one whose Dismiss click is being delivered.
    card->hide();
    // Until the deferred deletion runs, a lookup by object name would otherwise still find the old
    // button.
    for (QObject* child : card->findChildren<QObject*>()) child->setObjectName(QString());
    card->deleteLater();
  }
  for (const Notification& toast : entries_.notifications()) {
    QWidget* card = kept.contains(toast.id) ? kept[toast.id] : toast_card(toast, entries_, this);
    card->setProperty("toast-id", QVariant::fromValue<qulonglong>(toast.id));
    column->addWidget(card);
    // Must come before place(), since a layout counts a hidden widget as taking no room.
    card->show();
  }
  setVisible(!entries_.notifications().empty());
  place();
  raise();
}

// Puts the column against the right edge: with a host 1000 px wide and a margin of 16, x is 1000 -
// 16 - 360 = 624.
void ToastColumn::place() {
  const QWidget* host = parentWidget();
  const int margin = px(Space::One, rem_of(this));
  QLayout* column = layout();
  // Brings the layout up to date first, so the height below counts the cards just added or
  // removed.
  column->activate();
  // Wrapped text gets taller as it gets narrower, so the height is asked for at the column's fixed
  // width.
  const int height = column->hasHeightForWidth() ? column->heightForWidth(kToastColumnWidth)
                                                 : column->sizeHint().height();
  setGeometry(host->width() - margin - kToastColumnWidth, margin, kToastColumnWidth, height);
}

}  // namespace tarvin::frontend
