// Jobs and sign-ins through the real run loop and its tasks, against loopback fakes and the fake
// game.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "auth/storage.hpp"
#include "backend/run_loop.hpp"
#include "backend/settings_file.hpp"
#include "instance/storage.hpp"
#include "instance/user_settings.hpp"
#include "instance/version/version_json.hpp"
#include "instance/version/version_manifest.hpp"
#include "support/catalog_world.hpp"
#include "support/eventually.hpp"
#include "support/fake_forge_installer.hpp"
#include "support/fake_game.hpp"
#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"
#include "support/process_kill.hpp"
#include "support/temp_dir.hpp"
#include "utils/json/json.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/net/http.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/runtime.hpp"
#include "utils/tr.hpp"
#include "utils/url/url.hpp"
#include "utils/uuid.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
namespace runtime = utils::runtime;
using namespace std::chrono_literals;
using test::FakeHttpServer;
using utils::log::Level;

// Only a failure waits this long; the suite also runs on a busy machine.
constexpr auto kPatience = 120s;
// Inserted as it stands into the catalog's JSON. The client id, secret and launcher name are the
// ones the sign-in test uses for its provider, so the account made there fits the instance.
constexpr std::string_view kElyBackend =
    R"({"type":"ely.by","client_id":"launcher","client_secret":"s3cret","launcher_name":"Tarvin"})";

// Opens nothing; a script, when given, acts as the browser on a thread of its own.
class ScriptedBrowser final : public utils::platform::LinkOpener {
 public:
  using Script = std::function<void(std::string url)>;
  // Without a script a link is recorded and nothing follows, so no test opens a real browser.
  explicit ScriptedBrowser(Script script = {}) : script_(std::move(script)) {}
  ~ScriptedBrowser() override {
    // The threads run the script held by this object, so they must end before its members go. A
    // script that never returned would hang the test here.
    for (auto& thread : threads_) thread.join();
  }
  std::expected<void, utils::IoError> open_link(std::string_view url) override {
    // Guards both lists, as the backend calls this from its own threads.
    std::lock_guard lock(mutex_);
    links_.emplace_back(url);
    // The script gets a copy of the address and its own thread, so the caller goes on without
    // waiting for the sign-in's round trip.
    if (script_) threads_.emplace_back(script_, std::string(url));
    return {};
  }

 private:
  Script script_;
  std::mutex mutex_;
  std::vector<std::string> links_;
  std::vector<std::thread> threads_;
};

// The browser's side of the Ely.by sign-in: the authorize page sends it to the launcher's
// loopback callback, which it follows.
void follow_authorize_link(const std::string& url) {
  // Redirects are not followed, so the answer of the authorize page itself can be read and its
  // Location requested as a separate step.
  auto browser = *utils::http::Client::build({.follow_redirects = false});
  auto page = browser.get(url);
  // A failed request ends the script quietly; the test then fails while waiting for the account.
  if (!page) return;
  auto location = page->head.header("Location");
  // The answer is not looked at: whether the callback worked shows in the events the backend
  // sends.
  if (location) (void)browser.get(std::string(*location));
}

// The Ely.by account service and one catalog on one loopback server.
class Services {
 public:
  Services() {
    // Plays a user who consents at once. The state is handed back unchanged, since the client uses
    // it to tell its own request's answer from another; the redirect address is the one the
    // launcher sent, so its port need not be known here.
    server.route("GET", "/oauth2/v1", [](const FakeHttpServer::Request& request) {
      std::string redirect_uri;
      std::string state;
      for (auto& [key, value] : utils::parse_form_urlencoded(request.query)) {
        if (key == "redirect_uri") redirect_uri = value;
        if (key == "state") state = value;
      }
      return FakeHttpServer::Response{
          .status = 302, .headers = {{"Location", redirect_uri + "?code=good&state=" + state}}};
    });
    // Accepts any request and does not look at the code, so these tests say nothing about what the
    // launcher sends here.
    server.route("POST", "/api/oauth2/v1/token", [](const FakeHttpServer::Request&) {
      return FakeHttpServer::Response{
          .body =
              R"({"access_token":"ely-token","refresh_token":"unused","token_type":"Bearer","expires_in":86400})",
          .content_type = "application/json"};
    });
    server.route("GET", "/api/account/v1/info", [](const FakeHttpServer::Request& request) {
      // Ties the two steps together: the profile is given only for the token the previous route
      // handed out, sent as a bearer token.
      if (request.header("Authorization") != "Bearer ely-token") {
        return FakeHttpServer::Response{.status = 401, .body = "{}"};
      }
      return FakeHttpServer::Response{
          .body =
              R"({"id":1,"uuid":"ffc8fdc9-5824-509e-8a57-c99b940fb996","username":"ElyPlayer"})",
          .content_type = "application/json"};
    });
    // Telegram's login never completes.
    server.serve("/tg/info", {.body = R"({"bot_username":"tarvin_bot"})"});
    server.route("POST", "/tg/login/start", [](const FakeHttpServer::Request&) {
      return FakeHttpServer::Response{.body = R"({"code":"c","intermediate_token":"t","ttl":300})"};
    });
    // The poll is held for a minute, which leaves the sign-in waiting while the test sends its
    // next commands.
    server.route("POST", "/tg/login/poll", [](const FakeHttpServer::Request&) {
      return FakeHttpServer::Response{.body = "{}", .delay = 60s};
    });
  }

