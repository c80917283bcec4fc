/*
 * Runs the job command handlers and the task-report handlers directly on a BackendState, with no
 * run loop in between, and checks the state, files, events and log lines they leave. Handlers
 * publish into an event channel that the fixture drains, while messages from started tasks pile up
 * in a second channel that nobody dispatches. A test therefore plays the run loop itself: it
 * plants a job with a phase and a generation, calls a command, and hands in the job's end through
 * handle_job_finished or handle_game_exited. A report counts only if both its handle and its
 * generation match the planted job. Draining events empties the channel, so a test takes them once
 * per step and inspects that copy.
 */
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "auth/storage.hpp"
#include "backend/handlers/job_commands.hpp"
#include "backend/handlers/job_messages.hpp"
#include "backend/handlers/job_records.hpp"
#include "backend/handlers/job_sign_in.hpp"
#include "backend/run_loop.hpp"
#include "backend/run_loop_handlers.hpp"
#include "instance/storage.hpp"
#include "instance/user_settings.hpp"
#include "support/eventually.hpp"
#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/runtime.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
namespace runtime = utils::runtime;
using namespace std::chrono_literals;
using utils::log::Level;

// Serves both as the key in state.catalogs and as the source URL of the installed instance; the
// two have to agree for "remote:pack" to find its catalog entry.
constexpr std::string_view kCatalogUrl = "https://packs.example.com/catalog.json";
// Has to match ely() with its default launcher name field by field, because accounts are chosen by
// comparing the catalog's provider with the stored provider configurations.
constexpr std::string_view kEly =
    R"({"type":"ely.by","client_id":"launcher","client_secret":"s3cret","launcher_name":"Tarvin"})";

// Dereferences the parse result without a check, so it is meant for literals known to be valid. It
// must stand above the constants that call it during static initialization.
utils::Uuid uuid(std::string_view text) { return *utils::Uuid::parse(text); }
// The ids are fixed rather than random because expected error texts spell this one out.
const utils::Uuid kMicrosoftId = uuid("11111111-1111-4111-8111-111111111111");
const utils::Uuid kElyId = uuid("22222222-2222-4222-8222-222222222222");
const utils::Uuid kOtherElyId = uuid("33333333-3333-4333-8333-333333333333");
const utils::Uuid kGoneId = uuid("44444444-4444-4444-8444-444444444444");  // no configuration

// The parameter lets two configurations differ in the launcher name alone, which is enough to make
// them two providers.
instance::AuthProviderConfig ely(std::string launcher_name = "Tarvin") {
  return instance::ElyByProviderConfig{.client_id = "launcher",
                                       .client_secret = "s3cret",
                                       .launcher_name = std::move(launcher_name)};
}

auth::StorageAccountEntry account(utils::Uuid provider, std::string name) {
  // Members of a braced initializer are evaluated in order, so the token is built from the name
  // before the last member moves it away. Swapping that order would give an empty or unspecified
  // token suffix.
  return {.provider_id = provider,
          .access_token = "token-" + name,
          .refresh_token = std::nullopt,
          .user_info = {.uuid = utils::Uuid::new_v4(), .username = std::move(name)}};
}

// Shared ground for the tests: a backend state on a temporary data directory plus both ends of the
// event and task channels. Members stay alive while the destructor joins the jobs left in the
// state, so their threads can still use the channels during shutdown.
class JobHandlers : public test::TempDataDirTest {
 protected:
  JobHandlers() {
    make_data_dir();
    state.data_dir = data_dir();
    state.http_client = *utils::http::Client::build();
    state.accounts.path = data_dir() / "auth_data.json";
    // The fixture keeps the receiving ends too, so whatever a handler sends stays queued until the
    // test reads it on its own thread.
    auto [event_tx, event_rx] = runtime::channel<bridge::BackendEvent>();
    events = std::move(event_tx);
    event_receiver = std::move(event_rx);
    auto [task_tx, task_rx] = runtime::channel<BackendTaskMessage>();
    task_sender = std::move(task_tx);
    task_receiver = std::move(task_rx);
  }
  ~JobHandlers() override {
    // Two passes: first every job is told to stop, then each is waited for. Joining without the
    // abort would sit out the idle job's 60 s sleep, and doing both in one loop would wind the
    // jobs down one after another.
    for (auto& [handle, job] : state.jobs) job.join_handle.abort();
    for (auto& [handle, job] : state.jobs) job.join_handle.join();
  }

  // Messages sent through this task_sender end up in task_receiver and change nothing in the state
  // by themselves. A job that starts and fails thus stays in state.jobs until the test reports its
  // end.
  JobContext context() {
    return {
        .endpoints = endpoints, .opener = nullptr, .events = events, .task_sender = task_sender};
  }

  // A catalog of one entry "pack" with the given auth backend (JSON, or "null").
  void add_catalog(std::string_view auth_backend, int format = 1) {
    // Doubled braces are fmt's escape for literal ones. auth_backend is pasted in unquoted, so it
    // has to be complete JSON: "null" becomes a JSON null, kEly an object. The sha1 "aaaa" equals
    // the default of add_installed, so entry and instance agree unless a test passes another
    // value.
    const std::string json = fmt::format(
        R"({{"instances":[{{"id":"pack","format":{},"display_name":"Pack","url":"https://packs.example.com/pack/meta.json","sha1":"aaaa","auth_backend":{},"required_java_version":"17"}}]}})",
        format, auth_backend);
    auto manifest = instance::deserialize_instance_manifest(json);
    // A failed ASSERT leaves this helper but not the calling test, which would carry on with no
    // catalog entry; the first failure in the log is the one to read.
    ASSERT_TRUE(manifest.has_value());
    // Indexing creates the catalog on first use and reuses it later, so a second call replaces the
    // manifest instead of adding an entry.
    CatalogState& catalog = state.catalogs[*utils::Url::parse(kCatalogUrl)];
    catalog.manifest = std::make_shared<const instance::InstanceManifest>(std::move(*manifest));
    catalog.status = CatalogStatus::Ready;
  }

