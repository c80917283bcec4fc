/*
 * Splits the first keystroke of a sequence into platform-named texts and shows each as a small
 * bordered label. The constructor works out the texts once and styles the labels from the theme
 * current at that moment; neither is updated afterwards.
 */
#include "frontend/component/key_caps.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "frontend/component/theme.hpp"

namespace tarvin::frontend::component {

QStringList key_cap_texts(const QKeySequence& keys) {
  if (keys.isEmpty()) return {};
  const QKeyCombination stroke = keys[0];
  QStringList caps;
  const Qt::KeyboardModifiers modifiers = stroke.keyboardModifiers();
  // The order the platform writes them in.
  for (const auto modifier :
       {Qt::MetaModifier, Qt::ControlModifier, Qt::AltModifier, Qt::ShiftModifier}) {
    if (!modifiers.testFlag(modifier)) continue;
    QString name = QKeySequence(modifier).toString(QKeySequence::NativeText);
    // A modifier on its own can be written with its joining sign, as in "Ctrl+", which does not
    // belong on a cap; Ctrl+K thus gives "Ctrl" and "K".
    if (name.endsWith('+')) name.chop(1);
    caps << name;
  }
  caps << QKeySequence(stroke.key()).toString(QKeySequence::NativeText);
  return caps;
}

KeyCaps::KeyCaps(const QKeySequence& keys, QWidget* parent)
    : QWidget(parent), caps_(key_cap_texts(keys)) {
  const Theme& theme = current_theme();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(px(Space::Quarter));
  const QString style =
      QStringLiteral(
          "QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 4px;"
          " padding: 1px 6px; font-size: 12px; }")
          .arg(theme.muted_foreground.name(), theme.tab_bar.name(), theme.border.name());
  for (const QString& cap : caps_) {
    auto* label = new QLabel(cap, this);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    label->setAlignment(Qt::AlignCenter);
    row->addWidget(label);
  }
  // Fixed in both directions, so a surrounding layout cannot stretch the caps past their natural
  // size.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

}  // namespace tarvin::frontend::component
