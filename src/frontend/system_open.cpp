/*
 * Opens folders and files through the given opener and copies texts to the clipboard, reporting
 * the outcome as toasts. The two folder functions share one path that stays silent on success and
 * pushes an Error toast on failure, while opening the log file tells the user nothing. Both copy
 * functions end in the same helper, so they show the same toast.
 */
#include "frontend/system_open.hpp"

#include <QClipboard>
#include <QGuiApplication>

#include <fmt/format.h>

#include "utils/platform/path_text.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

constexpr utils::Tr kCopied{"Скопировано", "Copied"};
constexpr utils::Tr kNoOpener{"не найдена программа, которая может её открыть",
                              "no program was found that can open it"};

// What went wrong, for the user. The opener's only failure is not starting; "not found" then
// means no program to hand the target to (no xdg-open installed), which the system's own "No
// such file or directory" would make read as if the folder were missing.
std::string opener_failure_text(const utils::IoError& error) {
  if (error.kind() == utils::IoError::Kind::NotFound) return kNoOpener.str();
  return error.message();
}

// `failure` is a format text with one "{}" in each language, which receives the reason. With the
// folder text and no opener installed, the English toast reads "Failed to open instance folder: no
// program was found that can open it".
void open_or_tell(utils::platform::PathOpener& opener, const std::filesystem::path& target,
                  const utils::Tr& failure, NotificationEntries& notifications) {
  auto opened = open_in_system(opener, target);
  if (opened) return;
  // The language is chosen at run time, so the format cannot be checked while compiling; a text
  // with a second "{}" would make fmt throw here.
  notifications.push(NotificationKind::Error, fmt::format(fmt::runtime(failure.text()),
                                                          opener_failure_text(opened.error())));
}

// Replaces what the clipboard held. It needs a running QGuiApplication, which owns the clipboard.
void copy_text(const QString& text, NotificationEntries& notifications) {
  QGuiApplication::clipboard()->setText(text);
  notifications.push(NotificationKind::Info, kCopied.str());
}

}  // namespace

std::expected<void, utils::IoError> open_in_system(utils::platform::PathOpener& opener,
                                                   const std::filesystem::path& target) {
  return opener.open_path(target);
}

void open_instance_folder(utils::platform::PathOpener& opener, const std::filesystem::path& folder,
                          NotificationEntries& notifications) {
  open_or_tell(opener, folder,
               {"Не удалось открыть папку инстанса: {}", "Failed to open instance folder: {}"},
               notifications);
}

void open_launcher_directory(utils::platform::PathOpener& opener,
                             const std::filesystem::path& data_dir,
                             NotificationEntries& notifications) {
  open_or_tell(opener, data_dir,
               {"Не удалось открыть папку лаунчера: {}", "Failed to open launcher directory: {}"},
               notifications);
}

void open_log_file(utils::platform::PathOpener& opener, const std::filesystem::path& file) {
  (void)open_in_system(opener, file);
}

void copy_instance_path(const std::filesystem::path& folder, NotificationEntries& notifications) {
  // The lossy conversion always yields a text to copy, so a folder name that is not valid Unicode
  // needs no error path.
  copy_text(QString::fromStdString(utils::platform::path_to_utf8_lossy(folder)), notifications);
}

void copy_log_text(const QString& text, NotificationEntries& notifications) {
  copy_text(text, notifications);
}

}  // namespace tarvin::frontend
