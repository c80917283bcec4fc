// Kills at random moments: the real backend (in a child of this program) while it changes
// accounts or settings, creates local instances, installs (Java provisioning each time) or
// resyncs an instance, with SIGKILL, then the real launcher started on what is left. Counts the
// temporary files left after the restart and the stored files that do not read back, and fails
// when there are any. Long, so run by hand:
//
//   KILL_TRIALS=30 [KILL_KINDS=accounts,settings,create,install,resync]
//     build/test/tests/e2e_tests --gtest_also_run_disabled_tests
//     --gtest_filter=KillHarness.DISABLED_Counts

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth/storage.hpp"
#include "backend/run_loop.hpp"
#include "backend/settings_file.hpp"
#include "instance/storage.hpp"
#include "launcher/endpoints_file.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "utils/files/files.hpp"
#include "utils/files/json_file.hpp"
#include "utils/runtime.hpp"

namespace tarvin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Measures what a SIGKILL leaves on disk and whether the next start copes with it. The harness
// test starts one served world, then for each kind of work repeatedly runs this same program as a
// child with just the driver test selected, kills it after a random wait, and runs the real
// launcher on the same folder. Harness and driver share the data directory, the KILL_ environment
// variables and the driver's ready line. Leftovers are listed before the driver, after the kill
// and after the restart, in that order, so that each trial counts its own. The data directory of a
// kind is kept from trial to trial.
std::string env(const char* name, std::string fallback = {}) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

// ---- the driver: the real backend changing things without pause ------------------------------

bridge::BackendEvent next(bridge::EventReceiver& events) {
  // Two minutes without an event end the child at once with code 3. _Exit runs no destructors, so
  // nothing waits for the backend thread.
  auto event = events.recv_until(utils::runtime::Clock::now() + 120s);
  if (!event) std::_Exit(3);
  return std::move(*event);
}

// Until some job was seen and none runs any more.
void wait_until_idle(bridge::EventReceiver& events) {
  // A command is only queued when this is called, so the first list to arrive may still show
  // everything idle. With idle, Installing, idle the return comes at the third event; without this
  // flag it would come at the first, before the job had begun.
  bool seen_busy = false;
  while (true) {
    auto event = next(events);
    auto* changed = std::get_if<bridge::InstancesChanged>(&event);
    if (!changed) continue;
    bool busy = false;
    // Launching and Running count as busy too, so a game started after an install would also be
    // waited for.
    for (const auto& view : *changed->instances) {
      busy = busy || std::holds_alternative<bridge::InstanceStatus::Installing>(view.status) ||
             std::holds_alternative<bridge::InstanceStatus::Launching>(view.status) ||
             std::holds_alternative<bridge::InstanceStatus::Running>(view.status);
    }
    seen_busy = seen_busy || busy;
    if (seen_busy && !busy) return;
  }
}