  std::string catalog_url() const { return server.url("/catalog.json"); }
  void serve_catalog(std::string_view auth_backend) {
    // Doubled braces are literal ones in the format string, and auth_backend goes in unquoted
    // because it is a JSON object already. The sha1 equals the last_synced_sha1 that
    // install_fake_game writes, so the installed instance matches its catalog entry.
    server.serve(
        "/catalog.json",
        {.body = fmt::format(
             R"({{"instances":[{{"id":"pack","format":3,"display_name":"Pack","url":"{}","sha1":"aaaa","auth_backend":{},"required_java_version":"17","minecraft_version":"1.20.1"}}]}})",
             server.url("/pack/meta.json"), auth_backend),
         .content_type = "application/json"});
  }
  // Sends the backend's requests for public services to this server, so a path with no route here
  // fails instead of reaching the network.
  utils::Endpoints endpoints() const {
    return utils::Endpoints::all_at(*utils::Url::parse(server.base_url() + "/"));
  }

  FakeHttpServer server{16};
};

// One run of the real backend on its own runtime, with the interface's ends of the bridge.
class RunningBackend {
 public:
  RunningBackend(fs::path data_dir, BackendOptions options) {
    // The bridge has two ends: the test keeps the interface's and the task below takes the
    // backend's.
    bridge::Bridge bridge = bridge::make_bridge();
    commands_ = std::move(bridge.frontend.commands);
    events_ = std::move(bridge.frontend.events);
    // The task captures this object's address to store its result, so the object must stay where
    // it is while the task runs. The lambda is mutable because it moves the options and channel
    // ends out of its captures.
    task_ =
        tasks_.spawn("backend", [this, data_dir, options = std::move(options),
                                 handle = std::move(bridge.backend)](std::stop_token stop) mutable {
          // Written on the backend's thread without a lock; close() reads it after the join, which
          // makes that enough.
          result_ = run_backend(data_dir, std::move(options), std::move(handle.commands),
                                std::move(handle.events), stop);
        });
  }

  void send(bridge::UiCommand command) { bridge::send_ui_command(commands_, std::move(command)); }

  // Events until `done` holds for one, which is answered; a failure after the patience.
  template <class E, class Pred>
  E wait_for(Pred done) {
    // One deadline for the whole wait: a steady flow of other events does not extend it.
    const auto deadline = runtime::Clock::now() + kPatience;
    while (true) {
      auto event = events_.recv_until(deadline);
      if (!event) {
        // ADD_FAILURE does not end the test. The caller goes on with a default event, whose
        // pointers may be null, and has to check before it follows them.
        ADD_FAILURE() << "no such event";
        return E{};
      }
      // Each event taken is kept for drain(), matching or not. A later wait does not look at these
      // again, so waits must be written in the order the events arrive.
      seen_.push_back(*event);
      if (auto* found = std::get_if<E>(&*event); found && done(*found)) return *found;
    }
  }
  template <class E>
  E wait_for() {
    return wait_for<E>([](const E&) { return true; });
  }

  // The view of the instance in the next instance list where `done` holds for it.
  template <class Status>
  bridge::InstanceView wait_for_status(std::string_view handle) {
    // Stays empty when the wait fails, so comparing its handle with the expected one also catches
    // a timeout.
    bridge::InstanceView view;
    // The event answered is not used: the predicate copies the matching view out before the list
    // is gone.
    wait_for<bridge::InstancesChanged>([&](const bridge::InstancesChanged& changed) {
      for (const auto& candidate : *changed.instances) {
        if (candidate.handle == handle && std::holds_alternative<Status>(candidate.status)) {
          view = candidate;
          return true;
        }
      }
      return false;
    });
    return view;
  }

  // Every event seen so far and those queued now.
  std::vector<bridge::BackendEvent> drain() {
    while (auto event = events_.try_recv()) seen_.push_back(std::move(*event));
    // Hands the history over and leaves it empty, so each drain covers the time since the one
    // before.
    return std::exchange(seen_, {});
  }
  // Sets a starting point: counts taken from the next drain() leave out what happened before this
  // call.
  void forget() { drain(); }

  std::expected<void, utils::AnyError> close() {
    // Dropping the sender closes the command channel, which is how the interface's end tells the
    // run loop to finish. The join must follow, as the result is not complete before it.
    commands_ = {};
    task_.join();
    return result_;
  }

 private:
  runtime::Runtime tasks_;
  bridge::CommandSender commands_;
  bridge::EventReceiver events_;
  runtime::JoinHandle task_;
  std::expected<void, utils::AnyError> result_;
  std::vector<bridge::BackendEvent> seen_;
};

// Copies the events of one type in the order they were sent.
template <class E>
std::vector<E> events_of(const std::vector<bridge::BackendEvent>& events) {
  std::vector<E> found;
  for (const auto& event : events) {
    if (const auto* match = std::get_if<E>(&event)) found.push_back(*match);
  }
  return found;
}

bool alive(int pid) {
  // The sign is checked before the cast: the -1 that stands for an unknown pid would otherwise
  // turn into 4294967295.
  return pid > 0 && utils::platform::process_is_running(static_cast<std::uint32_t>(pid));
}

// Runs the backend on a data directory that already holds a fake game in the folder "pack". Tests
// write the settings, accounts and game mode first and start the backend afterwards.
class JobFlow : public test::TempDataDirTest {
 protected:
  void SetUp() override {
    // The language is shared by the process and the notices are compared as English text.
    utils::set_language_code("en");
    make_data_dir();
    java_ = test::fake_game_java();
    game_ = test::write_fake_game_instance(data_dir(), "pack");
    // A skip in SetUp keeps the test's body from running, so the bodies can follow java_ and game_
    // without a check.
    if (!java_ || !game_) GTEST_SKIP() << "no JDK";
    fs::create_directories(game_->game_dir);
  }