  // An installed instance "pack" from that catalog, with its folder and settings.
  void add_installed(const instance::InstanceUserSettings& settings = {},
                     std::optional<std::string> synced = "aaaa") {
    // The handle is what commands are given, while the source ties the instance to catalog entry
    // "pack" at kCatalogUrl.
    instance::LocalInstance local{
        .handle = {"remote:pack"},
        .folder_name = "pack",
        .state = instance::LocalInstanceState::Installed,
        .source = instance::RemoteSource{*utils::Url::parse(kCatalogUrl), "pack"},
        .last_synced_sha1 = std::move(synced)};
    ASSERT_TRUE(instance::store_local_instance(state.local_instances, data_dir(), local));
    // The directory comes from the folder name, not from the handle "remote:pack".
    auto dir = instance::instance_dir_path(data_dir(), "pack");
    ASSERT_TRUE(instance::save_instance_user_settings(*dir, settings));
  }

  std::vector<bridge::BackendEvent> take_events() {
    // try_recv does not wait, so this returns what has been sent up to now. Anything a job thread
    // sends later shows up in the next call, and a second call straight after the first normally
    // returns nothing.
    std::vector<bridge::BackendEvent> taken;
    while (auto event = event_receiver.try_recv()) taken.push_back(std::move(*event));
    return taken;
  }
  std::vector<bridge::Notify> notices() {
    // Built on take_events, so events of other kinds are drained and lost. A test that needs
    // notices and other events from the same step has to call take_events once and sort them
    // itself.
    std::vector<bridge::Notify> found;
    for (auto& event : take_events()) {
      if (auto* notice = std::get_if<bridge::Notify>(&event)) found.push_back(std::move(*notice));
    }
    return found;
  }
  template <class E>
  static int count(const std::vector<bridge::BackendEvent>& events) {
    // Works on a vector already taken, so several kinds can be counted from one drain.
    return static_cast<int>(std::ranges::count_if(
        events, [](const auto& event) { return std::holds_alternative<E>(event); }));
  }

  // A job that never ends by itself.
  RunningJob idle_job(JobPhase phase, JobGeneration generation) {
    RunningJob job;
    job.phase = phase;
    job.generation = generation;
    // The sleep watches the stop token, so abort() ends it early. The 60 s merely has to outlast a
    // test; should a stop be missed, the thread still ends by itself.
    job.join_handle =
        runtime::spawn("idle job", [](std::stop_token stop) { runtime::sleep_for(60s, stop); });
    return job;
  }

  // Starts empty except for what the constructor sets; tests plant jobs, flags and accounts in it
  // directly.
  BackendState state;
  // Nothing listens there: a job that starts fails at once.
  utils::Endpoints endpoints = utils::Endpoints::all_at(
      *utils::Url::parse("http://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/"));
  bridge::EventSender events;
  runtime::Receiver<bridge::BackendEvent> event_receiver;
  TaskMessageSender task_sender;
  runtime::Receiver<BackendTaskMessage> task_receiver;
};

LocalCreateParams create_params_for(std::string folder) {
  // The folder goes into `name`: stored create parameters carry the chosen folder name, which is
  // how a cancelled create knows what to remove.
  return {.name = std::move(folder),
          .game_version = "1.20.1",
          .loader = bridge::LoaderKind::Vanilla,
          .loader_version = std::nullopt};
}

// ---- Account resolution -------------------------------------------------------------------------

