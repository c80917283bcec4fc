/*
 * Turns the bridge's view records into plain records of text, colour role, command and enabled
 * flag for widgets to draw. The functions keep no state between calls, so a caller asks again
 * after any change and compares or replaces what it got. The instance status drives the badge, the
 * play control and, through instance_busy, the locks on deletion and optional mods. play_control
 * takes its account choices from compatible_accounts, while the entries from status_tasks can go
 * straight into task_progress_list.
 */
#include "frontend/pages/instances/card_rules.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include <fmt/format.h>

#include "frontend/labels.hpp"
#include "frontend/texts.hpp"
#include "utils/files/checked_path.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using Status = bridge::InstanceStatus;

// The role counts only while the account is fine: instance_status_badge shows Warning for any
// status once there is an account error.
struct StatusLabel {
  utils::Tr text;
  ColourRole role;
  bool notes_missing_account;  // "{}, no account" when the account is missing
};

// Indexed by the status number. Installed has a label only for the missing-account note.
constexpr std::array<StatusLabel, 11> kStatusLabels{{
    {{"Доступен", "Available"}, ColourRole::Muted, false},
    {{"Установлен", "Installed"}, ColourRole::Muted, true},
    {{"Устарел", "Outdated"}, ColourRole::Warning, true},
    {{"Устарел, нет сети", "Outdated, offline"}, ColourRole::Warning, true},
    {{"Установка", "Installing"}, ColourRole::Muted, false},
    {{"Ошибка", "Failed"}, ColourRole::Danger, false},
    {{"Запуск", "Launching"}, ColourRole::Muted, false},
    {{"Запущен", "Running"}, ColourRole::Success, false},
    {{"Ошибка запуска", "Launch failed"}, ColourRole::Danger, true},
    {{"Не в каталоге", "Unlisted"}, ColourRole::Warning, true},
    {{"Обновите лаунчер", "Update the launcher"}, ColourRole::Warning, true},
}};
// Stops the build when a status is added or removed without a matching row. It checks the count
// alone, so reordering the statuses needs the same reordering of the rows by hand.
static_assert(std::variant_size_v<Status::variant> == kStatusLabels.size());

// Shared by the working install button and the disabled ones, so that both read the same.
constexpr utils::Tr kInstall{"Установить", "Install"};

std::string element_id(std::string_view prefix, std::string_view handle) {
  return fmt::format("{}-{}", prefix, handle);
}

// Folds the checks with ||, so it stops at the first alternative that matches.
template <class... S>
bool is_one_of(const Status& status) {
  return (std::holds_alternative<S>(status) || ...);
}

}  // namespace

// With an account error each status gets a badge, even Installed, and the role becomes Warning.
// LaunchFailed, for example, goes from "Launch failed" in Danger to "Launch failed, no account" in
// Warning.
std::optional<StatusBadge> instance_status_badge(const bridge::InstanceStatus& status,
                                                 bool account_error) {
  if (!account_error && std::holds_alternative<Status::Installed>(status)) return std::nullopt;
  const StatusLabel& label = kStatusLabels[status.number()];
  if (!account_error) return StatusBadge{label.text.str(), label.role};
  std::string text = label.text.str();
  if (label.notes_missing_account) {
    // The pattern depends on the language at run time, so fmt cannot check it while compiling.
    // Both translations have to keep their single {} placeholder.
    text = fmt::format(fmt::runtime(utils::Tr{"{}, нет аккаунта", "{}, no account"}.text()), text);
  }
  return StatusBadge{std::move(text), ColourRole::Warning};
}

