#pragma once

// One account in a list: the avatar, the name over the provider, and a button at the end whose
// look and action the list decides.

#include <QWidget>
#include <string>
#include <string_view>

namespace tarvin::frontend::component {

class Avatar;
class ElidedLabel;
class IconButton;

class AccountLine : public QWidget {
 public:
  // `button_id` becomes the button's objectName.
  AccountLine(const std::string& button_id, QWidget* parent);

  void show_account(std::string_view name, std::string_view provider);
  QString name() const;
  IconButton* button() const noexcept { return button_; }

 private:
  Avatar* avatar_;
  ElidedLabel* name_;
  ElidedLabel* provider_;
  IconButton* button_;
};

}  // namespace tarvin::frontend::component