TEST_F(JobHandlers, ResolvesTheLaunchAccountByPrecedence) {
  // One row of the precedence table: the stored state, the request, and a single string for the
  // outcome, be it a username or an error text.
  struct Case {
    const char* name;
    std::string_view auth_backend;  // of the catalog entry
    // Order matters: with nothing else chosen, the first account of a fitting provider is taken.
    std::vector<auth::StorageAccountEntry> accounts;
    instance::InstanceUserSettings settings;
    std::optional<utils::AccountKey> explicit_account;
    std::string expected;  // the chosen username, or the error's text
  };
  // The way an account key is printed inside error texts: the provider id, then the quoted
  // username.
  const std::string ms_ref = "(11111111-1111-4111-8111-111111111111, \"Alex\")";
  // The rows set the ways of choosing apart. An override may belong to a provider other than the
  // required one; a selected account may not. A selected account that is no longer stored ("Gone")
  // falls back to the first fitting one, Alex, whereas an explicit account that is not stored
  // ("alex") is an error with no fallback. The offline Player appears only where no provider is
  // required and no usable account exists.
  const std::vector<Case> cases = {
      {"no accounts, no backend: offline Player", "null", {}, {}, std::nullopt, "Player"},
      {"accounts of removed providers are invisible",
       "null",
       {account(kGoneId, "Ghost")},
       {},
       std::nullopt,
       "Player"},
      {"first account of the required provider wins",
       kEly,
       {account(kMicrosoftId, "Alex"), account(kElyId, "Ely1"), account(kElyId, "Ely2")},
       {},
       std::nullopt,
       "Ely1"},
      {"no account of the required provider",
       kEly,
       {account(kMicrosoftId, "Alex")},
       {},
       std::nullopt,
       "no account is available for auth provider ElyBy"},
      {"an override of another provider is used",
       kEly,
       {account(kMicrosoftId, "Alex")},
       {.account_override = utils::AccountKey{kMicrosoftId, "Alex"}},
       std::nullopt,
       "Alex"},
      {"a selected account of another provider is refused",
       kEly,
       {account(kMicrosoftId, "Alex"), account(kElyId, "Ely1")},
       {.selected_account = utils::AccountKey{kMicrosoftId, "Alex"}},
       std::nullopt,
       "account " + ms_ref + " is not compatible with required auth provider ElyBy"},
      {"a removed selected account counts as none",
       "null",
       {account(kMicrosoftId, "Alex"), account(kMicrosoftId, "Bea")},
       {.selected_account = utils::AccountKey{kMicrosoftId, "Gone"}},
       std::nullopt,
       "Alex"},
      {"the explicit account wins over the selected one",
       "null",
       {account(kMicrosoftId, "Alex"), account(kMicrosoftId, "Bea")},
       {.selected_account = utils::AccountKey{kMicrosoftId, "Alex"}},
       utils::AccountKey{kMicrosoftId, "Bea"},
       "Bea"},
      {"the explicit username is compared by case",
       "null",
       {account(kMicrosoftId, "Alex")},
       {},
       utils::AccountKey{kMicrosoftId, "alex"},
       "account (11111111-1111-4111-8111-111111111111, \"alex\") was not found"},
      {"another launcher name is another provider",
       kEly,
       {account(kOtherElyId, "Other"), account(kElyId, "Ely1")},
       {},
       std::nullopt,
       "Ely1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts the row from nothing, so catalogs, instances and accounts of the previous row cannot
    // decide this one. It also wipes what the constructor set, hence the three assignments that
    // follow. No job was planted, so no running thread is dropped here.
    state = {};
    state.data_dir = data_dir();
    state.http_client = *utils::http::Client::build();
    state.accounts.path = data_dir() / "auth_data.json";
    // Clears the disk as well, since the "pack" folder and its settings from the previous row
    // would outlive the new state.
    fs::remove_all(data_dir() / "instances");
    add_catalog(c.auth_backend);
    add_installed(c.settings);
    // kGoneId is left out, which is what makes the account "Ghost" count as belonging to a removed
    // provider. The two Ely entries differ in launcher name only, and kEly matches the first of
    // them.
    state.accounts.data.providers = {{kMicrosoftId, instance::MicrosoftProviderConfig{}},
                                     {kElyId, ely()},
                                     {kOtherElyId, ely("Other launcher")}};
    state.accounts.data.accounts = c.accounts;
    // Both branches compare with the same string, so a row that flips from success to refusal, or
    // back, fails on the text.
    auto chosen = resolve_launch_account(state, "remote:pack", c.explicit_account);
    if (chosen) {
      EXPECT_EQ(chosen->account.user_info.username, c.expected);
    } else {
      EXPECT_EQ(chosen.error().message(), c.expected);
    }
  }
}

TEST_F(JobHandlers, AccountRefusalShowsTheBlockerTextAndChangesNothing) {
  // Notices are translated, so a test that compares their wording has to pin the language first.
  utils::set_language_code("en");
  add_catalog(kEly);
  add_installed();
  // The catalog asks for Ely while the one stored account is a Microsoft one, so resolution fails.
  // The user is shown a translated hint, not the resolver's own message.
  state.accounts.data.providers = {{kMicrosoftId, instance::MicrosoftProviderConfig{}}};
  state.accounts.data.accounts = {account(kMicrosoftId, "Alex")};
  // An older failure is planted to show that a refusal neither clears nor overwrites it: no launch
  // was attempted, so the record still stands.
  put_entry(state.launch_errors, std::string("remote:pack"), std::string("old failure"));

  handle_launch_command(state, "remote:pack", std::nullopt, false, std::nullopt, context());

  auto shown = notices();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].level, bridge::NotificationLevel::Warning);
  EXPECT_EQ(shown[0].text,
            "Select a compatible account or choose an instance account override before launching.");
  EXPECT_TRUE(state.jobs.empty());
  EXPECT_EQ(state.launch_errors.at("remote:pack"), "old failure");
}

// ---- Busy guards and refusals -------------------------------------------------------------------

TEST_F(JobHandlers, RefusesASecondJobByThePhaseOfTheFirst) {
  // The refusal text depends on the phase of the job already there, not on the command refused:
  // launch, install and retry get the same notice. Launching and Running share one text.
  utils::set_language_code("en");
  add_catalog("null");
  add_installed();
  struct Case {
    JobPhase phase;
    std::string expected;
  };
  for (const Case& c : {Case{JobPhase::Working, "Install is already running"},
                        Case{JobPhase::Launching, "Instance is already launching or running"},
                        Case{JobPhase::Running, "Instance is already launching or running"}}) {
    state.jobs.insert_or_assign("remote:pack", idle_job(c.phase, 7));
    handle_launch_command(state, "remote:pack", std::nullopt, false, std::nullopt, context());
    handle_install_command(state, "remote:pack", true, false, context());
    handle_retry_local_create_command(state, "remote:pack", context());
    auto shown = notices();
    // One notice per refused command, as all three target the same busy handle.
    ASSERT_EQ(shown.size(), 3u);
    for (const auto& notice : shown) {
      EXPECT_EQ(notice.text, c.expected);
      EXPECT_EQ(notice.level, bridge::NotificationLevel::Info);
    }
    // Generation 7 marks the planted job; finding it again shows that none of the commands put a
    // new job in its place.
    EXPECT_EQ(state.jobs.at("remote:pack").generation, 7u);
    // A flag left by a refused command would be read when the running install ends and could start
    // a game.
    EXPECT_FALSE(state.launch_after_install.contains("remote:pack"));
  }
}