// The loop below has no way out: once it runs, the process ends by the harness's kill or by the
// time-out in next(). The DISABLED_ prefix keeps an ordinary test run from entering it.
TEST(KillDriver, DISABLED_Serve) {
  const fs::path data_dir = env("KILL_DATA_DIR");
  const std::string kind = env("KILL_KIND");
  auto contents = launcher::read_endpoints_file(env("KILL_ENDPOINTS"));
  ASSERT_TRUE(contents);
  backend::BackendOptions options;
  options.endpoints = contents->endpoints;
  options.agent = contents->agent;
  // Installs find no Java but the launcher's own runtimes, so each one provisions it again.
  if (kind == "install") options.java_options.places = utils::JavaSearchPlaces{};
  bridge::Bridge bridge = bridge::make_bridge();
  utils::runtime::Runtime runtime;
  // The backend's ends of the channels move into the task, which has to be mutable to pass them
  // on. data_dir and options are captured by reference and stay valid because this function does
  // not leave its loop.
  runtime.spawn("backend", [&, handle = std::move(bridge.backend)](std::stop_token stop) mutable {
    (void)backend::run_backend(data_dir, options, std::move(handle.commands),
                               std::move(handle.events), stop);
  });
  auto& commands = bridge.frontend.commands;
  auto& events = bridge.frontend.events;
  // The harness starts its random wait at this line, so process start-up does not use up the time
  // meant for changes. Standard output is a pipe here and fully buffered; without the flush the
  // line would not get there.
  std::printf("driver ready\n");
  std::fflush(stdout);
  std::vector<utils::AccountKey> accounts;
  for (int i = 0;; ++i) {
    if (kind == "accounts") {
      // Two adds, then the removal of the first listed account: rounds 0 and 1 add player0 and
      // player1, round 2 removes, round 3 adds player3. The list thus grows by one every three
      // rounds. The emptiness test protects front().
      if (i % 3 == 2 && !accounts.empty()) {
        bridge::send_ui_command(commands, bridge::RemoveAccount{accounts.front()});
        accounts.erase(accounts.begin());
      } else {
        bridge::send_ui_command(commands, bridge::AddOfflineAccount{"player" + std::to_string(i)});
      }
      // Waiting for the answer keeps one change under way at a time. The keys are copied out
      // because `changed` points into `event`, which is gone after this pass.
      while (true) {
        auto event = next(events);
        if (auto* changed = std::get_if<bridge::AccountsChanged>(&event)) {
          accounts.clear();
          for (const auto& view : *changed->accounts) accounts.push_back(view.key);
          break;
        }
      }
    } else if (kind == "settings") {
      // The language flips every round, so two successive saves of one run always differ: round 0
      // saves en, true, true, round 1 ru, false, false, round 2 en, true, false.
      bridge::send_ui_command(commands,
                              bridge::SaveLauncherSettings{.language = i % 2 ? "ru" : "en",
                                                           .hide_window_after_launch = i % 2 == 0,
                                                           .hide_usernames_in_cards = i % 3 == 0});
      // The condition does the work: it takes and drops events until the settings change is
      // announced.
      while (!std::holds_alternative<bridge::SettingsChanged>(next(events))) {
      }
    } else if (kind == "create") {
      // The numbering starts at 0 in every driver, so a later trial asks again for names that an
      // earlier one has used.
      bridge::send_ui_command(commands,
                              bridge::CreateLocalInstance{.loader = bridge::LoaderKind::Vanilla,
                                                          .loader_version = std::nullopt,
                                                          .name = "Pack " + std::to_string(i),
                                                          .game_version = "world-small"});
      wait_until_idle(events);
    } else if (kind == "resync") {
      const std::string vanilla = env("KILL_VANILLA");
      // Only the first round registers the catalog and makes sure there is something to resync;
      // the later ones go straight to the resync below.
      if (i == 0) {
        // Installed once (or again after a kill in the first install), then resynced for ever.
        bridge::send_ui_command(commands,
                                bridge::AddBackend{*utils::Url::parse(env("KILL_CATALOG"))});
        bool installed = false;
        while (true) {
          auto event = next(events);
          auto* changed = std::get_if<bridge::InstancesChanged>(&event);
          if (!changed) continue;
          // The catalog is loaded in the background, so early lists may lack the instance. Such
          // lists are passed over, and the first one that has it tells whether an earlier trial's
          // install was completed.
          auto view =
              std::ranges::find(*changed->instances, vanilla, &bridge::InstanceView::handle);
          if (view == changed->instances->end()) continue;
          installed = view->installed;
          break;
        }
        if (!installed) {
          // Launching is turned off for this install, since wait_until_idle would otherwise also
          // wait for the game.
          bridge::send_ui_command(commands, bridge::Install{vanilla});
          bridge::send_ui_command(commands, bridge::SetLaunchAfterInstall{vanilla, false});
          wait_until_idle(events);
        }
      }
      // Even rounds resync without force, odd rounds with it, starting without.
      bridge::send_ui_command(
          commands, bridge::Install{vanilla, bridge::InstallMode::Resync, /*force=*/i % 2 == 1});
      wait_until_idle(events);
    } else {
      const std::string vanilla = env("KILL_VANILLA");
      if (i == 0) {
        bridge::send_ui_command(commands,
                                bridge::AddBackend{*utils::Url::parse(env("KILL_CATALOG"))});
        while (true) {
          auto event = next(events);
          auto* changed = std::get_if<bridge::InstancesChanged>(&event);
          if (changed && std::ranges::any_of(*changed->instances, [&](const auto& view) {
                return view.handle == vanilla && !view.installed;
              })) {
            break;
          }
        }
      }
      // Taking away the runtimes of the last round makes the next install provision Java again, as
      // neither the search places nor PATH offer another one. An error here is ignored.
      std::error_code ignored;
      fs::remove_all(data_dir / "java", ignored);
      bridge::send_ui_command(commands, bridge::Install{vanilla});
      bridge::send_ui_command(commands, bridge::SetLaunchAfterInstall{vanilla, false});
      wait_until_idle(events);
      // The catalog may go on listing the instance after its deletion, so the wait accepts both an
      // entry that is not installed and no entry at all. Without the wait the next round would
      // send its install while the deletion was still going on.
      bridge::send_ui_command(commands, bridge::DeleteInstance{vanilla});
      while (true) {
        auto event = next(events);
        auto* changed = std::get_if<bridge::InstancesChanged>(&event);
        if (changed && std::ranges::none_of(*changed->instances, [&](const auto& view) {
              return view.handle == vanilla && view.installed;
            })) {
          break;
        }
      }
    }
  }
}

