#pragma once

// The small window that says why the launcher does not start: another launcher uses the data
// directory, or a start-up step failed. It stands alone (no main window, no backend) and ends
// with its button, Escape, alt-f4 or SIGTERM; standard error has the report already.

#include <filesystem>
#include <string>
#include <string_view>

class QWidget;

namespace tarvin::launcher {

inline constexpr std::string_view kDataDirInUseId = "data-dir-in-use";
inline constexpr std::string_view kStartupFailedId = "startup-failed";
inline constexpr std::string_view kNoticeHeadingId = "startup-notice-heading";
inline constexpr std::string_view kNoticeBodyId = "startup-notice-body";
inline constexpr std::string_view kNoticeDetailId = "startup-notice-detail";
inline constexpr std::string_view kNoticeFootnoteId = "startup-notice-footnote";
inline constexpr std::string_view kNoticeCloseId = "startup-notice-close";

enum class StartupNoticeKind { DataDirInUse, StartupFailed };

// What the window says, in the language of the process-wide flag.
struct StartupNotice {
  std::string_view id;  // the window's element id
  std::string heading;
  std::string body;
  std::string detail;    // shown as it is, in a box: the data directory, or the error's report
  std::string footnote;  // below it, muted; empty when there is none
  std::string close_label;
};

StartupNotice startup_notice(StartupNoticeKind kind, const std::filesystem::path& data_dir,
                             std::string_view report);

// The language the stored settings name, else the system's, set as the process-wide flag. The
// settings file is only read: nothing is written, a corrupt file is left as it is.
void apply_stored_language(const std::filesystem::path& data_dir);

// The window of a notice, not shown yet. Needs the application and the asset source.
QWidget* make_startup_notice_window(const StartupNotice& notice);

// Creates the application, shows the notice and returns once it was closed.
void show_startup_notice(const StartupNotice& notice);

}  // namespace tarvin::launcher
