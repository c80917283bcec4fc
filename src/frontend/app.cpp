#include "frontend/app.hpp"

#include <QApplication>
#include <QString>
#include <memory>
#include <utility>
#include <variant>

#include "frontend/close_signals.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/context.hpp"
#include "frontend/event_pump.hpp"
#include "frontend/main_window.hpp"
#include "frontend/processor.hpp"

namespace tarvin::frontend {
namespace {

// What the interface keeps for its life: the entities, the window and the pump.
class Frontend final : public QObject {
 public:
  Frontend(std::filesystem::path data_dir, bridge::FrontendHandle handle, FrontendOptions options,
           QApplication& app)
      : events_(std::move(handle.events)),
        entities_(new UiEntities(options.toast_delay_scale, this)),
        context_(std::move(data_dir), *entities_, std::move(handle.commands),
                 std::move(options.openers)) {
    context_.log_paste = std::move(options.log_paste);
    component::apply_theme(app, component::launcher_theme());
    // The window's own keys are bound as it is built; the bounds come from the primary display.
    window_ = std::make_unique<MainWindow>(context_);
  }

  void start() {
    close_on_termination_signals(window_.get());
    window_->show();
    window_->raise();
    window_->activateWindow();
    // What the backend sent before the window existed is applied first, in order; the pump
    // takes over from the same receiver and owns the context from then on. A channel that ends
    // without the stopped event of a shutdown means the backend is gone: the window says so
    // rather than wait for it.
    auto stopping = std::make_shared<bool>(false);
    pump_ = new EventPump(
        std::move(events_),
        [context = std::move(context_), stopping](bridge::BackendEvent event) {
          const auto* stopped = std::get_if<bridge::BackendStopped>(&event);
          if (stopped != nullptr && !stopped->error) *stopping = true;
          apply_backend_event(context, std::move(event));
        },
        [update = &entities_->update, stopping] {
          if (!*stopping) update->report_backend_gone({});
        },
        this);
    pump_->drain();
    pump_->start();
  }

 private:
  bridge::EventReceiver events_;
  UiEntities* entities_;
  LauncherContext context_;
  std::unique_ptr<MainWindow> window_;
  EventPump* pump_ = nullptr;
};

}  // namespace

void run_frontend(std::filesystem::path data_dir, bridge::FrontendHandle handle, QApplication& app,
                  FrontendOptions options) {
  QGuiApplication::setDesktopFileName(
      QString::fromUtf8(kApplicationId.data(), static_cast<qsizetype>(kApplicationId.size())));
  auto* frontend = new Frontend(std::move(data_dir), std::move(handle), std::move(options), app);
  // Deferred deletes still run when the event loop ends, before exec() returns.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, frontend, &QObject::deleteLater);
  frontend->start();
}

}  // namespace tarvin::frontend
