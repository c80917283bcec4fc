#pragma once

// A keystroke drawn as key caps, one cap per modifier and one for the key, in the platform's
// names ("Ctrl", "K").

#include <QKeySequence>
#include <QStringList>
#include <QWidget>

namespace tarvin::frontend::component {

// The caps of the first keystroke of `keys`, modifiers first; none for an empty sequence.
QStringList key_cap_texts(const QKeySequence& keys);

class KeyCaps final : public QWidget {
  Q_OBJECT

 public:
  explicit KeyCaps(const QKeySequence& keys, QWidget* parent = nullptr);
  const QStringList& caps() const noexcept { return caps_; }

 private:
  QStringList caps_;
};

}  // namespace tarvin::frontend::component