TEST_F(JobHandlers, RefusesLocalCreatesAndRetriesThatCannotRun) {
  utils::set_language_code("en");
  // The name is trimmed before the check, so spaces and tabs alone count as empty.
  handle_create_local_command(state, " \t ", "1.20.1", bridge::LoaderKind::Vanilla, std::nullopt,
                              context());
  // A blank loader version is treated like a missing one, as the next call with nullopt shows.
  // Both need a version for Forge and NeoForge, while Vanilla and Fabric creates do without.
  handle_create_local_command(state, "Pack", "1.20.1", bridge::LoaderKind::Forge, "  ", context());
  handle_create_local_command(state, "Pack", "1.20.1", bridge::LoaderKind::NeoForge, std::nullopt,
                              context());
  // A retry takes its parameters from state.create_params under the handle, and nothing is stored
  // for this one.
  handle_retry_local_create_command(state, "local:unknown", context());
  auto shown = notices();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].text, "Instance name cannot be empty");
  EXPECT_EQ(shown[1].text, "Loader version is required for Forge and NeoForge");
  EXPECT_EQ(shown[2].text, "Loader version is required for Forge and NeoForge");
  EXPECT_EQ(shown[3].text, "Install failed: no stored create parameters for retry");
  for (const auto& notice : shown) EXPECT_EQ(notice.level, bridge::NotificationLevel::Error);
  // The refusals come before anything is recorded, so there is neither a job nor stored parameters
  // to clean up.
  EXPECT_TRUE(state.create_params.empty());
  EXPECT_TRUE(state.jobs.empty());
}

// The wanted name "  Pack " becomes "pack" and is numbered until nothing claims it: "pack" is a
// catalog entry id, "pack-2" belongs to another create in progress, "pack-3" exists on disk, so
// "pack-4" is chosen. Skipping any of these checks could let two instances share a folder.
TEST_F(JobHandlers, LocalCreateFolderAvoidsEveryTakenName) {
  add_catalog("null");  // its entry id is "pack"
  put_entry(state.local_creates, std::string("local:other"), std::string("pack-2"));
  fs::create_directories(data_dir() / "instances" / "pack-3");  // holds no instance
  handle_create_local_command(state, "  Pack ", "1.20.1", bridge::LoaderKind::Fabric, std::nullopt,
                              context());
  ASSERT_EQ(state.create_params.size(), 1u);
  const auto& [handle, params] = *state.create_params.begin();
  EXPECT_EQ(params.name, "pack-4");
  EXPECT_TRUE(handle.starts_with("local:"));
  // The prefix "local:" has 6 characters and the text form of a UUID has 36.
  EXPECT_EQ(handle.size(), 6u + 36u);
  // The folder is claimed in local_creates as soon as the command is accepted, so a later create
  // already sees it as taken.
  EXPECT_EQ(state.local_creates.at(handle), "pack-4");
  EXPECT_TRUE(state.launch_after_install.at(handle));
  // The started job cannot reach its server, but its report waits in task_receiver, so the state
  // still shows it as working.
  EXPECT_EQ(state.jobs.at(handle).phase, JobPhase::Working);
}

// ---- Cancel and Kill ----------------------------------------------------------------------------

TEST_F(JobHandlers, CancelOfAFailedCreateRemovesOnlyItsOwnFolder) {
  // No job is planted: a failed create is known only by its stored parameters and its install
  // error, and cancelling has to work from those.
  const fs::path instances = data_dir() / "instances";
  fs::create_directories(instances / "mine" / "minecraft");
  fs::create_directories(instances / "shared");
  for (auto [handle, folder] : {std::pair{"local:a", "mine"}, std::pair{"local:b", "shared"}}) {
    put_entry(state.create_params, std::string(handle), create_params_for(folder));
    put_entry(state.install_errors, std::string(handle), std::string("failed"));
  }
  // Another create claims the same folder: it is not the cancelled one's to remove.
  put_entry(state.local_creates, std::string("local:c"), std::string("shared"));

  handle_cancel_command(state, "local:a", events);
  handle_cancel_command(state, "local:b", events);

  // Polled because the folder may be removed after the handler has returned.
  EXPECT_TRUE(test::eventually([&] { return !fs::exists(instances / "mine"); }));
  EXPECT_TRUE(fs::exists(instances / "shared"));
  EXPECT_TRUE(state.create_params.empty());
  EXPECT_TRUE(state.install_errors.empty());
  // Each cancel publishes once, even the one that leaves its folder in place, because its records
  // are gone in either case.
  EXPECT_EQ(count<bridge::InstancesChanged>(take_events()), 2);
}

TEST_F(JobHandlers, CancelAndKillByPhase) {
  // A row names the command through `kill` and the phase it meets; the rest is expected: whether
  // the job stays in the state, and how many InstanceExited and InstancesChanged events are sent.
  struct Case {
    const char* name;
    JobPhase phase;
    bool kill;
    bool job_stays;
    int exits;
    int publishes;
  };
  // Cancel spares a running game and kill spares an install, while a launch is ended by both. Only
  // killing a launch sends an exit event from the handler. A killed running game keeps its job,
  // because the game's own exit report removes it later.
  for (const Case& c : {
           Case{"cancel a running game", JobPhase::Running, false, true, 0, 0},
           Case{"cancel a launch", JobPhase::Launching, false, false, 0, 1},
           Case{"cancel an install", JobPhase::Working, false, false, 0, 1},
           Case{"kill a running game", JobPhase::Running, true, true, 0, 1},
           Case{"kill a launch", JobPhase::Launching, true, false, 1, 1},
           Case{"kill an install", JobPhase::Working, true, true, 0, 1},
       }) {
    SCOPED_TRACE(c.name);
    RunningJob job = idle_job(c.phase, 3);
    // A copy of the handle, since the job is moved into the state and the handler may erase it;
    // both copies refer to the same task.
    runtime::JoinHandle task = job.join_handle;
    // The sending end goes into the job and the test keeps the receiver, which lets it see whether
    // the handler asked the game to stop.
    auto [kill_switch, kill] = runtime::oneshot<StopGame>();
    job.kill_switch = std::move(kill_switch);
    state.jobs.insert_or_assign("h", std::move(job));
    put_entry(state.launch_after_install, std::string("h"), true);
    state.auth_prompt_instance = "h";

    if (c.kill) {
      handle_kill_command(state, "h", events);
    } else {
      handle_cancel_command(state, "h", events);
    }
    auto sent = take_events();
    EXPECT_EQ(state.jobs.contains("h"), c.job_stays);
    EXPECT_EQ(count<bridge::InstanceExited>(sent), c.exits);
    EXPECT_EQ(count<bridge::InstancesChanged>(sent), c.publishes);
    // Ending a job's task takes its prompt along; a game that runs on keeps its own.
    EXPECT_EQ(count<bridge::AuthFinished>(sent), c.job_stays ? 0 : 1);
    EXPECT_EQ(state.auth_prompt_instance.has_value(), c.job_stays);
    // The game is told to stop whenever it was not left running.
    const bool fired = kill.try_recv().has_value();
    // Worked through: cancelling a launch removes the job, so the switch has fired; killing a
    // running game keeps the job but fires as well; killing an install or cancelling a running
    // game keeps the job and does not fire.
    EXPECT_EQ(fired, !c.job_stays || (c.kill && c.phase == JobPhase::Running));
    // A job that stays is probed with a deadline of now, so the join gives up at once and returns
    // false. A removed one gets up to 5 s to wind down after its abort.
    EXPECT_EQ(task.join_until(runtime::Clock::now() + (c.job_stays ? 0s : 5s)), !c.job_stays);
    if (c.exits == 1) {
      auto exited =
          std::get<bridge::InstanceExited>(*std::ranges::find_if(sent, [](const auto& event) {
            return std::holds_alternative<bridge::InstanceExited>(event);
          }));
      EXPECT_EQ(exited.status.kind, bridge::InstanceExitKind::Terminated);
    }
    // Aborted here because the clear below hides the job from the fixture's destructor, which
    // would otherwise stop it.
    if (state.jobs.contains("h")) state.jobs.at("h").join_handle.abort();
    state.jobs.clear();
    state.launch_after_install.clear();
  }
}