  // The fake game as an installed instance; from the catalog when `catalog_url` is given.
  void install_fake_game(std::string handle, std::optional<std::string> catalog_url) {
    handle_ = std::move(handle);
    // Written as already installed and in step with the catalog's "aaaa", so a test can launch at
    // once without an install.
    instance::LocalInstance local{.handle = {handle_},
                                  .folder_name = "pack",
                                  .state = instance::LocalInstanceState::Installed,
                                  .source = std::nullopt,
                                  .last_synced_sha1 = "aaaa"};
    if (catalog_url)
      local.source = instance::RemoteSource{*utils::Url::parse(*catalog_url), "pack"};
    // An ASSERT in a helper returns from the helper alone; the test is marked as failed but its
    // body goes on.
    ASSERT_TRUE(instance::write_instance_descriptor(data_dir(), local));
    auto dir = instance::instance_dir_path(data_dir(), "pack");
    instance::InstanceUserSettings settings;
    // Names the Java to start the game with, so launching does not depend on what a search would
    // find.
    settings.java_path = java_->string();
    ASSERT_TRUE(instance::save_instance_user_settings(*dir, settings));
  }
  // An empty list gives a backend without catalogs.
  void write_settings(const std::vector<std::string>& backends) const {
    LauncherSettings settings;
    settings.language = "en";
    for (const auto& url : backends) settings.backend_urls.push_back(*utils::Url::parse(url));
    ASSERT_TRUE(save_launcher_settings(data_dir(), settings));
  }
  // Goes to the file on disk, so it must run before the backend starts and loads its accounts.
  void store_microsoft_account() const {
    auth::AuthStorage storage{.path = data_dir() / "auth_data.json", .data = {}};
    ASSERT_TRUE(auth::upsert_account(
        storage, instance::MicrosoftProviderConfig{},
        {.access_token = "ms-token",
         .refresh_token = std::nullopt,
         .user_info = {.uuid = utils::Uuid::new_v4(), .username = "MsPlayer"}}));
  }
  // Write this before the launch: the fake game takes its behaviour from the file, and "wait"
  // keeps it running until something ends it.
  void set_game_mode(std::string_view mode) const {
    test::write_file(game_->game_dir / test::kFakeGameModeFile, mode);
  }
  std::string game_log() const { return test::read_file(data_dir() / "logs" / "launch-pack.log"); }
  // The game's pid once it says it waits.
  pid_t game_pid() const {
    // The pid is read only after the log says "waiting", since an earlier look could find the line
    // missing or half written.
    EXPECT_TRUE(test::eventually([&] { return game_log().find("waiting") != std::string::npos; }));
    const std::string log = game_log();
    auto at = log.find("pid:");
    // Skips the four characters of "pid:", and stoi stops at the first character that is no digit:
    // "pid:4711" followed by a new line gives 4711. Without the mark the answer is -1, which
    // alive() takes as not running.
    return at == std::string::npos ? -1 : std::stoi(log.substr(at + 4));
  }
  BackendOptions options(const Services& services,
                         std::shared_ptr<utils::platform::LinkOpener> opener = {}) const {
    BackendOptions options;
    options.endpoints = services.endpoints();
    // The default opener has no script, so a link the backend opens goes nowhere.
    options.link_opener = opener ? std::move(opener) : std::make_shared<ScriptedBrowser>();
    return options;
  }

  std::optional<fs::path> java_;
  std::optional<test::FakeGameInstance> game_;
  std::string handle_;
};

TEST_F(JobFlow, ElyByInstanceIsRefusedUntilTheAccountIsAddedThenRunsAndIsKilled) {
  Services services;
  services.serve_catalog(kElyBackend);
  install_fake_game("remote:" + services.catalog_url() + "#pack", services.catalog_url());
  write_settings({services.catalog_url()});
  store_microsoft_account();
  set_game_mode("wait");
  // The opener acts out the whole sign-in, so AddAccount below needs no further help from the
  // test.
  RunningBackend backend(
      data_dir(), options(services, std::make_shared<ScriptedBrowser>(follow_authorize_link)));
  // Launching needs the catalog's auth backend, so the test waits until the catalog is ready. The
  // check for an empty list comes first because front() needs an element.
  backend.wait_for<bridge::BackendsChanged>([](const bridge::BackendsChanged& changed) {
    return !changed.backends->empty() && std::holds_alternative<bridge::BackendFetchStatus::Ready>(
                                             changed.backends->front().status);
  });
  backend.wait_for<bridge::InstancesChanged>();
  // Start-up events are dropped so that the count of notices below covers the launch alone.
  backend.forget();

  // No account is named, so the backend has to choose. The one stored account is of another
  // provider than the instance asks for, which leaves nothing to choose.
  backend.send(bridge::Launch{.account = std::nullopt, .handle = handle_});
  auto refused = backend.wait_for<bridge::Notify>();
  EXPECT_EQ(refused.level, bridge::NotificationLevel::Warning);
  EXPECT_EQ(refused.text,
            "Select a compatible account or choose an instance account override before launching.");
  // The list follows the refusal. Waiting for it gives a second notice time to show up before the
  // count.
  backend.wait_for<bridge::InstancesChanged>();
  EXPECT_EQ(events_of<bridge::Notify>(backend.drain()).size(), 1u);

  instance::AuthProviderConfig ely = instance::ElyByProviderConfig{
      .client_id = "launcher", .client_secret = "s3cret", .launcher_name = "Tarvin"};
  backend.send(bridge::AddAccount{.provider = ely});
  auto prompt = backend.wait_for<bridge::AuthPromptEvent>();
  EXPECT_TRUE(std::holds_alternative<bridge::AuthTarget::AddAccount>(prompt.target));
  // Two accounts: the stored one and the one just signed in, which comes second.
  auto listed = backend.wait_for<bridge::AccountsChanged>(
      [](const bridge::AccountsChanged& changed) { return changed.accounts->size() == 2; });
  // After a timeout the event is a default one with a null list, hence the check before the list
  // is followed.
  ASSERT_TRUE(listed.accounts && listed.accounts->size() == 2);
  EXPECT_EQ((*listed.accounts)[1].user_info.username, "ElyPlayer");
  // Read back from disk, since the list shown to the interface does not prove that the account was
  // saved.
  auto stored = auth::load_auth_storage(data_dir() / "auth_data.json");
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->data.accounts.size(), 2u);
  EXPECT_EQ(stored->data.accounts[1].user_info.username, "ElyPlayer");
  // Accounts refer to their provider by id; at() throws if the id was saved without its provider.
  EXPECT_EQ(stored->data.providers.at(stored->data.accounts[1].provider_id), ely);

  // The same command as before, again without an account: the new account alone makes the
  // difference.
  backend.send(bridge::Launch{.account = std::nullopt, .handle = handle_});
  // Launching has to be awaited before Running, as a wait discards the lists it passes.
  backend.wait_for_status<bridge::InstanceStatus::Launching>(handle_);
  backend.wait_for_status<bridge::InstanceStatus::Running>(handle_);
  const pid_t pid = game_pid();
  ASSERT_TRUE(alive(pid));
  // The line end is part of the match, so a longer name starting the same way does not count.
  EXPECT_NE(game_log().find("arg:ElyPlayer\n"), std::string::npos) << game_log();
  EXPECT_NE(game_log().find("agent:"), std::string::npos);

  backend.send(bridge::Kill{.handle = handle_});
  auto exited = backend.wait_for<bridge::InstanceExited>();
  EXPECT_EQ(exited.handle, handle_);
  // A killed game is reported as Terminated, which tells it from one that ended by itself.
  EXPECT_EQ(exited.status.kind, bridge::InstanceExitKind::Terminated);
  backend.wait_for<bridge::InstancesChanged>();
  // The pid was alive before the kill and is checked after the exit was published, so an exit
  // reported too early would fail here.
  EXPECT_FALSE(alive(pid));
  EXPECT_TRUE(backend.close());
}

