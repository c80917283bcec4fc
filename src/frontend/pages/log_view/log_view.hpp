#pragma once

// The Logs tab of one instance: a grouped select of its log files, a toolbar, and the chosen
// file's text, loaded off the UI thread, coloured by level, with stack traces folded and followed
// while the file grows.
//
//   LogView* view = create_log_view(context, instance_id, open_confirm, tab);   // null: unsafe id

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

class QLabel;
class QToolButton;

namespace tarvin::frontend {

namespace component {
class SearchableSelect;
}

// Opens the upload confirmation over `view` for `text`; confirming sends UploadLog through
// `commands`.
using UploadConfirmOpener = std::function<void(
    QWidget& view, std::shared_ptr<const std::string> text, bridge::CommandSender commands)>;

inline constexpr std::chrono::milliseconds kLogFollowTick{500};
inline constexpr std::uint32_t kLogRefreshTicks = 10;

class LogView final : public QWidget {
  Q_OBJECT

 public:
  LogView(LogViewPaths paths, bridge::CommandSender commands, NotificationEntries& notifications,
          UploadConfirmOpener open_upload_confirm, QWidget* parent = nullptr,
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
  QToolButton* add_tool(const char* id, const char* icon);
  void spawn_log_file_load();
  void apply_loaded_log(LoadResult result);
  void tick();
  void render();
  void replace_select_groups();

  LogViewPaths paths_;
  bridge::CommandSender commands_;
  NotificationEntries& notifications_;
  UploadConfirmOpener open_upload_confirm_;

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

  component::SearchableSelect* file_select_ = nullptr;
  LogTextView* text_view_ = nullptr;
  QLabel* empty_state_ = nullptr;
  QToolButton* find_ = nullptr;
  QToolButton* wrap_ = nullptr;
  QToolButton* color_ = nullptr;
  QToolButton* collapse_button_ = nullptr;
  QToolButton* follow_button_ = nullptr;
  QToolButton* bottom_ = nullptr;
  QToolButton* clear_ = nullptr;
  QToolButton* copy_ = nullptr;
  QToolButton* upload_ = nullptr;
  QToolButton* open_ = nullptr;
};

// The view of the instance whose folder is named `instance_id`, under the context's data
// directory; null, and nothing created, when the name cannot name a folder.
LogView* create_log_view(const LauncherContext& context, std::string_view instance_id,
                         UploadConfirmOpener open_upload_confirm, QWidget* parent);

}  // namespace tarvin::frontend
