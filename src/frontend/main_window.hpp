#pragma once

// The launcher's one window: the root view fills it; alt-f4 and ctrl-k work wherever the focus is.

#include <QKeySequence>
#include <QMainWindow>
#include <string_view>

#include "frontend/context.hpp"

namespace tarvin::frontend {

inline constexpr std::string_view kWindowTitle = "Tarvin Launcher";
inline constexpr std::string_view kApplicationId = "com.marrowlynden.tarvin_launcher";
inline constexpr std::string_view kFrontendLogTarget = "launcher_frontend";

class LauncherRoot;

class MainWindow final : public QMainWindow {
 public:
  explicit MainWindow(const LauncherContext& context);

  LauncherRoot& root() const noexcept { return *root_; }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QKeySequence quit_keys_;
  QKeySequence palette_keys_;
  LauncherRoot* root_;
  bool shown_logged_ = false;
  bool library_logged_ = false;
};

}  // namespace tarvin::frontend