TEST_F(JobHandlers, SecondKillOfARunningGameOnlyPublishes) {
  RunningJob job = idle_job(JobPhase::Running, 1);
  // A oneshot carries a single value, so the first kill uses up the switch and a second one has
  // nothing left to send.
  auto [kill_switch, kill] = runtime::oneshot<StopGame>();
  job.kill_switch = std::move(kill_switch);
  state.jobs.insert_or_assign("h", std::move(job));
  handle_kill_command(state, "h", events);
  handle_kill_command(state, "h", events);
  handle_kill_command(state, "nobody", events);
  EXPECT_TRUE(kill.try_recv().has_value());
  // The second receive coming back empty shows that the repeated kill sent nothing more.
  EXPECT_FALSE(kill.try_recv().has_value());
  // Three publishes for three calls: the repeated kill and the one for an unknown handle publish
  // too.
  EXPECT_EQ(count<bridge::InstancesChanged>(take_events()), 3);
  EXPECT_TRUE(state.jobs.contains("h"));
}

// ---- Task reports -------------------------------------------------------------------------------

std::shared_ptr<const InstallOutcome> outcome_for(std::string handle, std::string folder) {
  // Describes an installed instance that belongs to no catalog, as a local create yields. The Java
  // path is never run, just compared or stored as text.
  return std::make_shared<const InstallOutcome>(
      InstallOutcome{.descriptor = {.handle = {std::move(handle)},
                                    .folder_name = std::move(folder),
                                    .state = instance::LocalInstanceState::Installed,
                                    .source = std::nullopt,
                                    .last_synced_sha1 = std::nullopt},
                     .java = {.version = "17", .path = "/opt/java/bin/java"}});
}

TEST_F(JobHandlers, StaleJobReportsAreDroppedAndNeverStore) {
  test::LogCapture logs;
  // The job has generation 5 and the reports below carry 4, so they come from an earlier job under
  // the same handle. The report for "gone" covers the other case, a handle with no job at all.
  state.jobs.insert_or_assign("h", idle_job(JobPhase::Working, 5));
  put_entry(state.launch_after_install, std::string("h"), true);

  handle_job_finished(state, {.generation = 4, .handle = "h", .outcome = outcome_for("h", "pack")},
                      context());
  handle_job_finished(
      state, {.generation = 9, .handle = "gone", .outcome = outcome_for("gone", "g")}, context());
  handle_game_exited(state, {.generation = 4, .handle = "h", .status = {}}, events);
  handle_launch_state_message(state, {.generation = 4, .handle = "h"}, events);

  // Storing a stale outcome would bring back an instance whose job has been cancelled or replaced,
  // so neither the list nor the disk may change.
  EXPECT_TRUE(state.local_instances.empty());
  EXPECT_FALSE(fs::exists(data_dir() / "instances" / "pack"));
  // The stale launch-state message must not move the newer job to another phase.
  EXPECT_EQ(state.jobs.at("h").phase, JobPhase::Working);
  EXPECT_TRUE(state.launch_after_install.contains("h"));
  EXPECT_EQ(count<bridge::InstanceExited>(take_events()), 0);
  EXPECT_TRUE(logs.contains(Level::Debug, kLogTarget, "earlier job of instance h"));
}

