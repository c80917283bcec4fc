#pragma once

// The launcher's one window.

#include <QMainWindow>
#include <string_view>

namespace tarvin::frontend {

inline constexpr std::string_view kWindowTitle = "Tarvin Launcher";
inline constexpr std::string_view kApplicationId = "com.marrowlynden.tarvin_launcher";
inline constexpr std::string_view kFrontendLogTarget = "launcher_frontend";

class MainWindow final : public QMainWindow {
 public:
  MainWindow();

 protected:
  bool event(QEvent* event) override;

 private:
  bool shown_logged_ = false;
};

}  // namespace tarvin::frontend