TEST_F(JobFlow, ClosingTheBackendLeavesARunningGameRunning) {
  Services services;
  install_fake_game("local:5c2a9f3e-8d1b-4f6a-9e7c-0b3d5a1f2e4c", std::nullopt);
  write_settings({});
  set_game_mode("wait");
  // Declared outside the block because the game is looked at again after the backend is gone.
  pid_t pid = -1;
  {
    RunningBackend backend(data_dir(), options(services));
    backend.send(bridge::Launch{.account = std::nullopt, .handle = handle_});
    backend.wait_for_status<bridge::InstanceStatus::Running>(handle_);
    pid = game_pid();
    ASSERT_TRUE(alive(pid));
    // Closing happens with the game in full run; the backend must end without an error and without
    // waiting for it.
    EXPECT_TRUE(backend.close());
    // drain() still works after close(): the event channel keeps what was sent before the end.
    EXPECT_EQ(events_of<bridge::BackendStopped>(backend.drain()).size(), 1u);
    EXPECT_TRUE(alive(pid));
  }  // the runtime shuts down: every task has ended
  // The game still answers: nothing ended it or is ending it.
  EXPECT_TRUE(test::fake_game_answers(game_->game_dir, pid, kPatience));
  // The backend has let go of the game, so the test has to end it or it would wait on after the
  // suite.
  test::kill_process(pid);
}

TEST_F(JobFlow, CancelledTelegramSignInEndsBeforeItsPromptGoes) {
  // Declared before the backend, so it is destroyed after it and sees the log lines of its last
  // tasks.
  test::LogCapture logs;
  Services services;
  write_settings({});
  RunningBackend backend(data_dir(), options(services));
  backend.wait_for<bridge::InstancesChanged>();
  backend.forget();

  backend.send(bridge::AddAccount{
      .provider = instance::TGProviderConfig{.auth_base_url = services.server.url("/tg")}});
  // The prompt proves that the first sign-in is under way, which the next command depends on.
  backend.wait_for<bridge::AuthPromptEvent>();
  // Sent while the first runs, the second is refused whatever the run loop takes up first.
  backend.send(bridge::AddAccount{
      .provider = instance::TGProviderConfig{.auth_base_url = services.server.url("/tg")}});
  // Sent without a wait in between: the second request and the cancel are queued while the first
  // sign-in hangs in its poll.
  backend.send(bridge::CancelAuth{});
  backend.wait_for<bridge::AuthFinished>();
  // The refused request left only its warning, and the sign-in ended before its prompt went.
  // The sign-in's task sends its events before its end, which comes before AuthFinished.
  EXPECT_TRUE(logs.contains(Level::Warn, kLogTarget,
                            "Ignoring add account request: authentication already in progress"));
  auto rest = backend.drain();
  // Neither the refusal nor the cancel is shown to the user as a notice; the refusal is found in
  // the log alone.
  EXPECT_TRUE(events_of<bridge::Notify>(rest).empty());
  // One prompt, the first one. drain() also returns events that earlier waits consumed, so it is
  // counted here again.
  EXPECT_TRUE(events_of<bridge::AuthPromptEvent>(rest).size() == 1u);
  EXPECT_EQ(events_of<bridge::AuthFinished>(rest).size(), 1u);
  // The second request was turned down before it reached the server.
  EXPECT_EQ(services.server.request_count("/tg/login/start"), 1u);
  EXPECT_TRUE(backend.close());
}

// The handle of the first view in the next instance list where one has the status; "" when none
// came.
template <class Status>
std::string wait_for_any(RunningBackend& backend) {
  std::string handle;
  backend.wait_for<bridge::InstancesChanged>([&](const bridge::InstancesChanged& changed) {
    for (const auto& view : *changed.instances) {
      if (std::holds_alternative<Status>(view.status)) handle = view.handle;
    }
    // The empty handle doubles as "not found yet", so the wait goes on until a view has the
    // status.
    return !handle.empty();
  });
  return handle;
}

bool listed(const bridge::InstancesChanged& changed, std::string_view handle) {
  return std::ranges::any_of(
      *changed.instances, [&](const bridge::InstanceView& view) { return view.handle == handle; });
}

