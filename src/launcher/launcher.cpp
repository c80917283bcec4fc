#include "launcher/launcher.hpp"

#include <QApplication>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "backend/catalog/catalog.hpp"
#include "backend/run_loop.hpp"
#include "frontend/app.hpp"
#include "frontend/close_signals.hpp"
#include "frontend/component/icons.hpp"
#include "frontend/qt_log.hpp"
#include "instance/storage.hpp"
#include "launcher/application.hpp"
#include "launcher/assets.hpp"
#include "launcher/data_dir.hpp"
#include "launcher/data_dir_lock.hpp"
#include "launcher/endpoints_file.hpp"
#include "launcher/startup_notice.hpp"
#include "utils/files/files.hpp"
#include "utils/java/unpack.hpp"
#include "utils/log.hpp"
#include "utils/runtime.hpp"

namespace tarvin::launcher {
namespace {

namespace log = utils::log;

void launch_interface(std::filesystem::path data_dir, bridge::FrontendHandle handle,
                      utils::Url log_paste, QApplication& app) {
  frontend::FrontendOptions options;
  options.log_paste = std::move(log_paste);
  frontend::run_frontend(std::move(data_dir), std::move(handle), app, std::move(options));
}

// With the lock held nothing else writes in the data directory: what an unpacking or a stored
// file's write left there is from a launcher that was killed.
void clear_leftovers(const std::filesystem::path& data_dir) {
  utils::clear_java_staging(data_dir);
  utils::remove_write_leftovers(data_dir);
  utils::remove_write_leftovers(data_dir / backend::kCatalogCacheDir);
  std::error_code error;
  for (std::filesystem::directory_iterator it(instance::instances_dir_path(data_dir), error), end;
       !error && it != end; it.increment(error)) {
    std::error_code status;
    if (it->is_directory(status)) utils::remove_write_leftovers(it->path());
  }
}

}  // namespace

void run_backend_task(std::filesystem::path data_dir, EndpointsFileContents seam,
                      bridge::CommandReceiver commands, bridge::EventSender events,
                      std::stop_token stop) {
  backend::BackendOptions options;
  options.endpoints = std::move(seam.endpoints);
  options.agent = std::move(seam.agent);
  options.update_key = std::move(seam.update_key);
  auto ended = backend::run_backend(std::move(data_dir), std::move(options), std::move(commands),
                                    std::move(events), stop);
  if (!ended) {
    log::error(kLogTarget, "Launcher backend stopped with an error: {}",
               utils::error_report(ended.error()));
  }
}

std::expected<void, StartupFailure> run_launcher() {
  const std::filesystem::path data_dir = choose_data_dir(current_data_dir_sources());
  auto failed = [&](utils::AnyError error, bool in_use = false) {
    return std::unexpected(StartupFailure{std::move(error), data_dir, in_use});
  };
  // Before anything is written: a second launcher must leave the directory as it found it.
  auto lock = lock_data_dir(data_dir);
  if (!lock) return failed(std::move(lock.error()));
  if (!*lock) return failed(DataDirInUseError(data_dir), true);
  if (auto logging = log::init_logging(data_dir); !logging) return failed(logging.error());
  clear_leftovers(data_dir);
  const std::optional<std::string> endpoints_variable = current_endpoints_variable();
  auto seam = choose_endpoints(endpoints_variable);
  if (!seam) {
    log::error(kLogTarget, "{}", utils::error_report(seam.error()));
    return failed(std::move(seam.error()));
  }
  if (endpoints_variable && !endpoints_variable->empty()) {
    log::info(kLogTarget, "Fixed hosts taken from {}", *endpoints_variable);
  }
  utils::runtime::Runtime& runtime = utils::runtime::Runtime::process();
  bridge::Bridge bridge = bridge::make_bridge();
  // The interface names the paste service the backend uploads logs to.
  utils::Url log_paste = seam->endpoints.log_paste;

  frontend::install_qt_message_handler();
  {
    // The platform layer first: without a display the process must end before the backend has
    // written anything.
    std::unique_ptr<QApplication> app = create_application();
    frontend::component::install_asset_source(std::make_shared<LauncherAssets>());
    runtime.spawn("backend", [data_dir, seam = std::move(*seam),
                              handle = std::move(bridge.backend)](std::stop_token stop) mutable {
      run_backend_task(std::move(data_dir), std::move(seam), std::move(handle.commands),
                       std::move(handle.events), stop);
    });
    launch_interface(data_dir, std::move(bridge.frontend), std::move(log_paste), *app);
    QApplication::exec();
  }
  runtime.shutdown();
  return {};
}

int launcher_main() {
  // A closed pipe on standard output must fail a write, not end the process. Windows has no such
  // signal: the write fails there anyway.
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // SIGTERM and SIGINT during start-up close the window once it is there.
  frontend::catch_termination_signals();
  auto result = run_launcher();
  if (!result) {
    const std::string report = utils::error_report(result.error().error);
    std::string text = "Error: " + report + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    apply_stored_language(result.error().data_dir);
    show_startup_notice(startup_notice(
        result.error().in_use ? StartupNoticeKind::DataDirInUse : StartupNoticeKind::StartupFailed,
        result.error().data_dir, report));
    return 1;
  }
  return 0;
}

}  // namespace tarvin::launcher
