/*
 * Drives the whole backend from outside: commands go in through one channel, events come out of
 * another, and the files left in the data directory are checked too. A test first writes what the
 * start is to find, then starts the backend, mostly through RunningBackend, and reads its events
 * in the order they were sent. An ordinary start sends events of its own, among them a first
 * snapshot and another from the start-up reload, so a test has to take these before it can match
 * answers to its commands. Hosts are either ports where nothing listens or local fake servers, and
 * time is real unless a test passes a manual clock.
 */
#include <cstdlib>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "backend/run_loop.hpp"
#include "backend/run_loop/manual_loop_clock.hpp"
#include "backend/run_loop/running_backend.hpp"
#include "support/corrupt_backup_names.hpp"
#include "support/digest.hpp"
#include "support/eventually.hpp"
#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"
#include "support/system_language.hpp"
#include "support/temp_dir.hpp"
#include "utils/error_chain.hpp"
#include "utils/runtime.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {
namespace {

using test::closed_url;
using test::RunningBackend;
using test::SystemLanguage;

namespace fs = std::filesystem;
namespace runtime = utils::runtime;
using namespace std::chrono_literals;
using test::read_file;
using test::write_file;

// Two published instances; the Ready{2} status and the instance counts of 2 below come from here.
constexpr std::string_view kCatalog =
    R"({"instances":[)"
    R"({"id":"vanilla","format":1,"display_name":"Vanilla","url":"https://packs.example.com/vanilla/meta.json","sha1":"9f2c5a1b7e3d4c6f8a0b1c2d3e4f5a6b7c8d9e0f","auth_backend":null,"required_java_version":"21","minecraft_version":"1.21.1"},)"
    R"({"id":"modded","format":1,"display_name":"Modded","url":"https://packs.example.com/modded/meta.json","sha1":"0a1b2c3d4e5f60718293a4b5c6d7e8f901234567","auth_backend":null,"required_java_version":"17","minecraft_version":"1.20.1"})"
    R"(]})";

class RunBackend : public test::TempDataDirTest {
 protected:
  // Every fixed host at one port where nothing listens.
  const std::string hosts_ = closed_url("");
  // All endpoints lead to the dead port, so a test that needs a live service replaces just that
  // endpoint afterwards, as the log upload test does.
  BackendOptions options(std::shared_ptr<LoopClock> clock = {}) const {
    BackendOptions options;
    options.endpoints = utils::Endpoints::all_at(*utils::Url::parse(hosts_ + "/"));
    options.clock = std::move(clock);
    return options;
  }
  void write_settings(std::string_view text) const {
    write_file(data_dir() / "settings.json", text);
  }
};

// The inner replace escapes the dots of the name, so "settings.json" gives a pattern that matches
// "settings.json.corrupt-17" but not "settingsXjson.corrupt-17". The whole file name has to match,
// so the file itself is not counted as its own backup.
std::vector<fs::path> backups_of(const fs::path& dir, std::string_view file) {
  std::vector<fs::path> found;
  const std::regex name(std::regex_replace(std::string(file), std::regex(R"(\.)"), R"(\.)") +
                        R"(\.corrupt-[0-9]+)");
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (std::regex_match(entry.path().filename().string(), name)) found.push_back(entry.path());
  }
  return found;
}

