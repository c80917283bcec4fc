#pragma once

// The create-local-instance dialog: an overlay over the main view, shown while the view's state
// says the dialog is open. The user names the instance, sees its folder name, picks a game version
// (snapshots on request), a loader and its version, and presses Create, which sends one
// CreateLocalInstance and closes the dialog. Built once; every render of the main view brings it
// up to date, and the two version selects keep their lists and choices between openings.

#include <QWidget>

#include "frontend/dialogs/create_local/create_local_rules.hpp"

class QLabel;
class QLineEdit;

namespace tarvin::frontend {

class InstancesPage;
class LocalCreateEntries;

namespace component {
class IconButton;
class ModalOverlay;
class SearchableSelect;
class Switch;
class SegmentedTabBar;
class TitledPanel;
}  // namespace component

namespace detail {
class SkeletonBar;
}

// A copy of the entity's contents, what every render works on.
LocalCreateSnapshot snapshot_of(const LocalCreateEntries& entries);

class CreateLocalDialog final : public QWidget {
 public:
  // `page` outlives the dialog (it owns it). The name input is the dialog's: each opening
  // empties it and gives it the focus.
  explicit CreateLocalDialog(InstancesPage& page);

  QLineEdit* name_input() const noexcept { return name_; }
  component::SearchableSelect& game_version_select() const noexcept { return *game_versions_; }
  component::SearchableSelect& loader_version_select() const noexcept { return *loader_versions_; }
  // The form as it stands: the name as typed and the two choices.
  CreateLocalForm form() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void render();
  void refresh_game_versions(const LocalCreateSnapshot& lists);
  void refresh_loader_versions(const LocalCreateSnapshot& lists);
  void choose_loader(int index);
  void submit();

  InstancesPage& page_;
  QLineEdit* name_;
  component::ModalOverlay* overlay_;
  component::TitledPanel* panel_;
  QLabel* name_label_;
  QLabel* folder_preview_;
  QLabel* version_label_;
  QWidget* game_error_box_;
  QLabel* game_error_;
  component::IconButton* reload_;
  detail::SkeletonBar* game_skeleton_;
  QWidget* game_list_box_;
  component::SearchableSelect* game_versions_;
  component::Switch* snapshots_;
  QLabel* snapshots_label_;
  QLabel* loader_label_;
  component::SegmentedTabBar* loader_tabs_;
  QWidget* loader_version_box_;
  QLabel* loader_version_label_;
  QLabel* loader_error_;
  detail::SkeletonBar* loader_skeleton_;
  component::SearchableSelect* loader_versions_;
  component::IconButton* cancel_;
  component::IconButton* create_;
  QLabel* status_;
};

}  // namespace tarvin::frontend
