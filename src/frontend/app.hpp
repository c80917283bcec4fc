#pragma once

// The interface's entry: opens the main window, applies the backend events already queued, then
// leaves the rest to the event pump. The interface lives until the application quits.

#include <filesystem>

#include "bridge/bridge.hpp"
#include "frontend/system_open.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/url/url.hpp"

class QApplication;

namespace tarvin::frontend {

struct FrontendOptions {
  SystemOpeners openers;
  // Multiplies the toasts' lifetimes (tests run them quickly).
  double toast_delay_scale = 1.0;
  // The backend's log-paste service (LauncherContext::log_paste).
  utils::Url log_paste = utils::Endpoints{}.log_paste;
};

// Call once, on the UI thread, after the application and the asset source exist. Everything it
// builds is released when the application's event loop ends.
void run_frontend(std::filesystem::path data_dir, bridge::FrontendHandle handle, QApplication& app,
                  FrontendOptions options = {});

}  // namespace tarvin::frontend