TEST_F(RunBackend, CorruptDataGivesTheStartupNoticesInOrderAndFreshSettings) {
  // The settings cannot be read, so their language is lost. Both the notices and the new settings
  // file then follow the system language, which is why the texts below are Russian.
  SystemLanguage lang("ru_RU.UTF-8");
  make_data_dir();
  write_settings("{\"language\": ");
  // Valid JSON of the wrong shape: "providers" is a list here, while a stored account file has an
  // object. The settings above are instead cut off in the middle.
  write_file(data_dir() / "auth_data.json", R"({"providers": []})");
  write_file(data_dir() / "instances", "not a folder");
  auto opts = options();
  RunningBackend backend(data_dir(), opts);
  backend.expect_update_check_skipped();

  backend.next_snapshot();
  const std::string settings_reset = "Настройки лаунчера были повреждены и сброшены по умолчанию";
  const std::string unreadable =
      "Не удалось прочитать установленные инстансы с диска; список может быть неполным";
  const std::string accounts = "Сохранённые аккаунты были повреждены и не загружены; войдите снова";
  for (const auto& text : {settings_reset, unreadable, accounts}) {
    auto notice = backend.next_as<bridge::Notify>();
    EXPECT_EQ(notice.text, text);
    EXPECT_EQ(notice.level, bridge::NotificationLevel::Warning);
  }
  EXPECT_EQ(backend.next_as<bridge::Notify>().text, unreadable);  // the start-up Refresh
  // The reload reports its trouble before it publishes, so its notice comes ahead of its snapshot.
  backend.next_snapshot();

  EXPECT_EQ(read_file(data_dir() / "data_format"), "1\n");
  // Compared as exact text, so the key order, the two-space indent and the missing final newline
  // are all pinned. The one default address is built from the test's hosts.
  EXPECT_EQ(read_file(data_dir() / "settings.json"),
            "{\n"
            "  \"backend_urls\": [\n"
            "    \"" +
                hosts_ +
                "/data/instance_manifest.json\"\n"
                "  ],\n"
                "  \"hide_window_after_launch\": false,\n"
                "  \"hide_usernames_in_cards\": false,\n"
                "  \"language\": \"ru\"\n"
                "}");
  auto settings_backups = backups_of(data_dir(), "settings.json");
  ASSERT_EQ(settings_backups.size(), 1U);
  // The backup holds the broken text as it was, so nothing the user had is lost by the reset.
  EXPECT_EQ(read_file(settings_backups[0]), "{\"language\": ");
  auto account_backups = backups_of(data_dir(), "auth_data.json");
  ASSERT_EQ(account_backups.size(), 1U);
  // The mask keeps the nine permission bits, so the mode must be exactly 0600: an account file can
  // hold tokens, and its backup must not be readable by others.
  EXPECT_EQ(fs::status(account_backups[0]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Unlike the settings, the account file is moved away and not written anew.
  EXPECT_FALSE(fs::exists(data_dir() / "auth_data.json"));
  EXPECT_TRUE(backend.close());
}

TEST_F(RunBackend, NewerDataLoadsNothingAndOnlyLeavesTheUpdateScreen) {
  SystemLanguage lang("en_US.UTF-8");
  make_data_dir();
  write_file(data_dir() / "data_format", "2\n");
  RunningBackend backend(data_dir(), options());
  backend.expect_update_check_skipped();
  auto notice = backend.next_as<bridge::Notify>();
  EXPECT_EQ(notice.text, "Launcher data is from a newer version, update the launcher");
  EXPECT_EQ(notice.level, bridge::NotificationLevel::Error);
  // Neither of the first two commands is answered in this state. Commands are handled in order, so
  // the next event being the answer to ProceedFromUpdate proves that the others stayed silent.
  backend.send(bridge::Refresh{});
  backend.send(bridge::LoadGameVersions{});
  backend.send(bridge::ProceedFromUpdate{});
  EXPECT_EQ(backend.next_as<bridge::UpdateStatus>().state,
            bridge::UpdateState(bridge::UpdateState::Idle{}));
  EXPECT_TRUE(backend.close());
  EXPECT_EQ(backend.events().try_recv().error(), runtime::TryRecvError::Closed);
  // The number must not be lowered to 1, and no settings or instances folder may appear beside
  // data that this launcher cannot read.
  EXPECT_EQ(read_file(data_dir() / "data_format"), "2\n");
  EXPECT_FALSE(fs::exists(data_dir() / "settings.json"));
  EXPECT_FALSE(fs::exists(data_dir() / "instances"));
}

// The interface hears why, then the channel ends.
TEST_F(RunBackend, AFailedStartEndsAtOnceWithOneStoppedEventCarryingTheError) {
  // A folder where the number file belongs makes the very first read fail.
  fs::create_directories(data_dir() / "data_format");
  bridge::Bridge bridge = bridge::make_bridge();
  // Called on the test's own thread: the start fails, so the call returns by itself and its events
  // are already queued for try_recv below.
  auto result = run_backend(data_dir(), options(), std::move(bridge.backend.commands),
                            std::move(bridge.backend.events), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(utils::error_report(result.error()), "Is a directory (os error 21)");
  auto stopped = bridge.frontend.events.try_recv();
  ASSERT_TRUE(stopped && std::holds_alternative<bridge::BackendStopped>(*stopped));
  EXPECT_EQ(std::get<bridge::BackendStopped>(*stopped).error, "Is a directory (os error 21)");
  // The backend's channel ends were moved into the call and went with it, so the interface sees
  // both directions closed, with nothing behind the one event.
  EXPECT_EQ(bridge.frontend.events.try_recv().error(), runtime::TryRecvError::Closed);
  EXPECT_TRUE(bridge.frontend.commands.is_closed());

  // A corrupt settings file that can be neither moved aside nor replaced.
  SystemLanguage lang("en_US.UTF-8");
  fs::remove(data_dir() / "data_format");
  // A folder that is not empty stands where the settings file should be, so writing that path
  // cannot succeed.
  fs::create_directories(data_dir() / "settings.json" / "in the way");
  test::take_corrupt_backup_names(data_dir() / "settings.json", 10);
  RunningBackend backend(data_dir(), options());
  auto stopped_again = backend.next_as<bridge::BackendStopped>();
  ASSERT_TRUE(stopped_again.error);
  EXPECT_THAT(*stopped_again.error, ::testing::StartsWith("failed to write JSON file to disk: "));
  auto ended = backend.close();
  ASSERT_FALSE(ended);
  // The returned error and the event must tell the same story, causes included.
  EXPECT_EQ(utils::error_with_causes(ended.error()), *stopped_again.error);
  EXPECT_EQ(backend.events().try_recv().error(), runtime::TryRecvError::Closed);
}

TEST_F(RunBackend, CatalogsReportReadyOfflineAndFailedAndComeBackFromTheCache) {
  auto good = std::make_unique<test::FakeHttpServer>();
  good->serve("/catalog.json", {.body = std::string(kCatalog)});
  test::FakeHttpServer failing;
  failing.serve("/catalog.json", {.status = 500, .body = "boom"});
  const std::string good_url = good->url("/catalog.json");
  const std::string offline_url = closed_url("/catalog.json");
  const std::string failing_url = failing.url("/catalog.json");
  make_data_dir();
  write_settings(R"({"backend_urls": [")" + good_url + R"(", ")" + offline_url + R"(", ")" +
                 failing_url + R"("], "language": "en"})");

  // Meant for snapshot_where, which passes over the snapshots sent while fetches are still
  // running.
  auto settled = [](const RunningBackend::Snapshot& s) {
    for (const auto& view : *s.backends) {
      if (view.status.index() < 2) return false;  // not fetched yet, or refreshing
    }
    return true;
  };
  // The cache file is named after the SHA-1 of the catalog's address, so each listed address has
  // its own.
  const fs::path cache = data_dir() / "catalog_cache" / (test::sha1_hex(good_url) + ".json");
  {
    RunningBackend backend(data_dir(), options());
    backend.expect_update_check_skipped();
    auto snapshot = backend.snapshot_where(settled);
    ASSERT_EQ(snapshot.backends->size(), 3U);
    EXPECT_EQ((*snapshot.backends)[0].status,
              bridge::BackendFetchStatus(bridge::BackendFetchStatus::Ready{2}));
    EXPECT_EQ((*snapshot.backends)[1].status,
              bridge::BackendFetchStatus(bridge::BackendFetchStatus::Offline{}));
    ASSERT_TRUE(
        std::holds_alternative<bridge::BackendFetchStatus::Failed>((*snapshot.backends)[2].status));
    EXPECT_NE(
        std::get<bridge::BackendFetchStatus::Failed>((*snapshot.backends)[2].status).error_text,
        "");
    // Both come from the good catalog; the offline and the failed one add nothing.
    EXPECT_EQ(snapshot.instances->size(), 2U);

    // The snapshot may come before the cache file is on disk, so the file is waited for. The
    // second start below depends on it.
    ASSERT_TRUE(test::eventually([&] { return fs::exists(cache); }));

    good->stop();
    backend.send(bridge::Refresh{});
    // The first catalog was Ready before, so asking for Offline there tells the result of this
    // Refresh from any earlier snapshot.
    snapshot = backend.snapshot_where([&](const auto& s) {
      return settled(s) &&
             std::holds_alternative<bridge::BackendFetchStatus::Offline>((*s.backends)[0].status);
    });
    // Losing the connection changes the status only; the instances already known stay listed.
    EXPECT_EQ(snapshot.instances->size(), 2U);
    EXPECT_TRUE(backend.close());
  }

  // Starts after the first backend has closed, so the lines counted below belong to the second
  // start alone.
  test::LogCapture logs;
  RunningBackend again(data_dir(), options());
  again.expect_update_check_skipped();
  auto first = again.next_snapshot();
  // The first snapshot is sent before any fetch, so the status is still NotFetched while the
  // instances are already there.
  EXPECT_EQ((*first.backends)[0].status,
            bridge::BackendFetchStatus(bridge::BackendFetchStatus::NotFetched{}));
  EXPECT_EQ(first.instances->size(), 2U);  // from the cache
  EXPECT_TRUE(again.close());
  // The searched words occur both in the line for a loaded cache and in the one for a failed load.
  // That makes one success for the good address and two failures for those that never delivered a
  // catalog.
  std::size_t cache_lines = 0;
  for (const auto& record : logs.with_target("launcher_backend")) {
    if (record.message.find("cached backend manifest") != std::string::npos) ++cache_lines;
  }
  EXPECT_EQ(cache_lines, 3U);  // one per listing
  EXPECT_TRUE(
      logs.contains(utils::log::Level::Info, "launcher_backend",
                    "Loaded cached backend manifest from " + good_url + ": 2 published instances"));
  EXPECT_TRUE(logs.contains(utils::log::Level::Warn, "launcher_backend",
                            "Failed to load cached backend manifest for " + offline_url +
                                ": failed to read manifest JSON file: "));
}