TEST_F(JobHandlers, FinishedInstallStoresOrRecordsAndStartsNoLaunchWithoutTheFlag) {
  utils::set_language_code("en");
  state.jobs.insert_or_assign("a", idle_job(JobPhase::Working, 1));
  state.jobs.insert_or_assign("b", idle_job(JobPhase::Working, 2));
  // Neither job may lead to a launch, for different reasons: "a" succeeds but its flag is false,
  // "b" has its flag set but fails.
  put_entry(state.launch_after_install, std::string("a"), false);
  put_entry(state.create_params, std::string("a"), create_params_for("pack"));
  put_entry(state.local_creates, std::string("a"), std::string("pack"));
  // Success has to clear this leftover error along with the stored create parameters.
  put_entry(state.install_errors, std::string("a"), std::string("earlier"));
  put_entry(state.launch_after_install, std::string("b"), true);

  handle_job_finished(state, {.generation = 1, .handle = "a", .outcome = outcome_for("a", "pack")},
                      context());
  handle_job_finished(
      state, {.generation = 2, .handle = "b", .outcome = std::unexpected("disk full")}, context());

  ASSERT_EQ(state.local_instances.size(), 1u);
  EXPECT_EQ(state.local_instances[0].handle.value, "a");
  EXPECT_TRUE(fs::exists(data_dir() / "instances" / "pack" / "local_instance.json"));
  EXPECT_FALSE(state.create_params.contains("a"));
  EXPECT_FALSE(state.install_errors.contains("a"));
  EXPECT_EQ(state.install_errors.at("b"), "disk full");
  EXPECT_TRUE(state.jobs.empty());  // no launch followed either
  // The end of an install uses up the flag whatever the result, so a later job under the same
  // handle does not inherit it.
  EXPECT_TRUE(state.launch_after_install.empty());
  auto shown = notices();
  // Just the failure is announced; the successful install adds no notice.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Install failed: disk full");
}

TEST_F(JobHandlers, FinishedInstallWithTheFlagLaunchesOnceAndTheLaunchSyncDoesNot) {
  test::LogCapture logs;
  // The first generation of a fresh state is 1, which the report below relies on. The launch
  // started by that report draws the next number, hence the check for more than 1.
  state.jobs.insert_or_assign("a", idle_job(JobPhase::Working, next_job_generation(state)));
  put_entry(state.launch_after_install, std::string("a"), true);
  handle_job_finished(state, {.generation = 1, .handle = "a", .outcome = outcome_for("a", "pack")},
                      context());
  // The entry under "a" is now the launch, not the install. It may fail quickly for lack of a
  // server, but that report stays in task_receiver, so the entry is still there.
  ASSERT_TRUE(state.jobs.contains("a"));
  const RunningJob& launch = state.jobs.at("a");
  EXPECT_EQ(launch.phase, JobPhase::Launching);
  EXPECT_GT(launch.generation, 1u);
  EXPECT_TRUE(state.launch_after_install.empty());
  EXPECT_TRUE(logs.contains(Level::Info, kLogTarget, "Instance install completed for a"));

  // The launch's own sync: stored again, the launch stays, no second one starts.
  const JobGeneration generation = launch.generation;
  // Planted again to show that a launch's own sync discards the flag without acting on it;
  // otherwise a launch could set off another launch.
  put_entry(state.launch_after_install, std::string("a"), true);
  // Forgets the line logged by the first install, which would make the final check fail.
  logs.clear();
  handle_job_finished(state,
                      {.generation = generation,
                       .handle = "a",
                       .outcome = outcome_for("a", "pack"),
                       .from_launch = true},
                      context());
  // An unchanged generation means the running launch was kept rather than replaced.
  EXPECT_EQ(state.jobs.at("a").generation, generation);
  EXPECT_TRUE(state.launch_after_install.empty());
  EXPECT_EQ(state.local_instances.size(), 1u);
  EXPECT_FALSE(logs.contains(Level::Info, kLogTarget, "Instance install completed"));
}

TEST_F(JobHandlers, CreateEndAndCancelInEitherOrderLeaveNoHalfInstance) {
  const fs::path folder = data_dir() / "instances" / "made";
  // Both orders can happen, since a create may finish while the user's cancel is still queued.
  // Whichever is handled first decides: either the whole instance remains or nothing does.
  for (bool cancel_first : {false, true}) {
    SCOPED_TRACE(cancel_first ? "cancel first" : "end first");
    // The first round ends with a stored instance; without this the second round would count it as
    // its own. Its files are still on disk and are removed by the second round's cancel.
    state.local_instances.clear();
    fs::create_directories(folder / "minecraft");
    state.jobs.insert_or_assign("local:x", idle_job(JobPhase::Working, 4));
    put_entry(state.local_creates, std::string("local:x"), std::string("made"));
    put_entry(state.create_params, std::string("local:x"), create_params_for("made"));
    // False so that the stored instance is not launched, which would leave a job behind and break
    // the last check.
    put_entry(state.launch_after_install, std::string("local:x"), false);
    JobFinished finished{
        .generation = 4, .handle = "local:x", .outcome = outcome_for("local:x", "made")};

    if (cancel_first) {
      handle_cancel_command(state, "local:x", events);
      // The cancel has already removed the job, so this report matches nothing although its
      // generation is right, and it stores nothing.
      handle_job_finished(state, std::move(finished), context());
    } else {
      handle_job_finished(state, std::move(finished), context());
      // The create has become a stored instance and its records are gone, so the cancel finds
      // nothing to undo and must leave the folder alone.
      handle_cancel_command(state, "local:x", events);
    }

    if (cancel_first) {
      // Waits for the removal first, because the disk checks below look just once.
      EXPECT_TRUE(test::eventually([&] { return !fs::exists(folder); }));
    }
    EXPECT_EQ(state.local_instances.size(), cancel_first ? 0u : 1u);
    EXPECT_EQ(fs::exists(folder / "local_instance.json"), !cancel_first);
    EXPECT_EQ(fs::exists(folder), !cancel_first);
    EXPECT_TRUE(state.local_creates.empty());
    EXPECT_TRUE(state.create_params.empty());
    EXPECT_TRUE(state.jobs.empty());
  }
}