// ---- the harness ------------------------------------------------------------------------------

struct Counts {
  // Raised at the end of a trial, so one stopped by a failed ASSERT is not counted.
  int trials = 0;
  // Only paths that were not there before the trial; older leftovers are not counted again.
  int temp_after_kill = 0;     // temporary files and staging folders right after the kill
  int temp_after_restart = 0;  // the same once the launcher has started again
  int broken = 0;              // stored files that do not read back
  int corrupt_backups = 0;     // files the restart had to set aside
  // Set anew in each trial, while the other numbers add up over all of them.
  int undescribed = 0;         // instance folders without a descriptor after the last restart
  // Keyed by the start of the file name, to show which writer left the files.
  std::map<std::string, int> kinds_after_restart;
};

// Goes by the name alone. "auth_data.json.tmp.1.17" and ".unpack-1-0" match; "notes.tmp" does not,
// as the dot after "tmp" is part of the pattern.
bool is_leftover(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.find(".tmp.") != std::string::npos || name.starts_with(".unpack-") ||
         name.starts_with("java_download.");
}

std::vector<fs::path> leftovers(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code error;
  // The error_code forms do not throw. A root that does not exist yet, as before the first trial
  // of a kind, sets the error and gives an empty list.
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    if (is_leftover(it->path())) {
      found.push_back(it->path());
      // A staging folder counts as one leftover, however many files were unpacked into it.
      if (it->is_directory()) it.disable_recursion_pending();
    }
  }
  return found;
}

// Counts all such files under the root, old ones included; the caller takes the difference around
// a restart.
int corrupt_backups(const fs::path& root) {
  int count = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().find(".corrupt-") != std::string::npos) ++count;
  }
  return count;
}

// Every stored file that is there reads back.
int broken_files(const fs::path& data_dir) {
  int broken = 0;
  // A missing file is no failure, since the kill may come before its first write. That is why the
  // callers test for existence before they check.
  auto check = [&](bool ok, const fs::path& path) {
    if (!ok) {
      ++broken;
      std::printf("  broken: %s\n", path.c_str());
    }
  };
  if (fs::exists(data_dir / "settings.json")) {
    // Reading back means that the file parses; the values are not compared with what the driver
    // sent.
    check(utils::read_json_file<backend::LauncherSettings>(data_dir / "settings.json").has_value(),
          data_dir / "settings.json");
  }
  if (fs::exists(data_dir / "auth_data.json")) {
    check(auth::load_auth_storage(data_dir / "auth_data.json").has_value(),
          data_dir / "auth_data.json");
  }
  if (fs::exists(data_dir / "data_format")) {
    // Compared to the byte, so an empty or cut file counts as broken.
    check(read_file(data_dir / "data_format") == "1\n", data_dir / "data_format");
  }
  std::error_code error;
  for (fs::directory_iterator it(data_dir / "instances", error), end; !error && it != end;
       it.increment(error)) {
    const fs::path descriptor = it->path() / "local_instance.json";
    // A folder without a descriptor is not broken here; the harness counts it as undescribed.
    if (!fs::exists(descriptor)) continue;
    check(utils::read_json_file<instance::LocalInstance>(descriptor).has_value(), descriptor);
    const fs::path meta = it->path() / "meta.json";
    // Once there is a descriptor, the metadata is read without an existence test of its own. The
    // path `meta` serves the report only.
    check(instance::read_instance_metadata(
              instance::InstanceDir(data_dir, it->path().filename().string()))
              .has_value(),
          meta);
  }
  return broken;
}

