#pragma once

// The instance page's Overview: what went wrong (the failure, a missing account), the running
// task's lines, where the instance lives, resync and hard resync for a catalog instance, and
// Delete (or Remove, for a local create that failed before its folder existed).

#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/views.hpp"
#include "frontend/context.hpp"

class QLabel;

namespace tarvin::frontend {

namespace component {
class BlockColumn;
class IconButton;
class SectionCard;
class SettingRow;
}  // namespace component

class TaskLineBar;

class OverviewTab final : public QWidget {
 public:
  // `request_delete` opens the delete confirmation for a handle.
  OverviewTab(const LauncherContext& context,
              std::function<void(const std::string& handle)> request_delete, QWidget* parent);

  void show_view(const bridge::InstanceView& view);

 private:
  void show_tasks(const bridge::InstanceView& view);

  LauncherContext context_;
  std::function<void(const std::string&)> request_delete_;
  std::string handle_;
  std::optional<std::filesystem::path> folder_;

  QWidget* failure_box_;
  QLabel* failure_text_;
  QLabel* account_notice_;
  QWidget* tasks_;
  std::vector<TaskLineBar*> task_lines_;
  component::BlockColumn* details_;
  component::SettingRow* folder_row_;
  QLabel* folder_name_;
  component::IconButton* copy_dir_;
  component::IconButton* open_folder_;
  QWidget* java_divider_;
  component::SettingRow* java_row_;
  QLabel* java_version_;
  component::BlockColumn* maintenance_;
  component::IconButton* resync_;
  component::IconButton* hard_resync_;
  component::SettingRow* resync_row_;
  component::SettingRow* hard_resync_row_;
  component::BlockColumn* danger_;
  component::SettingRow* delete_row_;
  component::IconButton* delete_;
  component::IconButton* remove_;
};

}  // namespace tarvin::frontend
