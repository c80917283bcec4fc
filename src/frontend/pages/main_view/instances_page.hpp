#pragma once

// The main view, built once for the window: the element "launcher" with the sidebar and the page
// host beside it, the create-local dialog and the sign-in panel above them when they show, and
// the command palette on the window's dialog layer. It holds the view's own state and the one
// text input two pages share, and turns user actions into commands.

#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "frontend/context.hpp"
#include "frontend/pages/main_view/main_view_state.hpp"
#include "frontend/pages/main_view/page_table.hpp"
#include "frontend/pages/main_view/palette_entries.hpp"
#include "utils/tr.hpp"

class QLineEdit;
class QStackedWidget;

namespace tarvin::frontend {

class Sidebar;

// The window operations around a game: minimise when it starts, bring back when it ends.
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual void minimise() = 0;
  virtual void activate() = 0;
};

// showMinimized; showNormal, raise and activateWindow on the page's window.
std::unique_ptr<WindowOps> qt_window_ops(QWidget* page);

class InstancesPage final : public QWidget {
  Q_OBJECT
 public:
  explicit InstancesPage(LauncherContext context, QWidget* parent = nullptr);
  ~InstancesPage() override;

  const MainViewState& state() const noexcept { return state_; }
  const LauncherContext& context() const noexcept { return context_; }
  void set_window_ops(std::unique_ptr<WindowOps> ops);

  // The offline nickname, placed by the accounts page; an instance page's "Add offline" sends
  // what it holds as well, so it is the view's rather than one page's.
  QLineEdit* offline_nickname_input() const noexcept { return offline_nickname_input_; }

  // The page host keeps one widget per page kind; the slots start empty. Takes `page` over.
  void set_page_widget(PageKind kind, QWidget* page);
  QWidget* page_widget(PageKind kind) const;
  // Shown above the pages while the create-local dialog is open, and above everything while a
  // sign-in prompt is held. Taken over.
  void set_create_local_dialog(QWidget* dialog);
  void set_sign_in_panel(QWidget* panel);
  // Builds the log viewer of an instance when its Logs tab opens.
  using LogViewFactory = std::function<std::unique_ptr<QObject>(const InstanceLogPaths& paths)>;
  void set_log_view_factory(LogViewFactory factory);
  QObject* log_view() const noexcept { return log_view_.get(); }

  // Navigation and requests; each asks for one coalesced render.
  void navigate_to(Page page);
  void select_instance_tab(InstanceTab tab);
  void set_library_filter(LibraryFilter filter);
  void open_create_local_dialog();
  // The dialog closing itself.
  void close_create_local_dialog();
  void set_create_loader(bridge::LoaderKind loader);
  void set_show_snapshots(bool show);
  // The dialog clears these when it rebuilds its lists.
  void take_version_list_flags(bool& game_versions_changed, bool& loader_versions_changed);
  void request_game_versions();
  void request_loader_versions(const std::string& game_version);
  void request_java_resolution(const std::string& handle);
  void request_add_account(const utils::AuthProviderConfig& provider);
  void refresh_memory_control(bool force);

  // The four actions of the launcher's key context.
  // Escape: false when the key is not taken and must pass on.
  bool go_back();
  void toggle_command_palette();
  void open_settings();
  void refresh_all();

  // Runs the render now instead of at the next turn of the event loop.
  void render_now();

 signals:
  // After every render, so the hosted pages draw the state it left.
  void rendered();
  // open_create_local_dialog() ran: the dialog shows itself (on the dialog layer or in the
  // slot above the pages).
  void create_local_opened();
  // For the memory control and the Java inputs of the instance page; `force` when another
  // instance opened.
  void memory_control_refresh(const bridge::InstanceView& instance, bool force);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void schedule_update();
  void render();
  void apply_palette_action(const PaletteAction& action);
  bool sign_in_prompt_held() const;
  void place_overlays();

  LauncherContext context_;
  MainViewState state_;
  std::unique_ptr<WindowOps> window_ops_;
  bool update_pending_ = false;

  QLineEdit* offline_nickname_input_;

  Sidebar* sidebar_;
  QStackedWidget* pages_;
  std::array<QWidget*, kPageRows.size()> page_slots_{};
  QPointer<QWidget> create_local_dialog_;
  QPointer<QWidget> sign_in_panel_;
  LogViewFactory log_view_factory_;
  std::unique_ptr<QObject> log_view_;
};

}  // namespace tarvin::frontend
