#pragma once

// What an instance card and the instance page header show, decided from the view records alone:
// the widgets render these records and forward clicks, so every rule is testable without Qt.
// Texts follow the process-wide language at the time of the call.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridge/task_entry.hpp"
#include "bridge/ui_command.hpp"
#include "bridge/views.hpp"

namespace tarvin::frontend {

enum class ColourRole { Muted, Success, Warning, Danger };

struct StatusBadge {
  std::string text;
  ColourRole role = ColourRole::Muted;

  friend bool operator==(const StatusBadge&, const StatusBadge&) = default;
};

// No badge for an idle installed instance that has a usable account.
std::optional<StatusBadge> instance_status_badge(const bridge::InstanceStatus& status,
                                                 bool account_error);

enum class ButtonStyle { Plain, Emphasised };

// One button of the play control. A click either sends `command` or, with `adds_account`, starts
// adding an account of the instance's provider; a disabled button does neither.
struct PlayButton {
  std::string id;  // "{prefix}-{handle}"
  std::string text;
  std::string icon;  // an icon name, empty for none
  ButtonStyle style = ButtonStyle::Plain;
  bool enabled = true;
  std::optional<bridge::UiCommand> command;
  bool adds_account = false;
};

struct PlayAsEntry {
  std::string text;  // "{username} · {provider}"
  bridge::Launch command;
};

// The main button, and the "Play as" entries when Play has two or more compatible accounts (then
// the control is a split button with `split_id`).
struct PlayControl {
  PlayButton button;
  std::string split_id;  // "play-split-{handle}" when `play_as` is not empty
  std::vector<PlayAsEntry> play_as;
};

PlayControl play_control(const bridge::InstanceView& instance,
                         const std::vector<bridge::AccountView>& accounts);

// The heading line of the "Play as" menu.
std::string play_as_heading();

// "{game version} · {loader}", one of them alone, or nothing.
std::optional<std::string> instance_subtitle_text(const bridge::InstanceView& instance);

struct TaskLine {
  std::string text;
  float fill = 0.0F;  // 0 to 1
};

TaskLine task_progress_row(const bridge::TaskEntry& entry);
// One line per unfinished entry, in order.
std::vector<TaskLine> task_progress_list(const std::vector<bridge::TaskEntry>& entries);
// The entries an Installing or Launching status carries; none for the other statuses.
std::vector<bridge::TaskEntry> status_tasks(const bridge::InstanceStatus& status);

// Copies of the accounts the instance can be played with, in list order: all of them when the
// instance names no provider, else those of exactly that provider configuration.
std::vector<bridge::AccountView> compatible_accounts(
    const std::vector<bridge::AccountView>& accounts, const bridge::InstanceView& instance);

// Installing, Launching and Running lock the optional mods and deletion.
bool instance_busy(const bridge::InstanceStatus& status);

enum class CardMenuAction { JavaMemory, Logs, OpenFolder, Delete };

struct CardMenuItem {
  CardMenuAction action = CardMenuAction::JavaMemory;
  std::string text;
  std::string icon;  // an asset path
  bool enabled = true;
  bool separator_before = false;

  friend bool operator==(const CardMenuItem&, const CardMenuItem&) = default;
};

// The card's menu. The folder is "<data>/instances/<folder_name>" when the folder name is one
// safe path component; when it is not, nothing may open or delete it.
struct CardMenu {
  std::optional<std::filesystem::path> folder;
  std::vector<CardMenuItem> items;
};

CardMenu card_menu(const bridge::InstanceView& instance, const std::filesystem::path& data_dir);

struct ModSetRow {
  std::string id;  // "mod-set-{handle}-{set id}"
  std::string set_id;
  std::string name;
  bool on = false;
  bool enabled = true;

  friend bool operator==(const ModSetRow&, const ModSetRow&) = default;
};

// What the optional-mods popover of an instance shows; the note only while it is locked.
struct ModsPopoverContent {
  std::string title;
  std::vector<ModSetRow> rows;
  std::optional<std::string> note;
};

ModsPopoverContent mods_popover_content(const bridge::InstanceView& instance);

// "Mods {enabled}/{all}", and the names of the enabled sets or "None enabled".
struct ModsSummary {
  std::string trigger;
  std::string names;
};
ModsSummary mods_summary(const std::vector<bridge::OptionalModSetView>& sets);

}  // namespace tarvin::frontend
