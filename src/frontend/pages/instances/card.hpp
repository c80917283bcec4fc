#pragma once

// One instance card, 300 × 212, showing the records the card rules decide. The card is kept and
// refreshed in place on every update, so a press in progress or an open menu survives a progress
// event; clicks are forwarded to the owner.

#include <QFrame>
#include <QPointer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/ui_command.hpp"
#include "bridge/views.hpp"
#include "frontend/pages/main_view/main_view_state.hpp"
#include "utils/auth_provider_config.hpp"

class QLabel;
class QMenu;

namespace tarvin::frontend::component {
class Avatar;
class ElidedLabel;
class IconButton;
class Switch;
}  // namespace tarvin::frontend::component

namespace tarvin::frontend {

class InstanceEntries;
class ModsPopover;
class PlaySplitButton;
class StatusPill;
class TaskLineBar;
class UserPlaceholder;

// What the card reaches outside itself: the commands it sends, the pages and dialogs it opens,
// and where it reads the instance folder and the live instance list.
struct CardActions {
  std::function<void(const bridge::UiCommand&)> send;
  std::function<void(const std::optional<utils::AuthProviderConfig>&)> add_account;
  std::function<void(const std::string& handle)> open_page;
  // The instance page at a tab.
  std::function<void(const std::string& handle, InstanceTab tab)> open_tab;
  std::function<void(const std::filesystem::path& folder)> open_folder;
  // Asks for the delete confirmation.
  std::function<void(const std::string& handle)> delete_instance;
  std::filesystem::path data_dir;
  // The optional-mods popover reads the instance here at every update; null: no popover.
  const InstanceEntries* instances = nullptr;
};

class InstanceCard final : public QFrame {
 public:
  static constexpr int kWidth = 300;
  static constexpr int kHeight = 212;

  InstanceCard(CardActions actions, QWidget* parent);

  void show_view(const bridge::InstanceView& view, const std::vector<bridge::AccountView>& accounts,
                 bool hide_usernames);
  const std::string& handle() const noexcept { return view_.handle; }
  // The view it shows now.
  const bridge::InstanceView& view() const noexcept { return view_; }

  // The card menu, built afresh from the last view each time it opens.
  QMenu* open_menu();
  // The optional-mods popover, below its trigger.
  ModsPopover* open_mods_popover();
  // Both null until they first open.
  QMenu* menu() const noexcept { return menu_; }
  ModsPopover* mods_popover() const noexcept { return popover_; }
  // Whether its menu, its optional-mods popover or its "Play as" menu is open.
  bool popup_open() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  CardActions actions_;
  bridge::InstanceView view_;
  bool pressed_ = false;

  component::ElidedLabel* title_ = nullptr;
  component::ElidedLabel* subtitle_ = nullptr;
  StatusPill* badge_ = nullptr;
  QWidget* account_row_ = nullptr;
  component::Avatar* avatar_ = nullptr;
  UserPlaceholder* placeholder_ = nullptr;
  component::ElidedLabel* account_label_ = nullptr;
  QLabel* provider_ = nullptr;
  TaskLineBar* task_ = nullptr;
  QWidget* launch_after_row_ = nullptr;
  component::Switch* launch_after_ = nullptr;
  QLabel* launch_after_label_ = nullptr;
  QWidget* mods_row_ = nullptr;
  component::IconButton* mods_trigger_ = nullptr;
  component::ElidedLabel* mods_summary_ = nullptr;
  PlaySplitButton* play_ = nullptr;
  component::IconButton* more_ = nullptr;
  QMenu* menu_ = nullptr;
  ModsPopover* popover_ = nullptr;
};

}  // namespace tarvin::frontend
