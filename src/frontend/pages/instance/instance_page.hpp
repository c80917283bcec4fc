#pragma once

// The instance page: a header (back, the name with its status badge, the game version and
// loader, the play control), the tab bar "instance-tabs" and the selected tab's body. Built once
// for the main view and brought up to date after every render of it; which instance and tab it
// shows lives in the main view's state.

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/views.hpp"
#include "frontend/pages/instance/instance_rules.hpp"
#include "frontend/pages/instance/java_tab.hpp"

class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace tarvin::frontend {

namespace component {
class ElidedLabel;
class IconButton;
class MemoryControl;
class SegmentedTabBar;
}  // namespace component

class AccountTab;
class InstancesPage;
class ModsTab;
class OverviewTab;
class PlaySplitButton;
class StatusPill;

inline constexpr int kPlaySlotWidth = 180;

struct InstancePageOptions {
  // Opens the delete confirmation of an instance; none opens the launcher's own.
  std::function<void(const std::string& handle)> request_delete;
  // The machine's memory in MiB; none reads the system's.
  std::optional<std::uint64_t> system_mib;
};

class InstancePage final : public QWidget {
  Q_OBJECT
 public:
  InstancePage(InstancesPage& main_view, InstancePageOptions options, QWidget* parent = nullptr);
  ~InstancePage() override;

  void set_java_path_picker(std::unique_ptr<JavaPathPicker> picker);
  component::MemoryControl& memory_control() const noexcept { return *memory_control_; }
  // The tabs as last shown.
  const std::vector<InstanceTab>& visible_tabs() const noexcept { return tabs_; }

  // Shows the main view's current instance and tab; nothing while another page is current.
  void update_page();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fit_tab_strip();
  void show_header(const bridge::InstanceView& view,
                   const std::vector<bridge::AccountView>& accounts);
  void show_logs();
  void show_input_placeholders();
  // Enter in one of the Java tab's inputs saves it for the instance shown.
  void save_input(QLineEdit* input, bool java_path);
  // The Java tab's inputs show what the instance has saved, or a path the search found.
  void refill_inputs(const bridge::InstanceView& view, bool force);
  void java_resolved(const std::string& handle);

  InstancesPage& main_view_;
  std::vector<InstanceTab> tabs_;

  component::IconButton* back_;
  component::ElidedLabel* title_;
  StatusPill* badge_;
  component::ElidedLabel* subtitle_;
  PlaySplitButton* play_;
  component::SegmentedTabBar* tab_bar_;
  QScrollArea* tabs_scroll_;
  QStackedWidget* bodies_;
  OverviewTab* overview_;
  ModsTab* mods_;
  JavaTab* java_;
  AccountTab* account_;
  QWidget* logs_;
  QVBoxLayout* logs_layout_;
  QPointer<QWidget> hosted_log_view_;
  component::MemoryControl* memory_control_;
  QLineEdit* java_path_input_;
  QLineEdit* jvm_options_input_;
};

// The instance page for `main_view`, with the log view the Logs tab hosts; the install also puts it
// into the main view's Instance slot.
InstancePage& build_instance_page(InstancesPage& main_view, InstancePageOptions options);
InstancePage& install_instance_page(InstancesPage& main_view, InstancePageOptions options = {});

}  // namespace tarvin::frontend
