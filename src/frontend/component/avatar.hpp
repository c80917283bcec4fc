#pragma once

// A round badge with a name's initials, standing in for a player's picture.

#include <QString>
#include <QWidget>
#include <string_view>

namespace tarvin::frontend::component {

// The initials of the first two words of `name` (white space around it ignored), upper-cased.
QString avatar_initials(std::string_view name);

class Avatar final : public QWidget {
  Q_OBJECT

 public:
  explicit Avatar(std::string_view name, QWidget* parent = nullptr);
  void set_name(std::string_view name);
  const QString& initials() const noexcept { return initials_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString initials_;
};

}  // namespace tarvin::frontend::component