TEST_F(JobHandlers, GameExitRecordsTheLaunchFailureText) {
  utils::set_language_code("en");
  struct Case {
    bridge::InstanceExitStatus status;
    std::optional<std::string> stored;
  };
  // A non-zero exit and a failed launch leave a text to show later, and the code keeps its sign
  // (-3). A game that was terminated or ended well leaves none.
  for (const Case& c :
       {Case{{.kind = bridge::InstanceExitKind::ExitedWithCode, .code = -3, .message = {}},
             "Minecraft exited with code -3"},
        Case{{.kind = bridge::InstanceExitKind::FailedToLaunch, .code = 0, .message = "no java"},
             "Launch failed: no java"},
        Case{{.kind = bridge::InstanceExitKind::Terminated, .code = 0, .message = {}},
             std::nullopt},
        Case{{.kind = bridge::InstanceExitKind::ExitedSuccessfully, .code = 0, .message = {}},
             std::nullopt}}) {
    state.jobs.insert_or_assign("h", idle_job(JobPhase::Running, 8));
    // The prompt names another handle, and the exit clears it all the same.
    state.auth_prompt_instance = "other";
    // An older error must not survive: it is either replaced by the new text or erased.
    put_entry(state.launch_errors, std::string("h"), std::string("old"));
    handle_game_exited(state, {.generation = 8, .handle = "h", .status = c.status}, events);
    EXPECT_FALSE(state.jobs.contains("h"));
    EXPECT_FALSE(state.auth_prompt_instance);
    if (c.stored) {
      EXPECT_EQ(state.launch_errors.at("h"), *c.stored);
    } else {
      EXPECT_FALSE(state.launch_errors.contains("h"));
    }
    auto sent = take_events();
    ASSERT_FALSE(sent.empty());
    // The exit event has to come first and carry the reported status unchanged. std::get throws if
    // another kind of event is in front.
    EXPECT_EQ(std::get<bridge::InstanceExited>(sent[0]).status, c.status);
  }
}

TEST_F(JobHandlers, SetLaunchAfterInstallChangesOnlyAnExistingFlag) {
  // With no flag there is no pending install to change, so the call neither creates one nor
  // publishes. A flag created here could make a later install launch unasked.
  set_launch_after_install(state, "h", true, events);
  EXPECT_FALSE(state.launch_after_install.contains("h"));
  EXPECT_TRUE(take_events().empty());
  put_entry(state.launch_after_install, std::string("h"), true);
  set_launch_after_install(state, "h", false, events);
  EXPECT_FALSE(state.launch_after_install.at("h"));
  EXPECT_EQ(count<bridge::InstancesChanged>(take_events()), 1);
}

// ---- Sign-in ------------------------------------------------------------------------------------

TEST_F(JobHandlers, AddAccountRefusals) {
  utils::set_language_code("en");
  test::LogCapture logs;
  // An offline provider needs no sign-in, so the user is pointed to the nickname field and no task
  // is started.
  handle_add_account_command(state, instance::OfflineProviderConfig{}, context());
  auto shown = notices();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Enter an offline nickname in the instance details");
  EXPECT_EQ(shown[0].level, bridge::NotificationLevel::Info);
  EXPECT_FALSE(state.auth_task);

  // A default handle with no thread behind it is enough: a sign-in counts as in progress while the
  // optional holds a value.
  state.auth_task = runtime::JoinHandle();
  handle_add_account_command(state, instance::MicrosoftProviderConfig{}, context());
  EXPECT_TRUE(take_events().empty());
  // Still empty, so no second sign-in was set up beside the first.
  EXPECT_FALSE(state.auth_cancel);
  EXPECT_TRUE(logs.contains(Level::Warn, kLogTarget,
                            "Ignoring add account request: authentication already in progress"));
}

TEST_F(JobHandlers, CancelAuthEndsTheJobWhosePromptShows) {
  utils::set_language_code("en");
  struct Case {
    const char* name;
    JobPhase phase;
  };
  for (const Case& c : {Case{"launch", JobPhase::Launching}, Case{"install", JobPhase::Working}}) {
    SCOPED_TRACE(c.name);
    state.jobs.insert_or_assign("h", idle_job(c.phase, 2));
    put_entry(state.launch_after_install, std::string("h"), true);
    // With no add-account sign-in running, this handle decides which job a cancelled prompt
    // belongs to.
    state.auth_prompt_instance = "h";

    handle_cancel_auth_command(state, events);

    auto sent = take_events();
    // Guards the indexing below: the prompt is closed first, and for a launch the exit event
    // follows directly.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<bridge::AuthFinished>(sent[0]));
    EXPECT_FALSE(state.jobs.contains("h"));
    EXPECT_FALSE(state.auth_prompt_instance);
    // The phase decides where the text is kept: a launch records a launch error and also reports
    // an exit, an install records an install error.
    if (c.phase == JobPhase::Launching) {
      EXPECT_EQ(state.launch_errors.at("h"), "Authentication cancelled");
      auto exited = std::get<bridge::InstanceExited>(sent[1]);
      EXPECT_EQ(exited.status.kind, bridge::InstanceExitKind::FailedToLaunch);
      EXPECT_EQ(exited.status.message, "Authentication cancelled");
    } else {
      EXPECT_EQ(state.install_errors.at("h"), "Authentication cancelled");
      // Else a later resync would start the game.
      EXPECT_FALSE(state.launch_after_install.contains("h"));
    }
    EXPECT_EQ(count<bridge::InstancesChanged>(sent), 1);
  }
}

TEST_F(JobHandlers, CancelAuthWhileAnAddAccountSignInRunsLeavesTheLaunchAlone) {
  state.jobs.insert_or_assign("h", idle_job(JobPhase::Launching, 2));
  state.auth_prompt_instance = "h";
  std::stop_source cancel;
  // Copies of a stop_source share one stop state, so the local `cancel` shows a stop requested
  // through the copy in the state.
  state.auth_cancel = cancel;
  state.auth_task = runtime::JoinHandle();

  // The first call requests the stop and drops auth_cancel but leaves auth_task set until the
  // sign-in really ends. The second call finds a task without a cancel source; it must do nothing
  // rather than fall through to the launch, whose prompt is also recorded.
  handle_cancel_auth_command(state, events);  // cancels the sign-in
  handle_cancel_auth_command(state, events);  // the sign-in is still winding down
  EXPECT_TRUE(cancel.stop_requested());
  EXPECT_FALSE(state.auth_cancel);
  EXPECT_TRUE(state.auth_task);
  EXPECT_EQ(state.auth_prompt_instance, "h");
  EXPECT_TRUE(state.jobs.contains("h"));
  EXPECT_TRUE(take_events().empty());

  // The end of the flow, not the cancel, clears auth_task and sends AuthFinished, so the event
  // appears once however often cancel was pressed.
  end_auth_flow(state, events);
  EXPECT_FALSE(state.auth_task);
  auto sent = take_events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<bridge::AuthFinished>(sent[0]));
}

