// Library page speed, on Qt's offscreen platform, with the real backend and interface in one
// process and 200 installed instances in the data folder.
//
// Start: from opening the window to the library holding all 200 cards; target under 500 ms.
// Update: one progress event of one installing instance, from the event leaving the backend's
// side of the bridge to its card repainted, against throwing the whole grid away and building it
// again in the same run; target at most 1/50 of the rebuild. At 30 progress events a second the
// UI thread must stay under 10 % busy (30 × the update time).
//
//   bench_library [--instances N] [--events N]

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "backend/run_loop.hpp"
#include "backend/update/update.hpp"
#include "bridge/backend_event.hpp"
#include "bridge/bridge.hpp"
#include "frontend/app.hpp"
#include "frontend/component/icons.hpp"
#include "frontend/pages/instances/card.hpp"
#include "frontend/pages/library/library_page.hpp"
#include "frontend/pages/main_view/instances_page.hpp"
#include "instance/storage.hpp"
#include "launcher/assets.hpp"
#include "utils/runtime.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvin;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// `count` installed instances of the real 1.20.1 version document.
void write_instances(const fs::path& data_dir, int count) {
  const std::string document =
      read_file(fs::path(TARVIN_FIXTURES_DIR) / "upstream" / "mojang" / "versions" / "1.20.1.json");
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "pack-%03d", i);
    const fs::path folder = data_dir / "instances" / name;
    fs::create_directories(folder / "minecraft");
    std::ofstream(folder / "meta.json", std::ios::binary)
        << R"({"id":")" << name << R"(","mod_sync":{"mode":"delta"},"resource_sync":"on_update",)"
        << R"("overrides_applied":true,"versions":[)" << document << "]}";
    const instance::LocalInstance descriptor{
        .handle = {"local:" + utils::Uuid::new_v4().to_string()},
        .folder_name = name,
        .state = instance::LocalInstanceState::Installed,
        .source = std::nullopt,
        .last_synced_sha1 = std::nullopt};
    if (!instance::write_instance_descriptor(data_dir, descriptor)) std::abort();
  }
}

template <class Done>
bool run_until(Done done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

// Runs what is queued (the coalesced render, layout requests) until nothing is left.
void settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

bridge::TaskStages download(std::uint64_t current) {
  bridge::TaskEntry entry;
  entry.label = std::make_shared<const std::string>("Downloading");
  entry.current = current;
  entry.total = 512ULL * 1024 * 1024;
  entry.unit = bridge::TaskUnit::Bytes;
  return std::make_shared<const std::vector<bridge::TaskEntry>>(1, entry);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int instances = 200;
  int events = 300;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--instances") == 0) instances = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--events") == 0) events = std::atoi(argv[i + 1]);
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv(std::string(backend::kDevRunVariable).c_str(), "1", 1);
  QApplication app(argc, argv);
  frontend::component::install_asset_source(std::make_shared<launcher::LauncherAssets>());

  char pattern[] = "/tmp/tarvin-bench-library-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  const fs::path data_dir = root / "data";
  write_instances(data_dir, instances);

  bridge::Bridge bridge = bridge::make_bridge();
  bridge::EventSender events_in = bridge.backend.events;
  backend::BackendOptions options;
  // Nothing listens there: no backend is configured, so nothing is fetched.
  options.endpoints = utils::Endpoints::all_at(*utils::Url::parse("http://127.0.0.1:9/"));
  auto backend_task = utils::runtime::Runtime::process().spawn(
      "backend", [dir = data_dir, options = std::move(options),
                  handle = std::move(bridge.backend)](std::stop_token stop) mutable {
        (void)backend::run_backend(std::move(dir), std::move(options), std::move(handle.commands),
                                   std::move(handle.events), stop);
      });

  const auto opened = Clock::now();
  frontend::run_frontend(data_dir, std::move(bridge.frontend), app);
  frontend::LibraryPage* library = nullptr;
  const bool filled = run_until(
      [&] {
        if (library == nullptr) {
          for (QWidget* top : QApplication::topLevelWidgets()) {
            for (QWidget* named : top->findChildren<QWidget*>("library")) {
              if (auto* page = dynamic_cast<frontend::LibraryPage*>(named)) library = page;
            }
          }
        }
        if (library == nullptr) return false;
        return static_cast<int>(library->card_count()) == instances;
      },
      std::chrono::seconds(30));
  settle();
  const double start_ms = ms_since(opened);
  if (!filled) {
    std::printf("the library did not fill with %d cards (page %s, %zu cards)\n", instances,
                library == nullptr ? "missing" : "found",
                library == nullptr ? std::size_t{0} : library->card_count());
    return 1;
  }
  auto* main_view = library->findChild<frontend::InstancesPage*>();
  if (main_view == nullptr) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* found = top->findChild<frontend::InstancesPage*>()) main_view = found;
    }
  }
  if (main_view == nullptr) return 1;

  // One instance starts installing, as the backend would publish it.
  std::vector<bridge::InstanceView> list = main_view->context().instances->instances();
  const std::string handle = list.front().handle;
  list.front().status = bridge::InstanceStatus::Installing{download(0)};
  bridge::send_backend_event(
      events_in, bridge::InstancesChanged{
                     std::make_shared<const std::vector<bridge::InstanceView>>(std::move(list))});
  run_until([&] { return library->card_refreshes() > 0; }, std::chrono::seconds(5));
  settle();

  std::vector<double> updates;
  for (int i = 1; i <= events; ++i) {
    const std::size_t before = library->card_refreshes();
    const auto sent = Clock::now();
    bridge::send_backend_event(events_in,
                               bridge::InstanceProgress{handle, download(std::uint64_t(i) << 20)});
    run_until([&] { return library->card_refreshes() > before; }, std::chrono::seconds(5));
    settle();
    updates.push_back(ms_since(sent));
  }
  const std::size_t made_before = library->cards_made();
  std::vector<double> rebuilds;
  for (int i = 0; i < 5; ++i) {
    const auto begun = Clock::now();
    library->rebuild();
    settle();
    rebuilds.push_back(ms_since(begun));
  }
  const bool rebuilt_all =
      library->cards_made() - made_before == static_cast<std::size_t>(5 * instances);

  const double update_ms = median(updates);
  const double rebuild_ms = median(rebuilds);
  const double busy = update_ms * 30.0 / 1000.0 * 100.0;
  std::printf("instances: %d, progress events: %d\n", instances, events);
  std::printf("start (window to %d cards): %.1f ms  target < 500 ms: %s\n", instances, start_ms,
              start_ms < 500.0 ? "met" : "NOT met");
  std::printf("one progress event: median %.3f ms; full rebuild: median %.1f ms%s\n", update_ms,
              rebuild_ms, rebuilt_all ? "" : " (the rebuild did not make every card)");
  std::printf("update / rebuild: 1/%.0f  target at most 1/50: %s\n", rebuild_ms / update_ms,
              update_ms * 50.0 <= rebuild_ms ? "met" : "NOT met");
  std::printf("UI thread at 30 events/s: %.2f %% busy  target < 10 %%: %s\n", busy,
              busy < 10.0 ? "met" : "NOT met");

  backend_task.abort();
  backend_task.join_until(utils::runtime::Clock::now() + std::chrono::seconds(5));
  events_in = {};
  QTimer::singleShot(0, &app, [] { QCoreApplication::quit(); });
  QApplication::exec();
  fs::remove_all(root);
  return 0;
}
