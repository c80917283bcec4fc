#pragma once

// The Logs tab of one instance: a grouped select of its log files, a toolbar, and the chosen
// file's text, loaded off the UI thread, coloured by level, with stack traces folded and followed
// while the file grows.
//
// The instance page makes its Logs tab's view with create_log_view: everything the view needs
// (commands, toasts, the system's file opener, the upload confirmation over the view's window)
// comes from the launcher context, and the upload names the log-paste service's host.
//
//   LogView* view = create_log_view(context, instance.folder_name, tab);   // null: unsafe name

#include <QFutureWatcher>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "frontend/context.hpp"
#include "frontend/notifications.hpp"
#include "frontend/pages/log_view/log_files.hpp"
#include "frontend/pages/log_view/log_loading.hpp"
#include "frontend/pages/log_view/log_text_view.hpp"
#include "utils/platform/opener.hpp"
#include "utils/tr.hpp"
#include "utils/url/url.hpp"

class QLabel;

namespace tarvin::frontend {

namespace component {
class IconButton;
class SearchableSelect;
}  // namespace component

// Opens the upload confirmation over `view` for `text`; confirming sends UploadLog through
// `commands`.
using UploadConfirmOpener = std::function<void(
    QWidget& view, std::shared_ptr<const std::string> text, bridge::CommandSender commands)>;

// What a view reaches outside itself. Every member has an initializer, so designated
// initializers may name any subset.
struct LogViewServices {
  bridge::CommandSender commands{};
  NotificationEntries* notifications = nullptr;  // never null
  // Opens the shown file in the system's program for it; none opens nothing.
  std::shared_ptr<utils::platform::PathOpener> path_opener{};
  // The host of the log-paste service the upload goes to, named by the upload button.
  std::string upload_host{};
  UploadConfirmOpener open_upload_confirm{};
};

inline constexpr std::chrono::milliseconds kLogFollowTick{500};
inline constexpr std::uint32_t kLogRefreshTicks = 10;

class LogView final : public QWidget {
  Q_OBJECT

 public:
  LogView(LogViewPaths paths, LogViewServices services, QWidget* parent = nullptr,
          std::chrono::milliseconds tick_period = kLogFollowTick);
  ~LogView() override;

  const std::filesystem::path& launch_log_path() const noexcept { return paths_.launch_log; }
  const std::filesystem::path& selected_path() const noexcept { return selected_path_; }
  // The real text shown (the document shows stand-ins for lone CRs): what Copy and Upload take.
  const std::string& text() const noexcept { return text_; }
  const LogLineData& line_data() const noexcept { return *data_; }
  const FollowState& follow_state() const noexcept { return follow_; }
  const std::vector<std::filesystem::path>& known_paths() const noexcept { return known_paths_; }
  bool loading() const noexcept { return loading_; }
  bool load_failed() const noexcept { return load_failed_; }
  bool following() const noexcept { return following_; }
  bool wrap_lines() const noexcept { return wrap_lines_; }
  bool collapse() const noexcept { return collapse_; }
  bool color_lines() const noexcept { return data_->color_lines; }
  LogTextView& text_view() const noexcept { return *text_view_; }
  component::SearchableSelect& file_select() const noexcept { return *file_select_; }
  // The shown empty-state text, or empty while none shows.
  QString empty_state_text() const;

  // What the select's confirm does: another path loads, the shown one changes nothing.
  void choose_file(const std::filesystem::path& path);
  // One follow step and one file list refresh, as the ticks run them.
  void poll_followed_file();
  void refresh_log_files();
  void append_log_lines(std::string_view chunk);
  void clear_log_lines();
  void set_collapse(bool on);
  void toggle_color_lines();
  void toggle_wrap_lines();
  void toggle_following();
  void copy_log_text();
  void upload_log();
  void open_log_file();

 signals:
  // A load's result was applied (tests wait on it).
  void log_applied();

 private:
  struct LoadResult {
    std::filesystem::path path;
    std::optional<LoadedLog> log;
    QString display;
  };

  void build();
  component::IconButton* add_tool(const char* id, const char* icon);
  void spawn_log_file_load();
  void apply_loaded_log(LoadResult result);
  void tick();
  void render();
  void replace_select_groups();

  LogViewPaths paths_;
  LogViewServices services_;

  std::filesystem::path selected_path_;
  std::vector<std::filesystem::path> known_paths_;
  std::shared_ptr<LogLineData> data_ = std::make_shared<LogLineData>();
  std::string text_;
  FollowState follow_;
  bool wrap_lines_ = true;
  bool collapse_ = true;
  bool following_ = true;
  bool loading_ = false;
  bool load_failed_ = false;

  std::unique_ptr<QFutureWatcher<LoadResult>> load_task_;
  QTimer follow_timer_;
  std::uint32_t ticks_ = 0;
  // The language the tooltips were last set in.
  std::optional<utils::Language> tooltips_language_;

  component::SearchableSelect* file_select_ = nullptr;
  LogTextView* text_view_ = nullptr;
  QLabel* empty_state_ = nullptr;
  component::IconButton* find_ = nullptr;
  component::IconButton* wrap_ = nullptr;
  component::IconButton* color_ = nullptr;
  component::IconButton* collapse_button_ = nullptr;
  component::IconButton* follow_button_ = nullptr;
  component::IconButton* bottom_ = nullptr;
  component::IconButton* clear_ = nullptr;
  component::IconButton* copy_ = nullptr;
  component::IconButton* upload_ = nullptr;
  component::IconButton* open_ = nullptr;
};

// The upload hook of a view in a window: opens the upload confirmation naming `log_paste`'s host
// on the dialog layer of the view's window, its texts following `language` when given.
UploadConfirmOpener upload_confirm_opener(utils::Url log_paste,
                                          const LauncherSettingsEntries* language);

// The view of the instance whose folder is named `instance_id`, under the context's data
// directory, wired to the context (its uploads name the context's log-paste service); null, and
// nothing created, when the name cannot name a folder.
LogView* create_log_view(const LauncherContext& context, std::string_view instance_id,
                         QWidget* parent);

}  // namespace tarvin::frontend