TEST_F(JobHandlers, AuthenticatedAccountIsStoredAfterTheSignInEnds) {
  test::LogCapture logs;
  state.auth_task = runtime::JoinHandle();
  state.auth_cancel = std::stop_source();
  // The state holds no providers yet, so the handler has to register this configuration as well as
  // add the account.
  handle_account_authenticated(
      state,
      {AuthenticatedAccount{.provider = ely(),
                            .account = {.access_token = "t",
                                        .refresh_token = std::nullopt,
                                        .user_info = {.uuid = kElyId, .username = "Steve"}}}},
      events);
  EXPECT_FALSE(state.auth_task);
  EXPECT_FALSE(state.auth_cancel);
  auto sent = take_events();
  ASSERT_EQ(sent.size(), 5u);
  // The sign-in is closed before the results are announced.
  EXPECT_TRUE(std::holds_alternative<bridge::AuthFinished>(sent[0]));
  // Read back from disk, which shows that the account was saved and not just added to the state.
  auto stored = auth::load_auth_storage(data_dir() / "auth_data.json");
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->data.accounts.size(), 1u);
  EXPECT_EQ(stored->data.accounts[0].user_info.username, "Steve");
  // Looked up through the account's own provider_id, so the test depends on the link between the
  // two and not on the id itself.
  EXPECT_EQ(stored->data.providers.at(stored->data.accounts[0].provider_id), ely());
  EXPECT_TRUE(logs.contains(Level::Info, kLogTarget, "Added account Steve"));
}

// ---- Java ---------------------------------------------------------------------------------------

TEST_F(JobHandlers, JavaResolutionIsIgnoredUntilTheInstanceExists) {
  add_catalog("null");
  add_installed();
  // An entry in local_creates marks the handle as still being created, which outweighs the
  // installed instance stored under it. The second command covers a handle that is not known at
  // all.
  put_entry(state.local_creates, std::string("remote:pack"), std::string("pack"));
  handle_resolve_java_command(state, "remote:pack", context());
  handle_resolve_java_command(state, "local:unknown", context());
  // Absence can only be shown by waiting, as a resolution might report from another thread; a
  // passing run therefore spends the full 300 ms here.
  EXPECT_FALSE(task_receiver.recv_until(runtime::Clock::now() + 300ms).has_value());
}

TEST_F(JobHandlers, ProvisionedJavaIsSavedAndReported) {
  add_catalog("null");
  // An unrelated setting is planted to show that saving the Java path keeps the rest of the file.
  add_installed({.jvm_opts = "-Dkeep=1"});
  handle_java_provisioned(state, {.handle = "remote:pack", .java_path = "/opt/jdk/bin/java"},
                          events);
  // A report without a path is passed on as an event but must not erase the path saved by the call
  // before.
  handle_java_provisioned(state, {.handle = "remote:pack", .java_path = std::nullopt}, events);
  auto dir = instance::instance_dir_path(data_dir(), "pack");
  auto settings = instance::load_instance_user_settings(*dir);
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->java_path, "/opt/jdk/bin/java");
  EXPECT_EQ(settings->jvm_opts, "-Dkeep=1");
  std::vector<bridge::JavaResolved> resolved;
  for (auto& event : take_events()) {
    if (auto* java = std::get_if<bridge::JavaResolved>(&event)) resolved.push_back(*java);
  }
  ASSERT_EQ(resolved.size(), 2u);
  EXPECT_EQ(resolved[0].java_path, "/opt/jdk/bin/java");
  EXPECT_EQ(resolved[1].java_path, std::nullopt);
}

TEST_F(JobHandlers, ACreatesJavaIsSavedOnceItsInstanceIsStored) {
  test::LogCapture logs;
  state.jobs.insert_or_assign("local:x", idle_job(JobPhase::Working, 2));
  put_entry(state.local_creates, std::string("local:x"), std::string("made"));
  put_entry(state.create_params, std::string("local:x"), create_params_for("made"));

  // The create reports its Java first, while nothing is stored yet.
  handle_java_provisioned(state, {.handle = "local:x", .java_path = "/opt/java/bin/java"}, events);
  // Writing settings now would create the folder's contents before the instance exists, so the
  // path has to be held back until the create ends.
  EXPECT_FALSE(fs::exists(data_dir() / "instances" / "made" / "settings.json"));
  // Storing the instance comes first and the Java path is saved after it, into the folder that now
  // belongs to the instance.
  handle_job_finished(
      state, {.generation = 2, .handle = "local:x", .outcome = outcome_for("local:x", "made")},
      context());

  auto dir = instance::instance_dir_path(data_dir(), "made");
  auto settings = instance::load_instance_user_settings(*dir);
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->java_path, "/opt/java/bin/java");
  // The early report is a normal step of a create, so it must not be logged as a failed save.
  EXPECT_FALSE(logs.contains(Level::Error, kLogTarget, "Failed to save Java path"));
  std::size_t resolved = 0;
  // Adds 1 for each matching event. The total over both handler calls is 1, so finishing the
  // create does not announce the same Java again.
  for (auto& event : take_events()) resolved += std::holds_alternative<bridge::JavaResolved>(event);
  EXPECT_EQ(resolved, 1u);
}

}  // namespace
}  // namespace tarvin::backend
