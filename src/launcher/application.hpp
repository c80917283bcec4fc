#pragma once

// The Qt application of the launcher, made so that a platform layer that cannot start fails
// cleanly instead of aborting.

#include <QApplication>
#include <memory>
#include <string_view>

namespace tarvin::launcher {

inline constexpr std::string_view kWindowFailure = "failed to open main window";

// The application, with the program name as Qt's only argument (the command line is not read).
// When the platform layer cannot start (no display), Qt would abort the process: instead
// "Error: failed to open main window: " and Qt's reason go to standard error and the process ends
// with status 1 at once. Call on the main thread, once at a time.
std::unique_ptr<QApplication> create_application();

}  // namespace tarvin::launcher