TEST_F(RunBackend, ABackendRemovedWhileItsFetchRunsStaysRemoved) {
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  test::FakeHttpServer server;
  server.route("GET", "/catalog.json", [answered](const test::FakeHttpServer::Request&) {
    // Holds the answer back until the test has removed the backend. The limit keeps the server
    // from waiting for good when the test fails before it releases the answer.
    answered.wait_for(20s);
    return test::FakeHttpServer::Response{.body = std::string(kCatalog)};
  });
  const std::string url = server.url("/catalog.json");
  make_data_dir();
  write_settings(R"({"backend_urls": [")" + url + R"("], "language": "en"})");
  test::LogCapture logs;
  RunningBackend backend(data_dir(), options());
  backend.expect_update_check_skipped();

  const auto deadline = runtime::Clock::now() + test::kBackendPatience;
  // The request must have reached the server before the backend is removed; otherwise there might
  // be no running fetch whose result has to be dropped.
  while (server.request_count("/catalog.json") == 0 && runtime::Clock::now() < deadline) {
    runtime::sleep_for(5ms, {});
  }
  ASSERT_EQ(server.request_count("/catalog.json"), 1U);
  backend.send(bridge::RemoveBackend{*utils::Url::parse(url)});
  backend.snapshot_where([](const auto& s) { return s.backends->empty(); });
  // Released only after a snapshot has shown the removal, so the catalog is certain to arrive too
  // late.
  answer.set_value();
  const std::string dropped = "Dropping the fetched catalog of " + url;
  // The test waits for the log line here because the dropped catalog is not announced by an event
  // it could read.
  while (!logs.contains(utils::log::Level::Info, "launcher_backend", dropped) &&
         runtime::Clock::now() < deadline) {
    runtime::sleep_for(5ms, {});
  }
  EXPECT_TRUE(logs.contains(utils::log::Level::Info, "launcher_backend", dropped));

  backend.send(bridge::Refresh{});
  auto refreshed = backend.next_snapshot();
  EXPECT_TRUE(refreshed.backends->empty());
  EXPECT_TRUE(refreshed.instances->empty());
  EXPECT_TRUE(backend.close());
  EXPECT_FALSE(fs::exists(data_dir() / "catalog_cache" / (test::sha1_hex(url) + ".json")));
  // Still the first request: the Refresh did not ask the removed address again, and its late
  // catalog was not cached either.
  EXPECT_EQ(server.request_count("/catalog.json"), 1U);
}