TEST_F(JobFlow, FailedLocalCreateStaysForARetryAndItsCancelLeavesNothing) {
  Services services;
  // The answer 500 for the version manifest makes the create fail early, before it has anything to
  // install.
  services.server.serve(std::string(instance::kVersionManifestPath), {.status = 500});
  write_settings({});
  RunningBackend backend(data_dir(), options(services));
  backend.wait_for<bridge::InstancesChanged>();

  backend.send(bridge::CreateLocalInstance{.loader = bridge::LoaderKind::Vanilla,
                                           .loader_version = std::nullopt,
                                           .name = "My Pack",
                                           .game_version = "1.20.1"});
  // The backend makes up the handle of a new instance, so the test learns it from the list.
  const std::string handle = wait_for_any<bridge::InstanceStatus::Failed>(backend);
  ASSERT_FALSE(handle.empty());
  // Counted without another wait, so the notice has to be sent no later than the list that shows
  // the failure.
  auto failed = events_of<bridge::Notify>(backend.drain());
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, bridge::NotificationLevel::Error);
  EXPECT_TRUE(failed[0].text.starts_with("Install failed: ")) << failed[0].text;

  // The create has not succeeded: its Java is nobody's to resolve yet.
  backend.send(bridge::ResolveJava{.handle = handle});
  backend.send(bridge::RetryLocalCreate{.handle = handle});
  // Installing is awaited first; otherwise a list still showing the first failure could pass for
  // the result of the retry.
  EXPECT_EQ(backend.wait_for_status<bridge::InstanceStatus::Installing>(handle).handle, handle);
  EXPECT_EQ(backend.wait_for_status<bridge::InstanceStatus::Failed>(handle).handle, handle);
  // At least one request for each attempt. The count may be higher, since a single attempt may ask
  // more than once.
  EXPECT_GE(services.server.request_count(instance::kVersionManifestPath), 2u);

  // Now the download hangs: the create is cancelled in the middle of it.
  services.server.serve(std::string(instance::kVersionManifestPath), {.body = "{}", .delay = 60s});
  backend.send(bridge::RetryLocalCreate{.handle = handle});
  // The cancel must meet a running create, not one that still shows its old failure.
  backend.wait_for_status<bridge::InstanceStatus::Installing>(handle);
  backend.send(bridge::Cancel{.handle = handle});
  backend.wait_for<bridge::InstancesChanged>(
      [&](const bridge::InstancesChanged& changed) { return !listed(changed, handle); });
  // The list may lose the instance before its folder is gone, so the disk is polled and not
  // checked once.
  EXPECT_TRUE(test::eventually([&] { return !fs::exists(data_dir() / "instances" / "my-pack"); }));
  // A refresh makes the backend build its list anew; leftovers on disk would bring the instance
  // back.
  backend.send(bridge::Refresh{});
  auto after = backend.wait_for<bridge::InstancesChanged>();
  EXPECT_FALSE(listed(after, handle));
  // The ResolveJava sent after the first failure must have gone unanswered, and by now several
  // later commands have been handled.
  EXPECT_TRUE(events_of<bridge::JavaResolved>(backend.drain()).empty());
  EXPECT_TRUE(backend.close());
}

TEST_F(JobFlow, LocalCreateFetchesTheAgentFromItsConfiguredHost) {
  // Declared before the backend, so the server is still there while the backend shuts down.
  test::CatalogWorld world;
  if (!world.start()) GTEST_SKIP() << "no JDK";
  write_settings({});
  BackendOptions options;
  // No agent is set in these options, so the built-in one is used with its own path, and only the
  // host is replaced.
  options.endpoints = utils::Endpoints::all_at(*utils::Url::parse(world.base_url()));
  options.link_opener = std::make_shared<ScriptedBrowser>();
  RunningBackend backend(data_dir(), std::move(options));
  backend.wait_for<bridge::InstancesChanged>();

  backend.send(
      bridge::CreateLocalInstance{.loader = bridge::LoaderKind::Vanilla,
                                  .loader_version = std::nullopt,
                                  .name = "Agent",
                                  .game_version = std::string(test::CatalogWorld::kLocalVersion)});
  // The world does not publish the pinned release (no stand-in has its digest): the create
  // fails there, having asked the world and not the public host.
  const std::string handle = wait_for_any<bridge::InstanceStatus::Failed>(backend);
  ASSERT_FALSE(handle.empty());
  constexpr std::string_view kAgentPath =
      "/yushijinhun/authlib-injector/releases/download/v1.2.8/authlib-injector-1.2.8.jar";
  // A request for this path on the loopback server shows that the configured host was used; the
  // failed status alone could have other causes.
  EXPECT_GE(world.server().request_count(kAgentPath), 1u);
  EXPECT_TRUE(backend.close());
}

TEST_F(JobFlow, ResolvedJavaIsReportedAndStoredInTheInstanceSettings) {
  Services services;
  install_fake_game("local:5c2a9f3e-8d1b-4f6a-9e7c-0b3d5a1f2e4c", std::nullopt);
  auto dir = instance::instance_dir_path(data_dir(), "pack");
  // Overwrites the settings install_fake_game has just saved. They name a Java, and with one
  // stored there would be nothing to resolve.
  ASSERT_TRUE(instance::save_instance_user_settings(*dir, {}));
  write_settings({});
  // Only the JDK of the fake game is offered as an installed Java: the path ends in "bin" and the
  // file, so two steps up is its home. The other places are left empty, which limits what the
  // machine itself can add.
  BackendOptions with_java = options(services);
  with_java.java_options.places = {
      .registry = nullptr, .homes = {java_->parent_path().parent_path()}, .install_roots = {}};
  RunningBackend backend(data_dir(), std::move(with_java));
  // Sent without waiting for the start-up to finish; the command stays in the channel until the
  // run loop takes it.
  backend.send(bridge::ResolveJava{.handle = handle_});
  auto resolved = backend.wait_for<bridge::JavaResolved>();
  EXPECT_EQ(resolved.handle, handle_);
  ASSERT_TRUE(resolved.java_path.has_value());
  EXPECT_TRUE(fs::exists(*resolved.java_path));
  auto settings = instance::load_instance_user_settings(*dir);
  ASSERT_TRUE(settings.has_value());
  // The path reported to the interface and the one on disk must agree, or the next launch would
  // use another Java than the one shown.
  EXPECT_EQ(settings->java_path, resolved.java_path);
  EXPECT_TRUE(backend.close());
}