// The return type is void because the ASSERT_ macros need it. A failed one leaves this function,
// not the test that called it.
void restart_launcher(const fs::path& data_dir, const fs::path& endpoints) {
  auto launcher = ChildProcess::spawn({.program = TARVIN_LAUNCHER_EXE,
                                       .env = {{"TARVIN_LAUNCHER_DATA_DIR", data_dir.string()},
                                               {"TARVIN_LAUNCHER_LOG", "debug"},
                                               {"TARVIN_LAUNCHER_ENDPOINTS", endpoints.string()},
                                               {"QT_QPA_PLATFORM", "offscreen"}}});
  ASSERT_TRUE(launcher);
  ASSERT_TRUE(launcher->wait_for_stdout("Main window shown", 120s)) << launcher->stderr_text();
  // The start-up load is over once the reload has listed the instances.
  ASSERT_TRUE(launcher->wait_for_stdout("anifest", 120s));
  // Sent only after both log lines, so the launcher has done its start-up work before it is told
  // to close. The wait that follows matters to the caller, which scans the folder next and needs
  // it at rest.
  launcher->send_signal(SIGTERM);
  auto ended = launcher->wait_for(120s);
  ASSERT_TRUE(ended && ended->exited && ended->code == 0) << launcher->stderr_text();
}