TEST_F(RunBackend, TicksHourlyWithoutABurstAndHandlesCommandsInOrder) {
  auto clock = std::make_shared<test::ManualLoopClock>();
  make_data_dir();
  write_settings(R"({"backend_urls": [], "language": "en"})");
  RunningBackend backend(data_dir(), options(clock));
  backend.expect_update_check_skipped();
  backend.next_snapshot();
  backend.next_snapshot();  // the start-up reload

  // A command answers with exactly one event, so a tick would show before it.
  auto versions = [&] {
    backend.send(bridge::LoadGameVersions{});
    // Nothing listens at the endpoints, so the answer carries an error. That is enough here, as
    // only its place among the events matters.
    EXPECT_TRUE(backend.next_as<bridge::GameVersionsLoaded>().error);
  };
  // Without this exchange the clock could move before the loop has set its first deadline, and the
  // first tick would then come later than the test expects.
  versions();  // the interval exists once the loop serves commands
  clock->advance(59min);
  versions();
  clock->advance(1min);
  backend.next_snapshot();  // the first tick
  // The clock goes from 1h to 4h while a tick was due at 2h. One snapshot follows, not one for
  // each missed hour.
  clock->advance(3h);       // two hours late
  backend.next_snapshot();
  versions();  // no made-up ticks
  EXPECT_TRUE(backend.no_event_now());
  // The late tick was taken at 4h, so the next is due at 5h: a command at 4h 59min is still
  // answered first, and one more minute brings the tick.
  clock->advance(59min);
  versions();
  clock->advance(1min);
  backend.next_snapshot();

  // Commands queued behind the awaited Refresh are each handled, in turn.
  for (int i = 0; i < 5; ++i) backend.send(bridge::Refresh{});
  for (int i = 0; i < 5; ++i) backend.next_snapshot();
  EXPECT_TRUE(backend.close());
  EXPECT_TRUE(std::holds_alternative<bridge::BackendStopped>(backend.next()));
}

