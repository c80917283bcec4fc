#pragma once

// What the pages hand to the operating system: folders and files opened by their default
// handler, texts put on the clipboard, each with the toast the user then sees.

#include <QString>
#include <expected>
#include <filesystem>
#include <memory>

#include "frontend/notifications.hpp"
#include "utils/error.hpp"
#include "utils/platform/opener.hpp"

namespace tarvin::frontend {

// The ways out to the system that the interface uses; tests put recording ones in place.
struct SystemOpeners {
  std::shared_ptr<utils::platform::PathOpener> paths = utils::platform::system_path_opener();
  std::shared_ptr<utils::platform::LinkOpener> links = utils::platform::system_link_opener();
};

// Starts the default handler for `target` without waiting for it; only a failure to start it is
// an error.
std::expected<void, utils::IoError> open_in_system(utils::platform::PathOpener& opener,
                                                   const std::filesystem::path& target);

// Each pushes an Error toast when the opener cannot be started: with the opener's error text, or
// that no program was found to open the folder when there is no opener to start.
void open_instance_folder(utils::platform::PathOpener& opener, const std::filesystem::path& folder,
                          NotificationEntries& notifications);
void open_launcher_directory(utils::platform::PathOpener& opener,
                             const std::filesystem::path& data_dir,
                             NotificationEntries& notifications);
// A failure is ignored.
void open_log_file(utils::platform::PathOpener& opener, const std::filesystem::path& file);

// Each puts one plain text on the clipboard and pushes the Info toast "Copied". A path that is
// not valid text shows each invalid part as U+FFFD.
void copy_instance_path(const std::filesystem::path& folder, NotificationEntries& notifications);
void copy_log_text(const QString& text, NotificationEntries& notifications);

}  // namespace tarvin::frontend