// The same run loop against the loopback catalog world: real installs and creates, then the fake
// game started by the Java they settled on.
class WorldJobFlow : public test::TempDataDirTest {
 protected:
  void SetUp() override {
    utils::set_language_code("en");
    make_data_dir();
    // A world that cannot start skips the test, so the bodies may use its addresses and paths
    // without a check.
    if (!world_.start()) GTEST_SKIP() << "no JDK";
  }

  void write_settings(const std::vector<std::string>& backends) const {
    LauncherSettings settings;
    settings.language = "en";
    for (const auto& url : backends) settings.backend_urls.push_back(*utils::Url::parse(url));
    ASSERT_TRUE(save_launcher_settings(data_dir(), settings));
  }
  // Nothing on this machine counts as an installed Java unless `local_java` is set.
  BackendOptions options(bool local_java) const {
    BackendOptions options;
    options.endpoints = utils::Endpoints::all_at(*utils::Url::parse(world_.base_url() + "/"));
    options.link_opener = std::make_shared<ScriptedBrowser>();
    // Every place is listed as empty on purpose: a Java found on the machine would replace the one
    // the world serves and make the install test pass or fail by chance.
    options.java_options.places = {.registry = nullptr, .homes = {}, .install_roots = {}};
    if (local_java) options.java_options.places.homes = {world_.machine_java_home()};
    // An empty search path keeps a bare "java" from being found as well.
    options.java_options.probe = {.path_variable = ""};
    // The world describes an agent it can serve with a matching digest. With the built-in
    // description a create fails, as the test of the agent's host shows.
    auto agent = utils::json::read<instance::Library>(world_.agent_library().dump());
    EXPECT_TRUE(agent.has_value());
    if (agent) options.agent = std::move(*agent);
    return options;
  }
  std::string game_log(std::string_view folder) const {
    return test::read_file(data_dir() / "logs" / ("launch-" + std::string(folder) + ".log"));
  }
  // Empty both when the settings cannot be read and when they name no Java.
  std::optional<std::string> stored_java(std::string_view folder) const {
    auto dir = instance::instance_dir_path(data_dir(), folder);
    auto settings = instance::load_instance_user_settings(*dir);
    if (!settings) return std::nullopt;
    return settings->java_path;
  }
  // The lines of the world runtime's java that started the game (not its probes).
  static std::size_t game_starts(const fs::path& java) {
    // Counts the main class in the record kept beside the java file. Probes leave it out, so they
    // do not count, and two starts of the game give 2.
    std::size_t starts = 0;
    std::string runs = test::read_file(java.string() + ".runs");
    for (std::size_t at = 0;
         (at = runs.find("net.minecraft.client.main.Main", at)) != std::string::npos; ++at) {
      ++starts;
    }
    return starts;
  }

  test::CatalogWorld world_;
};

// Unlike wait_for_status this looks at one list that is already there, so a test can also use it
// to show that a status did not appear.
template <class Status>
bool has_status(const bridge::InstancesChanged& changed, std::string_view handle) {
  return std::ranges::any_of(*changed.instances, [&](const bridge::InstanceView& view) {
    return view.handle == handle && std::holds_alternative<Status>(view.status);
  });
}