// Works as a chain of early returns in which the order matters. The states with something in
// progress come first, so a missing account never hides the button that stops it. Only the last
// path, where the instance can be played, may fill the "Play as" entries.
PlayControl play_control(const bridge::InstanceView& instance,
                         const std::vector<bridge::AccountView>& accounts) {
  const std::string& handle = instance.handle;
  // Any launch blocker counts as an account error here; its content is not looked at.
  const bool account_error = instance.launch_blocker.has_value();
  const bool local = !instance.backend_url.has_value();
  auto button = [&](std::string_view prefix, std::string icon, utils::Tr text, ButtonStyle style,
                    std::optional<bridge::UiCommand> command) {
    PlayButton made;
    made.id = element_id(prefix, handle);
    made.text = text.str();
    made.icon = std::move(icon);
    made.style = style;
    made.command = std::move(command);
    return made;
  };
  // Keeps the Install text and sends nothing. The id prefix is what tells the two uses below
  // apart.
  auto disabled = [&](std::string_view prefix) {
    PlayButton made = button(prefix, "", kInstall, ButtonStyle::Plain, std::nullopt);
    made.enabled = false;
    return made;
  };
  // Carries no command: adds_account tells the widget to start the account flow instead.
  auto add_account = [&](std::string_view prefix) {
    PlayButton made =
        button(prefix, "user-plus", texts::kAddAccount, ButtonStyle::Emphasised, std::nullopt);
    made.adds_account = true;
    return made;
  };
  auto only = [](PlayButton made) {
    PlayControl control;
    control.button = std::move(made);
    return control;
  };
  // One command serves both the Install or Update button and Retry of an instance that has a
  // backend.
  const bridge::Install install{handle, bridge::InstallMode::Install, false};
  const Status& status = instance.status;

  // A launch is stopped with Kill although the button reads Cancel; the Cancel command belongs to
  // installs, further down.
  if (std::holds_alternative<Status::Launching>(status)) {
    return only(button("kill", "square", texts::kCancel, ButtonStyle::Plain, bridge::Kill{handle}));
  }
  if (std::holds_alternative<Status::Running>(status)) {
    return only(
        button("kill", "square", {"Завершить", "Kill"}, ButtonStyle::Plain, bridge::Kill{handle}));
  }
  if (std::holds_alternative<Status::Installing>(status)) {
    return only(button("cancel", "x", texts::kCancel, ButtonStyle::Plain, bridge::Cancel{handle}));
  }
  // A local instance has no backend to install from, so its retry repeats the local creation
  // instead.
  if (std::holds_alternative<Status::Failed>(status)) {
    bridge::UiCommand retry =
        local ? bridge::UiCommand{bridge::RetryLocalCreate{handle}} : bridge::UiCommand{install};
    return only(button("retry", "rotate-ccw", {"Повторить", "Retry"}, ButtonStyle::Emphasised,
                       std::move(retry)));
  }
  if (is_one_of<Status::Available, Status::Outdated>(status)) {
    // Tested before the account, so a local instance in these two states gets the disabled button
    // whatever its accounts are.
    if (local) return only(disabled("unavailable"));
    if (account_error) return only(add_account("add-account-install"));
    const bool outdated = std::holds_alternative<Status::Outdated>(status);
    return only(button("install", "download", outdated ? utils::Tr{"Обновить", "Update"} : kInstall,
                       ButtonStyle::Emphasised, install));
  }
  // Without a folder there is nothing on disk to play. With one, the instance goes on to the Play
  // path below.
  if (std::holds_alternative<Status::UpdateLauncher>(status) && !instance.folder_exists) {
    return only(disabled("needs-update"));
  }
  // Installed, OutdatedOffline, LaunchFailed, Unlisted, or UpdateLauncher with its folder.
  if (account_error) return only(add_account("add-account"));
  const bool failed = std::holds_alternative<Status::LaunchFailed>(status);
  // The main button launches without naming an account; the entries added below each name one by
  // its key.
  PlayControl control =
      only(button("play", "play",
                  failed ? utils::Tr{"Играть снова", "Play again"} : utils::Tr{"Играть", "Play"},
                  ButtonStyle::Emphasised, bridge::Launch{std::nullopt, handle}));
  std::vector<bridge::AccountView> usable = compatible_accounts(accounts, instance);
  // A single account would make a menu with one choice, so below two the split id and the entries
  // stay empty and the control is a plain button.
  if (usable.size() >= 2) {
    control.split_id = element_id("play-split", handle);
    for (const bridge::AccountView& account : usable) {
      control.play_as.push_back({fmt::format("{} · {}", account.user_info.username,
                                             provider_short_label(account.provider)),
                                 bridge::Launch{account.key, handle}});
    }
  }
  return control;
}

std::string play_as_heading() { return utils::Tr{"Играть как", "Play as"}.str(); }

std::optional<std::string> instance_subtitle_text(const bridge::InstanceView& instance) {
  if (instance.game_version && instance.loader) {
    return fmt::format("{} · {}", *instance.game_version, *instance.loader);
  }
  // Past this point the version is missing, so returning the loader covers both cases left: the
  // loader alone, or an empty optional when neither is set.
  if (instance.game_version) return instance.game_version;
  return instance.loader;
}

// An entry with label "Files", current 3 and total 4, not counted in bytes, gives "Files · 3/4"
// and a fill of 0.75. A total of zero gives the bare label and an empty bar, which also keeps the
// division below away from zero.
TaskLine task_progress_row(const bridge::TaskEntry& entry) {
  std::string label = entry.label ? *entry.label : std::string();
  if (entry.total == 0) return {std::move(label), 0.0F};
  // The current value may run past the total: 12 of 10 reads "10/10", and the fill is capped at 1
  // in the same way.
  const std::uint64_t shown = std::min(entry.current, entry.total);
  constexpr double kMebibyte = 1024.0 * 1024.0;
  // Byte counts are divided by 1024 * 1024, so 1572864 of 3145728 reads "1.5 / 3.0 MB".
  const std::string progress =
      entry.unit == bridge::TaskUnit::Bytes
          ? fmt::format("{:.1f} / {:.1f} MB", static_cast<double>(shown) / kMebibyte,
                        static_cast<double>(entry.total) / kMebibyte)
          : fmt::format("{}/{}", shown, entry.total);
  const float fill = std::min(1.0F, static_cast<float>(static_cast<double>(entry.current) /
                                                       static_cast<double>(entry.total)));
  return {fmt::format("{} · {}", label, progress), fill};
}

