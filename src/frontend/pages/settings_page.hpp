#pragma once

// The settings page: the launcher settings as the backend last published them (a change is a
// request, shown once the backend answers), the data folder, the wipe of all launcher data, the
// keyboard shortcuts and the product's version. Also the shortcut row.

#include <QString>
#include <QWidget>
#include <optional>
#include <string_view>

#include "bridge/ui_command.hpp"
#include "bridge/views.hpp"
#include "frontend/context.hpp"

namespace tarvin::frontend::component {
class BlockColumn;
class IconButton;
class SegmentedTabBar;
class SettingRow;
class Switch;
}  // namespace tarvin::frontend::component

namespace tarvin::frontend {

inline constexpr std::string_view kProductTitle = "Tarvin Launcher";
inline constexpr std::string_view kProductVersionText = "v0.2.0";

// A setting row titled `label` with `keys` (a key-binding text such as "ctrl-k") as key caps.
// A text that does not parse stops the program: only constants are passed.
component::SettingRow* render_shortcut_row(const QString& label, std::string_view keys,
                                           QWidget* parent = nullptr);

// 1 ("Русский") for exactly "ru", else 0 ("English").
int selected_language_tab(std::string_view language);

// What each control sends: the one value it changes and the others as drawn. A tab index other
// than 0 or 1 sends nothing.
bridge::SaveLauncherSettings hide_after_launch_request(const bridge::LauncherSettingsView& drawn,
                                                       bool on);
bridge::SaveLauncherSettings hide_usernames_request(const bridge::LauncherSettingsView& drawn,
                                                    bool on);
std::optional<bridge::SaveLauncherSettings> language_request(
    const bridge::LauncherSettingsView& drawn, int tab);

class SettingsPage final : public QWidget {
 public:
  // The data folder opens through the context's path opener.
  explicit SettingsPage(const LauncherContext& context, QWidget* parent = nullptr);

 private:
  void show_settings();
  void retranslate();
  void open_launcher_directory() const;

  LauncherContext context_;
  component::BlockColumn* column_;
  component::BlockColumn* general_;
  component::BlockColumn* storage_;
  component::BlockColumn* shortcuts_;
  component::Switch* hide_after_launch_;
  component::Switch* hide_usernames_;
  component::SegmentedTabBar* language_;
  component::SettingRow* hide_after_launch_row_;
  component::SettingRow* hide_usernames_row_;
  component::SettingRow* language_row_;
  component::IconButton* open_folder_;
  component::IconButton* delete_all_;
  component::SettingRow* open_folder_row_;
  component::SettingRow* delete_all_row_;
  component::SettingRow* palette_row_;
  component::SettingRow* refresh_row_;
  component::SettingRow* settings_row_;
};

}  // namespace tarvin::frontend