TEST_F(WorldJobFlow, CatalogInstallLaunchesWithItsJavaAndAResyncNeverLaunches) {
  test::LogCapture logs;
  const std::string handle = world_.handle(test::CatalogWorld::kVanillaId);
  write_settings({world_.catalog_url()});
  RunningBackend backend(data_dir(), options(/*local_java=*/false));
  // An install can be asked for once the catalog has been fetched and its entry is shown as
  // available.
  backend.wait_for<bridge::InstancesChanged>([&](const bridge::InstancesChanged& changed) {
    return has_status<bridge::InstanceStatus::Available>(changed, handle);
  });
  backend.forget();

  // The second Install finds the first one running.
  world_.delay(world_.meta_path(test::CatalogWorld::kVanillaId), 300ms);
  // The delayed metadata holds the first install for at least 300 ms, so the second command finds
  // it running.
  backend.send(bridge::Install{.handle = handle});
  backend.send(bridge::Install{.handle = handle});
  auto refused = backend.wait_for<bridge::Notify>();
  EXPECT_EQ(refused.level, bridge::NotificationLevel::Info);
  EXPECT_EQ(refused.text, "Install is already running");

  // Progress, then the launch that follows with the Java the install settled on.
  std::set<std::string> labels;
  // Stages come and go between lists, so their labels are gathered over all of them until the
  // launch begins. Looking at a single list would miss the earlier ones.
  backend.wait_for<bridge::InstancesChanged>([&](const bridge::InstancesChanged& changed) {
    for (const auto& view : *changed.instances) {
      const auto* installing = std::get_if<bridge::InstanceStatus::Installing>(&view.status);
      // The list of tasks can be missing while the status is already Installing, so it is checked
      // before it is followed.
      if (view.handle != handle || installing == nullptr || !installing->tasks) continue;
      for (const auto& stage : *installing->tasks) labels.insert(*stage.label);
    }
    return has_status<bridge::InstanceStatus::Launching>(changed, handle) ||
           has_status<bridge::InstanceStatus::Running>(changed, handle);
  });
  // "Unpacking Java" is among them because no installed Java is offered, so the install has to
  // bring its own.
  for (const char* label : {"Downloading metadata", "Checking install files",
                            "Downloading install files", "Unpacking Java"}) {
    EXPECT_TRUE(labels.contains(label)) << label;
  }
  // No Launch was sent: the game starts because the install ended well, and it ends by itself.
  auto exited = backend.wait_for<bridge::InstanceExited>();
  EXPECT_EQ(exited.handle, handle);
  EXPECT_EQ(exited.status.kind, bridge::InstanceExitKind::ExitedSuccessfully);
  EXPECT_EQ(events_of<bridge::Notify>(backend.drain()).size(), 1u);  // the refusal alone

  auto loaded = instance::load_instance_descriptors(data_dir());
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->instances.size(), 1u);
  EXPECT_EQ(loaded->instances[0].handle.value, handle);
  EXPECT_EQ(loaded->instances[0].state, instance::LocalInstanceState::Installed);
  const auto java = stored_java("vanilla");
  ASSERT_TRUE(java.has_value());
  // Appending an empty name adds a trailing separator, so "data/" is the prefix and a neighbour
  // such as "data2/java" would not pass.
  EXPECT_TRUE(java->starts_with((data_dir() / "").string())) << *java;
  EXPECT_EQ(game_starts(*java), 1u);
  // The two arguments must follow each other directly, each on its own line, which ties the value
  // to its option.
  EXPECT_NE(game_log("vanilla").find("arg:--version\narg:1.20.1\n"), std::string::npos);
  // The launch did not sync again.
  EXPECT_EQ(world_.server().request_count(world_.meta_path(test::CatalogWorld::kVanillaId)), 1u);
  EXPECT_FALSE(logs.contains(Level::Info, "launcher_backend::install",
                             "Starting launch for instance 'vanilla' (handle " + handle + ")"));

  // A resync checks the files and launches nothing.
  world_.restore(world_.meta_path(test::CatalogWorld::kVanillaId));
  backend.send(bridge::Install{.handle = handle, .mode = bridge::InstallMode::Resync});
  // Installed was true before the resync too, so Installing is awaited first to be sure that the
  // next Installed is its end.
  backend.wait_for_status<bridge::InstanceStatus::Installing>(handle);
  backend.wait_for_status<bridge::InstanceStatus::Installed>(handle);
  // The run loop decides on a launch when the job ends: by the time it answers the next command,
  // a launch would have been published.
  backend.send(bridge::Refresh{});
  backend.wait_for<bridge::InstancesChanged>();
  // Holds everything since the drain before the resync, including the lists the waits have
  // consumed.
  const auto rest = backend.drain();
  EXPECT_TRUE(events_of<bridge::InstanceExited>(rest).empty());
  for (const auto& changed : events_of<bridge::InstancesChanged>(rest)) {
    EXPECT_FALSE(has_status<bridge::InstanceStatus::Launching>(changed, handle));
  }
  // Still one start, counted where the game is started and not from the events alone.
  EXPECT_EQ(game_starts(*java), 1u);
  EXPECT_TRUE(backend.close());
}

TEST_F(WorldJobFlow, RetriedLocalCreateRegistersTheInstanceAndLaunchesIt) {
  test::LogCapture logs;
  write_settings({});
  // Set before the backend starts, so its first attempt already meets the failure.
  world_.fail("/mc/game/version_manifest_v2.json", 500);
  // The world's own Java home is offered as installed, so the create can settle on it.
  RunningBackend backend(data_dir(), options(/*local_java=*/true));
  backend.wait_for<bridge::InstancesChanged>();

  backend.send(
      bridge::CreateLocalInstance{.loader = bridge::LoaderKind::Vanilla,
                                  .loader_version = std::nullopt,
                                  .name = "My Pack",
                                  .game_version = std::string(test::CatalogWorld::kLocalVersion)});
  const std::string handle = wait_for_any<bridge::InstanceStatus::Failed>(backend);
  ASSERT_FALSE(handle.empty());
  // The descriptor is what makes a folder an instance, so a failed create must not have written
  // one.
  EXPECT_FALSE(fs::exists(data_dir() / "instances" / "my-pack" / "local_instance.json"));

  world_.restore("/mc/game/version_manifest_v2.json");
  // The first attempt was meant to fail and logs errors. They are dropped so that the check at the
  // end judges the retry alone.
  logs.clear();
  backend.send(bridge::RetryLocalCreate{.handle = handle});
  backend.wait_for_status<bridge::InstanceStatus::Installing>(handle);
  // As after an install, the launch follows without a command.
  auto exited = backend.wait_for<bridge::InstanceExited>();
  EXPECT_EQ(exited.handle, handle);
  EXPECT_EQ(exited.status.kind, bridge::InstanceExitKind::ExitedSuccessfully);
  EXPECT_NE(game_log("my-pack").find("arg:world-small\n"), std::string::npos)
      << game_log("my-pack");

  auto loaded = instance::load_instance_descriptors(data_dir());
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->instances.size(), 1u);
  // The retry keeps the handle of the failed create, so whoever holds it can go on using it.
  EXPECT_EQ(loaded->instances[0].handle.value, handle);
  EXPECT_EQ(loaded->instances[0].folder_name, "my-pack");
  // The create's Java is the instance's now: its next launch does not search again.
  EXPECT_EQ(stored_java("my-pack"), world_.machine_java().string());
  // A retry that recovers in the end but logs an error on the way fails here.
  for (const auto& record : logs.records()) {
    EXPECT_NE(record.level, Level::Error) << record.line;
  }
  EXPECT_TRUE(backend.close());
}

