#pragma once

// The play control of a card and of the instance page: the main button the play rules decide
// (Install, Update, Play, Cancel, Kill, Add account...) and, when Play has several compatible
// accounts, the arrow beside it that opens the "Play as" menu. Refreshed in place, so a press in
// progress survives.

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/ui_command.hpp"
#include "bridge/views.hpp"
#include "utils/auth_provider_config.hpp"

class QMenu;

namespace tarvin::frontend {

namespace component {
class IconButton;
}

class PlaySplitButton final : public QWidget {
 public:
  struct Actions {
    std::function<void(const bridge::UiCommand&)> send;
    std::function<void(const std::optional<utils::AuthProviderConfig>&)> add_account;
  };

  PlaySplitButton(Actions actions, QWidget* parent);

  void show_view(const bridge::InstanceView& view,
                 const std::vector<bridge::AccountView>& accounts);
  component::IconButton* main_button() const noexcept { return play_; }
  component::IconButton* split_button() const noexcept { return play_as_; }
  // Null until the menu first opens.
  QMenu* menu() const noexcept { return menu_; }

 private:
  void open_menu();

  Actions actions_;
  std::optional<utils::AuthProviderConfig> provider_;
  std::optional<bridge::UiCommand> command_;
  bool adds_account_ = false;
  std::vector<std::pair<QString, bridge::Launch>> entries_;
  component::IconButton* play_;
  component::IconButton* play_as_;
  QMenu* menu_ = nullptr;
};

}  // namespace tarvin::frontend