TEST(KillHarness, DISABLED_Counts) {
  // Text that is not a number makes stoi throw, which fails the test.
  const int trials = std::stoi(env("KILL_TRIALS", "10"));
  TempDir temp;
  // One world serves every kind and trial.
  auto world = ChildProcess::spawn(
      {.program = TARVIN_WORLD_EXE, .args = {(temp.path() / "world").string()}});
  ASSERT_TRUE(world) << world.error();
  ASSERT_TRUE(world->wait_for_stdout("world ready", 300s)) << world->stderr_text();
  const fs::path endpoints = temp.path() / "world" / "endpoints.json";
  // Seeded anew on every run, so the kills fall at other moments each time.
  std::mt19937 random(std::random_device{}());
  const nlohmann::json world_json =
      nlohmann::json::parse(read_file(temp.path() / "world" / "world.json"));
  for (std::string kind : {"accounts", "settings", "create", "install", "resync"}) {
    const std::string kinds = env("KILL_KINDS", "accounts,settings,create,install,resync");
    // A plain substring search is enough because none of the five names is part of another.
    if (kinds.find(kind) == std::string::npos) continue;
    Counts counts;
    const fs::path data_dir = temp.path() / ("data-" + kind);
    // Account and settings changes are short, so their kills fall within 1.5 seconds; the other
    // kinds get up to 8 seconds to reach the later steps of a job.
    const int max_ms = kind == "accounts" || kind == "settings" ? 1500 : 8000;
    for (int trial = 0; trial < trials; ++trial) {
      // Taken before the driver starts; whatever is listed here belongs to an earlier trial.
      const auto listed = leftovers(data_dir);
      const std::set<fs::path> before(listed.begin(), listed.end());
      // /proc/self/exe is this test program, and the filter picks the driver test alone. Both
      // tests are disabled, so the child needs the flag that runs such tests too.
      auto driver = ChildProcess::spawn(
          {.program = "/proc/self/exe",
           .args = {"--gtest_also_run_disabled_tests", "--gtest_filter=KillDriver.DISABLED_Serve"},
           .env = {{"KILL_DATA_DIR", data_dir.string()},
                   {"KILL_KIND", kind},
                   {"KILL_ENDPOINTS", endpoints.string()},
                   {"TARVIN_LAUNCHER_LOG", "off"},
                   {"KILL_CATALOG", world_json.at("catalog").get<std::string>()},
                   {"KILL_VANILLA", world_json.at("vanilla").get<std::string>()},
                   // No Java but the launcher's own runtimes.
                   {"PATH", kind == "install" ? std::optional<std::string>("/nonexistent")
                                              : std::optional<std::string>(env("PATH"))},
                   {"JAVA_HOME", std::nullopt}}});
      ASSERT_TRUE(driver);
      ASSERT_TRUE(driver->wait_for_stdout("driver ready", 120s));
      // The remainder gives 0 to max_ms - 1, so 0 to 1499 ms for accounts and settings.
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % max_ms));
      // SIGKILL cannot be caught, so the driver gets no chance to tidy up. Waiting for its end
      // makes sure that it writes nothing more while the folder is scanned.
      driver->send_signal(SIGKILL);
      ASSERT_TRUE(driver->wait_for(60s));
      std::set<fs::path> made;  // by this trial's kill
      for (const auto& path : leftovers(data_dir)) {
        if (before.contains(path)) continue;
        made.insert(path);
        std::printf("  after the kill: %s\n", path.c_str());
      }
      counts.temp_after_kill += static_cast<int>(made.size());
      // Read between the kill and the restart, so the difference taken below is the restart's
      // doing.
      const int backups_before = corrupt_backups(data_dir);
      restart_launcher(data_dir, endpoints);
      // Only the kill's own files count. If it left two and the restart removed one, the number
      // rises by one; a temporary file made by the restart itself is passed over.
      for (const auto& path : leftovers(data_dir)) {
        if (!made.contains(path)) continue;
        ++counts.temp_after_restart;
        std::string name = path.filename().string();
        // The search starts at 1 to skip a leading dot. "auth_data.json.tmp.1.17" becomes
        // "auth_data"; ".unpack-1-0" has no further dot and stays whole.
        ++counts.kinds_after_restart[name.substr(0, name.find('.', 1))];
        std::printf("  left: %s\n", path.c_str());
      }
      if (kind != "accounts" && kind != "settings") {
        int installed = 0;
        // Started over in each trial, so the summary shows the state after the last one.
        counts.undescribed = 0;
        std::error_code error;
        for (fs::directory_iterator it(data_dir / "instances", error), end; !error && it != end;
             it.increment(error)) {
          const bool described = fs::exists(it->path() / "local_instance.json");
          installed += described ? 1 : 0;
          counts.undescribed += described ? 0 : 1;
        }
        std::printf("  trial %d: %d installed, %d without a descriptor, java %s\n", trial,
                    installed, counts.undescribed,
                    fs::exists(data_dir / "java" / "17") ? "present" : "absent");
      }
      counts.broken += broken_files(data_dir);
      counts.corrupt_backups += corrupt_backups(data_dir) - backups_before;
      ++counts.trials;
    }
    std::printf(
        "%s: %d trials; temporary leftovers after the kill %d, after the restart %d; "
        "broken stored files %d; corrupt backups made at restart %d; instance folders without "
        "a descriptor at the end %d\n",
        kind.c_str(), counts.trials, counts.temp_after_kill, counts.temp_after_restart,
        counts.broken, counts.corrupt_backups, counts.undescribed);
    for (const auto& [name, n] : counts.kinds_after_restart)
      std::printf("    %s: %d\n", name.c_str(), n);
    // Only these two numbers decide. The leftovers after the kill are printed to show how many
    // kills hit a write at all: with none there, a zero after the restart says little.
    EXPECT_EQ(counts.temp_after_restart, 0) << kind;
    EXPECT_EQ(counts.broken, 0) << kind;
  }
  world->send_signal(SIGTERM);
  (void)world->wait_for(60s);
}

}  // namespace
}  // namespace tarvin::test