TEST_F(WorldJobFlow, CreatesEndingBehindASlowDeleteAndTheirCancelsLeaveAllOrNothing) {
  write_settings({});
  RunningBackend backend(data_dir(), options(/*local_java=*/true));
  backend.wait_for<bridge::InstancesChanged>();
  const fs::path instances = data_dir() / "instances";
  // Handles already given out. Several creates can be shown as Installing at once, and this tells
  // the new one from those before it.
  std::set<std::string> seen;
  // Sends a create and returns as soon as a list shows it installing, so the caller gets the
  // handle while the create is still running.
  auto create = [&](const std::string& name) {
    backend.send(bridge::CreateLocalInstance{
        .loader = bridge::LoaderKind::Vanilla,
        .loader_version = std::nullopt,
        .name = name,
        .game_version = std::string(test::CatalogWorld::kLocalVersion)});
    std::string handle;
    backend.wait_for<bridge::InstancesChanged>([&](const bridge::InstancesChanged& changed) {
      for (const auto& view : *changed.instances) {
        if (std::holds_alternative<bridge::InstanceStatus::Installing>(view.status) &&
            !seen.contains(view.handle)) {
          handle = view.handle;
        }
      }
      return !handle.empty();
    });
    seen.insert(handle);
    return handle;
  };

  // How long a create takes once the shared files are in place.
  const std::string first = create("Warm Up");
  backend.wait_for_status<bridge::InstanceStatus::Installed>(first);
  const auto started = runtime::Clock::now();
  // The clock is started before the command is sent, so the time runs from the request to the list
  // that shows the instance installed.
  const std::string second = create("Measured");
  backend.wait_for_status<bridge::InstanceStatus::Installed>(second);
  const auto create_time = runtime::Clock::now() - started;

  constexpr int kRuns = 50;
  for (int run = 0; run < kRuns; ++run) {
    // An instance whose deletion holds the run loop while the create ends.
    const std::string heavy_folder = "heavy-" + std::to_string(run);
    // Written to disk behind the backend's back, each with a new handle and folder, so that
    // deleting it touches nothing else.
    const instance::LocalInstance heavy{.handle = {"local:" + utils::Uuid::new_v4().to_string()},
                                        .folder_name = heavy_folder,
                                        .state = instance::LocalInstanceState::Installed,
                                        .source = std::nullopt,
                                        .last_synced_sha1 = std::nullopt};
    ASSERT_TRUE(instance::write_instance_descriptor(data_dir(), heavy));
    // Many small files make the deletion take long enough for a create to end during it.
    for (int file = 0; file < 2000; ++file) {
      test::write_file(instances / heavy_folder / "minecraft" / std::to_string(file), "x");
    }
    // The backend learns of the new folder through this refresh; without it the delete would name
    // an unknown instance.
    backend.send(bridge::Refresh{});
    const std::string handle = create("Race " + std::to_string(run));
    // From the create's start to past its end, in even steps over the runs.
    std::this_thread::sleep_for(create_time * run / kRuns * 6 / 5);
    // The delete goes first so that the cancel waits behind it. A create that ends meanwhile has
    // its result and its cancel both pending when the run loop is free again.
    backend.send(bridge::DeleteInstance{.handle = heavy.handle.value});
    backend.send(bridge::Cancel{.handle = handle});
  }

  // Once every removal has run, each create is either listed with its folder or gone whole.
  auto settled = [&](const bridge::InstancesChanged& changed) {
    // Not settled while a heavy folder is left, or while a create's folder and its place in the
    // list disagree, which is normal for a moment during a removal.
    for (int run = 0; run < kRuns; ++run) {
      const std::string folder = "race-" + std::to_string(run);
      const bool is_listed = std::ranges::any_of(
          *changed.instances,
          [&](const bridge::InstanceView& view) { return view.folder_name == folder; });
      if (fs::exists(instances / ("heavy-" + std::to_string(run))) ||
          fs::exists(instances / folder) != is_listed) {
        return false;
      }
    }
    // A create still installing could yet change either side, so it also counts as unsettled.
    return std::ranges::none_of(*changed.instances, [](const bridge::InstanceView& view) {
      return std::holds_alternative<bridge::InstanceStatus::Installing>(view.status);
    });
  };
  bridge::InstancesChanged after;
  const auto settled_by = runtime::Clock::now() + kPatience;
  // Removals run in the background and send no single sign that they are done, so a fresh list is
  // asked for until it matches the disk. At the deadline the loop ends without failing, and the
  // checks below name the run that went wrong.
  do {
    // Drops the lists already queued, which may describe an older state than the disk does now.
    backend.forget();
    backend.send(bridge::Refresh{});
    after = backend.wait_for<bridge::InstancesChanged>();
  } while (!settled(after) && runtime::Clock::now() < settled_by);
  int kept = 0;
  for (int run = 0; run < kRuns; ++run) {
    // Adds the run's number to each failure, as the messages look alike otherwise.
    SCOPED_TRACE(run);
    const std::string folder = "race-" + std::to_string(run);
    const bool is_listed = std::ranges::any_of(
        *after.instances,
        [&](const bridge::InstanceView& view) { return view.folder_name == folder; });
    EXPECT_EQ(fs::exists(instances / folder), is_listed);
    if (is_listed) {
      // A listed folder without its descriptor would be a create that was only half undone.
      EXPECT_TRUE(fs::exists(instances / folder / "local_instance.json"));
      ++kept;
    }
    EXPECT_FALSE(fs::exists(instances / ("heavy-" + std::to_string(run))));
  }
  // How many creates beat their cancel depends on timing, so any number from 0 to 50 is right. It
  // goes into the test report, where 0 or 50 would show that the runs no longer met both outcomes.
  RecordProperty("kept", kept);
  EXPECT_TRUE(backend.close());
}

}  // namespace
}  // namespace tarvin::backend
