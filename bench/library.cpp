// Library page speed, on Qt's offscreen platform, with the real backend and interface in one
// process and N installed instances in the data folder (200 unless told).
//
// Start: from opening the window to the library listing all N instances, its cards in sight
// made and painted; target under 500 ms up to 1,000 instances, under 2 s up to 5,000. Then the
// process's resident memory.
// Update: one progress event of one installing instance, from the event leaving the backend's
// side of the bridge to its card repainted; target under 2 ms up to 5,000 instances, and at 30
// progress events a second the UI thread under 10 % busy (30 × the update time). For
// comparison, throwing the sections away and building them again in the same run (the grid
// makes the cards in sight only, so this no longer grows with the library).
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
#include <variant>
#include <vector>

#include <unistd.h>

#include "backend/run_loop.hpp"
#include "backend/update/update.hpp"
#include "bridge/backend_event.hpp"
#include "bridge/bridge.hpp"
#include "frontend/app.hpp"
#include "frontend/component/icons.hpp"
#include "frontend/entity/instances.hpp"
#include "frontend/pages/instances/card.hpp"
#include "frontend/pages/library/library_page.hpp"
#include "frontend/pages/main_view/instances_page.hpp"
#include "frontend/processor.hpp"
#include "instance/storage.hpp"
#include "interleave.hpp"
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

double resident_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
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
        return static_cast<int>(library->card_count()) == instances && library->live_cards() > 0;
      },
      std::chrono::seconds(60));
  settle();
  const double start_ms = ms_since(opened);
  const double start_rss_mb = resident_mb();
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

  // The backend publishes more than once as it starts; the state made up here comes after.
  std::size_t published = 0;
  QObject::connect(main_view->context().instances, &frontend::InstanceEntries::changed,
                   [&published] { ++published; });
  std::size_t seen = published;
  auto quiet_since = Clock::now();
  run_until(
      [&] {
        if (published != seen) {
          seen = published;
          quiet_since = Clock::now();
        }
        return Clock::now() - quiet_since > std::chrono::milliseconds(500);
      },
      std::chrono::seconds(10));

  // One instance starts installing, as the backend would publish it. A start-up publish of the
  // backend that comes later still (on a busy machine) puts the instance back as installed, and
  // its progress events are then dropped: the state is made up again and the sample taken again.
  const std::string handle = main_view->context().instances->instances().front().handle;
  // Asked between the turns of the event loop while a sample is timed: the instance is looked
  // up where it was, and searched for only when the list moved.
  std::size_t where = 0;
  auto installing = [&] {
    const std::vector<bridge::InstanceView>& views = main_view->context().instances->instances();
    if (where >= views.size() || views[where].handle != handle) {
      where =
          std::find_if(views.begin(), views.end(),
                       [&](const bridge::InstanceView& view) { return view.handle == handle; }) -
          views.begin();
      if (where == views.size()) return false;
    }
    return std::holds_alternative<bridge::InstanceStatus::Installing>(views[where].status);
  };
  int made_up = 0;
  auto make_installing = [&] {
    ++made_up;
    std::vector<bridge::InstanceView> list = main_view->context().instances->instances();
    for (bridge::InstanceView& view : list) {
      if (view.handle == handle) view.status = bridge::InstanceStatus::Installing{download(0)};
    }
    const std::size_t shown_before = library->card_refreshes();
    bridge::send_backend_event(
        events_in, bridge::InstancesChanged{
                       std::make_shared<const std::vector<bridge::InstanceView>>(std::move(list))});
    run_until([&] { return installing() && library->card_refreshes() > shown_before; },
              std::chrono::seconds(5));
    settle();
  };
  make_installing();

  std::vector<double> updates;
  for (int i = 1; i <= events; ++i) {
    if (!installing()) make_installing();
    const std::size_t before = library->card_refreshes();
    const auto sent = Clock::now();
    bridge::send_backend_event(events_in,
                               bridge::InstanceProgress{handle, download(std::uint64_t(i) << 20)});
    run_until([&] { return library->card_refreshes() > before || !installing(); },
              std::chrono::seconds(5));
    settle();
    const double taken = ms_since(sent);
    if (!installing() && made_up < 10) {
      --i;  // the event met the backend's publish, not its card
      continue;
    }
    updates.push_back(taken);
  }
  // The same events applied, rendered and painted in place: the UI thread's own work, without
  // the hops between the threads and the turns of the event loop.
  std::vector<double> works;
  if (!installing()) make_installing();
  frontend::InstanceCard* card = library->card(handle);
  for (int i = 1; card != nullptr && i <= events; ++i) {
    const auto begun = Clock::now();
    frontend::apply_backend_event(
        main_view->context(), bridge::InstanceProgress{handle, download(std::uint64_t(i) << 21)});
    main_view->render_now();
    card->repaint();
    works.push_back(ms_since(begun));
  }
  settle();

  const std::size_t made_before = library->cards_made();
  const std::size_t in_sight = library->live_cards();
  std::vector<double> rebuilds;
  for (int i = 0; i < 5; ++i) {
    const auto begun = Clock::now();
    library->rebuild();
    settle();
    rebuilds.push_back(ms_since(begun));
  }
  const bool rebuilt_all = library->cards_made() - made_before == 5 * in_sight;

  const double update_ms = median(updates);
  const double rebuild_ms = median(rebuilds);
  const double busy = update_ms * 30.0 / 1000.0 * 100.0;
  const double start_target_ms = instances <= 1000 ? 500.0 : 2000.0;
  std::printf("instances: %d, progress events: %d, cards made in sight: %zu\n", instances, events,
              in_sight);
  bench::print_load();
  std::printf("start (window to %d instances listed): %.1f ms  target < %.0f ms: %s\n", instances,
              start_ms, start_target_ms, bench::verdict(start_ms < start_target_ms));
  std::printf("resident memory after the start: %.1f MB\n", start_rss_mb);
  std::printf("one progress event: median %.3f ms  target < 2 ms: %s\n", update_ms,
              bench::verdict(update_ms < 2.0));
  std::printf("UI thread at 30 events/s: %.2f %% busy  target < 10 %%: %s\n", busy,
              bench::verdict(busy < 10.0));
  std::printf("its work on the UI thread (applied, rendered, painted in place): median %.3f ms\n",
              works.empty() ? -1.0 : median(works));
  if (made_up > 1) {
    std::printf("the installing state was made up again %d time(s) after a late publish\n",
                made_up - 1);
  }
  std::printf("rebuilding the sections: median %.1f ms (update / rebuild 1/%.0f)%s\n", rebuild_ms,
              rebuild_ms / update_ms,
              rebuilt_all ? "" : " (the rebuild did not make the cards in sight)");

  backend_task.abort();
  backend_task.join_until(utils::runtime::Clock::now() + std::chrono::seconds(5));
  events_in = {};
  QTimer::singleShot(0, &app, [] { QCoreApplication::quit(); });
  QApplication::exec();
  fs::remove_all(root);
  return 0;
}
