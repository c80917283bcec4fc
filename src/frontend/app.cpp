#include "frontend/app.hpp"

#include <QApplication>
#include <QString>
#include <memory>
#include <utility>

#include "frontend/close_signals.hpp"
#include "frontend/context.hpp"
#include "frontend/event_pump.hpp"
#include "frontend/main_window.hpp"
#include "frontend/processor.hpp"

namespace tarvin::frontend {
namespace {

// What the interface keeps for its life: the entities, the window and the pump.
class Frontend final : public QObject {
 public:
  Frontend(std::filesystem::path data_dir, bridge::FrontendHandle handle, FrontendOptions options)
      : data_dir_(std::move(data_dir)),
        options_(std::move(options)),
        entities_(new UiEntities(options_.toast_delay_scale, this)),
        context_(data_dir_, *entities_, std::move(handle.commands)),
        window_(std::make_unique<MainWindow>()),
        pump_(new EventPump(
            std::move(handle.events),
            [context = context_](bridge::BackendEvent event) {
              apply_backend_event(context, std::move(event));
            },
            this)) {}

  void start() {
    close_on_termination_signals(window_.get());
    window_->show();
    window_->activateWindow();
    pump_->drain();
    pump_->start();
  }

 private:
  std::filesystem::path data_dir_;
  FrontendOptions options_;
  UiEntities* entities_;
  LauncherContext context_;
  std::unique_ptr<MainWindow> window_;
  EventPump* pump_;
};

}  // namespace

void run_frontend(std::filesystem::path data_dir, bridge::FrontendHandle handle, QApplication& app,
                  FrontendOptions options) {
  QGuiApplication::setDesktopFileName(
      QString::fromUtf8(kApplicationId.data(), static_cast<qsizetype>(kApplicationId.size())));
  auto* frontend = new Frontend(std::move(data_dir), std::move(handle), std::move(options));
  // Deferred deletes still run when the event loop ends, before exec() returns.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, frontend, &QObject::deleteLater);
  frontend->start();
}

}  // namespace tarvin::frontend