TEST_F(RunBackend, AnUploadedLogKeepsTheStoredTokensMasked) {
  make_data_dir();
  write_settings(R"({"backend_urls": [], "language": "en"})");
  // One Microsoft account with two tokens, and one offline account whose access token is simply
  // its name, "Steve". The name must survive in the log, while both Microsoft tokens must not.
  write_file(data_dir() / "auth_data.json",
             R"({"providers":{"6b3b0cba-4c6e-4a4f-9d0e-1f2a3b4c5d6e":{"type":"microsoft"},)"
             R"("7c4c1ddb-5d7f-4b50-8e1f-2a3b4c5d6e7f":{"type":"offline"}},"accounts":[)"
             R"({"provider_id":"6b3b0cba-4c6e-4a4f-9d0e-1f2a3b4c5d6e","access_token":"ms-access",)"
             R"("refresh_token":"ms-refresh","user_info":{"uuid":)"
             R"("0123abcd-4567-89ef-0123-456789abcdef","username":"Alex"}},)"
             R"({"provider_id":"7c4c1ddb-5d7f-4b50-8e1f-2a3b4c5d6e7f","access_token":"Steve",)"
             R"("refresh_token":null,"user_info":{"uuid":)"
             R"("1123abcd-4567-89ef-0123-456789abcdef","username":"Steve"}}]})");
  test::FakeHttpServer paste;
  paste.route("POST", "/1/log", [](const test::FakeHttpServer::Request&) {
    return test::FakeHttpServer::Response{.body = R"({"success":true,"url":"https://paste/x"})"};
  });
  BackendOptions with_paste = options();
  // Only the paste service is moved to the live server; the other hosts stay unreachable.
  with_paste.endpoints.log_paste = *utils::Url::parse(paste.base_url());
  RunningBackend backend(data_dir(), std::move(with_paste));
  backend.expect_update_check_skipped();
  backend.next_snapshot();
  backend.next_snapshot();  // the start-up reload
  // The command carries just the text. The tokens to mask are those the backend has loaded from
  // the account file.
  backend.send(bridge::UploadLog{
      std::make_shared<const std::string>("--accessToken ms-access ms-refresh Steve")});
  EXPECT_EQ(backend.next_as<bridge::LogUploaded>().link, "https://paste/x");
  ASSERT_EQ(paste.requests().size(), 1U);
  // "ms-access" and "ms-refresh" each become eight asterisks, the spaces become "+", and "Steve"
  // is left as it was.
  EXPECT_EQ(paste.requests()[0].body, "content=--accessToken+********+********+Steve");
  EXPECT_TRUE(backend.close());
}

TEST_F(RunBackend, StopEndsItWithoutTheStoppedEvent) {
  bridge::Bridge bridge = bridge::make_bridge();
  runtime::Runtime tasks;
  bool succeeded = false;
  // The backend's channel ends move into the task, which is mutable so that it can pass them on.
  // They close when the run is over, and that lets the loop at the end stop.
  tasks.spawn("backend", [&, handle = std::move(bridge.backend)](std::stop_token stop) mutable {
    succeeded = run_backend(data_dir(), options(), std::move(handle.commands),
                            std::move(handle.events), stop)
                    .has_value();
  });
  // The stop may come at any point of the start or of the loop, and the run must still count as a
  // success. The task has to be over before its result is read, since that flag has no lock.
  tasks.shutdown();
  EXPECT_TRUE(succeeded);
  // How many events the start got out before the stop is not fixed, so all that came are read and
  // only their kind is checked.
  while (auto event = bridge.frontend.events.try_recv()) {
    EXPECT_FALSE(std::holds_alternative<bridge::BackendStopped>(*event));
  }
}

}  // namespace
}  // namespace tarvin::backend