std::vector<TaskLine> task_progress_list(const std::vector<bridge::TaskEntry>& entries) {
  std::vector<TaskLine> lines;
  for (const bridge::TaskEntry& entry : entries) {
    if (!entry.done) lines.push_back(task_progress_row(entry));
  }
  return lines;
}

std::vector<bridge::TaskEntry> status_tasks(const bridge::InstanceStatus& status) {
  const bridge::TaskStages* tasks = nullptr;
  if (const auto* installing = std::get_if<Status::Installing>(&status)) {
    tasks = &installing->tasks;
  } else if (const auto* launching = std::get_if<Status::Launching>(&status)) {
    tasks = &launching->tasks;
  }
  // Two cases end here: a status that carries no tasks at all, and one whose task list pointer is
  // still null. Otherwise the caller gets its own copy of the list.
  if (tasks == nullptr || *tasks == nullptr) return {};
  return **tasks;
}

std::vector<bridge::AccountView> compatible_accounts(
    const std::vector<bridge::AccountView>& accounts, const bridge::InstanceView& instance) {
  std::vector<bridge::AccountView> usable;
  for (const bridge::AccountView& account : accounts) {
    // Kinds compare first; same-kind payloads then compare text by text, byte for byte.
    if (!instance.auth_backend || account.provider == *instance.auth_backend) {
      usable.push_back(account);
    }
  }
  return usable;
}

// Failed and LaunchFailed do not count as busy, so a failure leaves deletion and the optional mods
// unlocked.
bool instance_busy(const bridge::InstanceStatus& status) {
  return is_one_of<Status::Installing, Status::Launching, Status::Running>(status);
}

CardMenu card_menu(const bridge::InstanceView& instance, const std::filesystem::path& data_dir) {
  CardMenu menu;
  // A folder name that checked_join refuses leaves menu.folder empty, and that turns off both Open
  // folder and Delete below.
  if (auto folder = utils::checked_join(data_dir, {"instances", instance.folder_name})) {
    menu.folder = std::move(*folder);
  }
  const bool folder = menu.folder.has_value() && instance.folder_exists;
  // A running instance with a folder can still have it opened, but not deleted.
  const bool can_delete = folder && !instance_busy(instance.status);
  // Items that do not apply are disabled rather than left out, so the menu keeps its order and
  // length.
  menu.items = {
      {CardMenuAction::JavaMemory, utils::Tr{"Java и память", "Java & memory"}.str(),
       "icons/settings.svg", true, false},
      {CardMenuAction::Logs, utils::Tr{"Логи", "Logs"}.str(), "icons/scroll-text.svg", true, false},
      {CardMenuAction::OpenFolder,
       utils::Tr{"Открыть папку инстанса", "Open instance folder"}.str(), "icons/folder-open.svg",
       folder, false},
      {CardMenuAction::Delete, texts::kDelete.str(), "icons/trash.svg", can_delete, true},
  };
  return menu;
}

ModsPopoverContent mods_popover_content(const bridge::InstanceView& instance) {
  ModsPopoverContent content;
  content.title = utils::Tr{"Опциональные моды", "Optional mods"}.str();
  // While locked, the rows still show which sets are on; only changing them is disabled.
  const bool locked = instance_busy(instance.status);
  for (const bridge::OptionalModSetView& set : instance.optional_set_views) {
    content.rows.push_back({fmt::format("mod-set-{}-{}", instance.handle, set.id), set.id,
                            set.display_name, set.enabled, !locked});
  }
  if (locked) {
    content.note = utils::Tr{"Остановите игру или установку, чтобы менять моды.",
                             "Stop the game or install to change mods."}
                       .str();
  }
  return content;
}

// With sets A on, B off and C on, this gives "Mods 2/3" and "A, C". An empty list gives "Mods 0/0"
// and "None enabled".
ModsSummary mods_summary(const std::vector<bridge::OptionalModSetView>& sets) {
  std::string names;
  std::size_t enabled = 0;
  for (const bridge::OptionalModSetView& set : sets) {
    if (!set.enabled) continue;
    // The test sees the count before this set is added, so the first name gets no comma in front.
    if (enabled++ > 0) names += ", ";
    names += set.display_name;
  }
  return {
      fmt::format(fmt::runtime(utils::Tr{"Моды {}/{}", "Mods {}/{}"}.text()), enabled, sets.size()),
      enabled == 0 ? utils::Tr{"Ничего не включено", "None enabled"}.str() : std::move(names)};
}

}  // namespace tarvin::frontend
