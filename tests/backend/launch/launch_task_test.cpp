/*
 * Runs whole launches, from a LaunchJob to the last message, against a fake game on a real JDK. A
 * test adjusts a ready-made job, starts it on the runtime and collects the messages it sends,
 * usually up to GameExited. LaunchStarted divides the outcomes: a failure before it is reported as
 * FailedToLaunch, while after it the game ends by itself, by a fired stop or by an abort, or is
 * left running by a runtime shutdown. The launch log shows what the game was really given. The
 * Telegram tests add a sign-in against a local server or a closed port.
 */
#include "backend/launch/launch_task.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/fake_forge_installer.hpp"
#include "support/fake_game.hpp"
#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"
#include "support/process_kill.hpp"
#include "support/temp_dir.hpp"
#include "utils/platform/file_io.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
namespace runtime = utils::runtime;
using namespace std::chrono_literals;
using bridge::InstanceExitKind;
using ::testing::HasSubstr;
using ::testing::Not;

// Goes in with the job and must come back unchanged in the messages that report on it.
constexpr JobGeneration kGeneration = 41;
// Differs from the folder name "pack", so mixing up the two shows: messages name the handle, while
// the log file is named after the folder.
constexpr std::string_view kHandle = "pack-handle";

bool gone(int pid) { return !utils::platform::process_is_running(static_cast<std::uint32_t>(pid)); }

// Whether a running process works in `folder`.
bool runs_in(const fs::path& folder) {
  // The iterator reports through the error code instead of throwing. Where /proc cannot be opened
  // the loop does not run and the answer is false.
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    // Kept apart from `error`, because a process may end during the walk or deny access to its
    // folder; such an entry is passed over and the walk goes on.
    std::error_code unreadable;
    const fs::path cwd = fs::read_symlink(it->path() / "cwd", unreadable);
    // Compares the folders themselves and not their spelling, so a path that runs through a
    // symbolic link still matches.
    if (!unreadable && fs::equivalent(cwd, folder, unreadable)) return true;
  }
  return false;
}

// Has no refresh token, and the uuid is the one the fake Telegram server answers with.
auth::AuthResultData stored_account(std::string name, std::string token) {
  return {.access_token = std::move(token),
          .refresh_token = std::nullopt,
          .user_info = {.uuid = *utils::Uuid::parse("0123abcd-4567-89ef-0123-456789abcdef"),
                        .username = std::move(name)}};
}

// What one launch sent, in order.
struct Sent {
  std::vector<BackendTaskMessage> messages;

  template <class T>
  std::vector<const T*> all() const {
    // The pointers lead into `messages`, so they are good only while this Sent lives and its list
    // is unchanged.
    std::vector<const T*> out;
    for (const auto& message : messages) {
      if (const T* found = std::get_if<T>(&message.kind)) out.push_back(found);
    }
    return out;
  }
  // The index of the first message of kind T, or -1.
  template <class T>
  int first() const {
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (std::holds_alternative<T>(messages[i].kind)) return static_cast<int>(i);
    }
    // Since -1 is less than any index, comparing the order of two kinds proves something only once
    // the first kind is known to be present. The tests check that separately.
    return -1;
  }
  // Each progress message carries a list of stages, so a label that is sent repeatedly appears
  // here repeatedly. Look for a label, not for an exact list.
  std::vector<std::string> stage_labels() const {
    std::vector<std::string> labels;
    for (const TaskProgress* progress : all<TaskProgress>()) {
      for (const auto& entry : *progress->stages) labels.push_back(*entry.label);
    }
    return labels;
  }
};

// Holds both ends of the channels that a launch reports on, plus a runtime to run it. As the
// fixture keeps senders of its own, the channels do not close when a launch ends, so the end of a
// launch is known by its GameExited message or by joining its handle.
class LaunchTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    java_ = test::fake_game_java();
    instance_ = test::write_fake_game_instance(data(), "pack");
    // Skipping here keeps the test bodies from running, so they may dereference java_ and
    // instance_.
    if (!java_ || !instance_) GTEST_SKIP() << "no JDK";
    fs::create_directories(instance_->game_dir);
    // Built here and not in the constructor, where ASSERT macros cannot be used; that is why
    // client_ is an optional.
    auto client = utils::http::Client::build();
    ASSERT_TRUE(client.has_value());
    client_.emplace(std::move(*client));
  }

  fs::path data() const { return temp_.path() / "data"; }
  std::string game_log() const { return test::read_file(data() / "logs" / "launch-pack.log"); }
  void set_mode(std::string_view mode) const {
    test::write_file(instance_->game_dir / test::kFakeGameModeFile, mode);
  }
  // The game's pid, once it says it waits.
  pid_t game_pid() const {
    EXPECT_TRUE(test::eventually([&] { return game_log().find("waiting") != std::string::npos; }));
    // The number follows the four characters of "pid:", and std::stoi stops at the end of the
    // digits, so "pid:123" and a line break give 123. Without that text the result is -1, which
    // callers must rule out before they use it as a process id.
    const std::string log = game_log();
    auto at = log.find("pid:");
    return at == std::string::npos ? -1 : std::stoi(log.substr(at + 4));
  }

  LaunchJob job(auth::AuthResultData account, instance::AuthProviderConfig provider) {
    auto [stop_tx, stop_rx] = runtime::oneshot<StopGame>();
    // Each job gets a channel of its own, and stop_game_ belongs to the latest one. Storing the
    // sender keeps it alive and lets a test fire it; building another job drops the earlier
    // sender.
    stop_game_ = std::move(stop_tx);
    // By default Java is already resolved and there is no sync to do. Tests that want those steps
    // reset resolved_java or fill in instance_job.
    return LaunchJob{
        .generation = kGeneration,
        .handle = std::string(kHandle),
        .account = std::move(account),
        .provider = std::move(provider),
        .installed = {instance::LocalInstance{.handle = {std::string(kHandle)},
                                              .folder_name = "pack",
                                              .state = instance::LocalInstanceState::Installed,
                                              .source = std::nullopt,
                                              .last_synced_sha1 = std::nullopt}},
        .data_dir = data(),
        .tasks = TaskList(std::string(kHandle), task_tx_),
        .instance_job = std::nullopt,
        .resolved_java = JavaInstallation{.version = "17", .path = *java_},
        .java_path = std::nullopt,
        .xmx_mb = 1024,
        .jvm_opts = std::nullopt,
        .jvm_gc_opts = instance::JvmGcPreset::None,
        .events = events_tx_,
        .task_sender = task_tx_,
        .http_client = *client_,
        .endpoints = {},
        .kill = std::move(stop_rx),
        .platform = utils::platform::TargetPlatform::host(),
        .java_options = {},
    };
  }
  LaunchJob offline_job() {
    // Name and token are the same text on purpose: masking an offline token would hide the player
    // name as well.
    return job(stored_account("Steve", "Steve"), instance::OfflineProviderConfig{});
  }

  runtime::JoinHandle start(LaunchJob launch) {
    // The returned handle is needed only to abort or join. Tests that ignore it still get the
    // messages, so dropping it does not end the launch.
    return runtime_.spawn("launch", [launch = std::move(launch)](std::stop_token stop) mutable {
      run_launch_task(std::move(launch), stop);
    });
  }

  // Messages until GameExited (or `until` returns true for one).
  Sent collect(const std::function<bool(const BackendTaskMessage&)>& until = {}) {
    Sent sent;
    // One deadline for the whole collection, not one for each message. When it passes, whatever
    // has arrived is returned and the caller's checks show what is missing.
    const auto deadline = runtime::Clock::now() + test::kEventually;
    while (true) {
      auto message = task_rx_.recv_until(deadline);
      if (!message) break;
      sent.messages.push_back(std::move(*message));
      const auto& last = sent.messages.back();
      // The message that ends the loop is part of the result. GameExited ends it in any case, even
      // if `until` waits for something else.
      if (std::holds_alternative<GameExited>(last.kind)) break;
      if (until && until(last)) break;
    }
    return sent;
  }
  static bool is_started(const BackendTaskMessage& message) {
    return std::holds_alternative<LaunchStarted>(message.kind);
  }
  static bridge::InstanceExitStatus exit_of(const Sent& sent) {
    auto exits = sent.all<GameExited>();
    EXPECT_EQ(exits.size(), 1U);
    // A value has to be returned even if no report came. The count above has already failed the
    // test, and this keeps it from reading an empty list.
    if (exits.empty())
      return {.kind = InstanceExitKind::FailedToLaunch, .code = 0, .message = "none"};
    EXPECT_EQ(exits.front()->generation, kGeneration);
    EXPECT_EQ(exits.front()->handle, kHandle);
    return exits.front()->status;
  }

  test::TempDir temp_;
  std::optional<fs::path> java_;
  std::optional<test::FakeGameInstance> instance_;
  std::optional<utils::http::Client> client_;
  runtime::Runtime runtime_;
  runtime::Sender<BackendTaskMessage> task_tx_;
  runtime::Receiver<BackendTaskMessage> task_rx_;
  bridge::EventSender events_tx_;
  runtime::Receiver<bridge::BackendEvent> events_rx_;
  // Held for the length of the test, so a sender is not dropped while its game is running.
  StopGameSender stop_game_;

 public:
  LaunchTaskTest() {
    auto [tasks_tx, tasks_rx] = runtime::channel<BackendTaskMessage>();
    task_tx_ = std::move(tasks_tx);
    task_rx_ = std::move(tasks_rx);
    auto [events_tx, events_rx] = runtime::channel<bridge::BackendEvent>();
    events_tx_ = std::move(events_tx);
    events_rx_ = std::move(events_rx);
  }
};

TEST_F(LaunchTaskTest, AnOfflineLaunchChecksJavaRunsTheGameAndReportsItsEnd) {
  LaunchJob launch = offline_job();
  // With no resolved Java, the launch has to check the configured path, which is what produces the
  // stage expected below.
  launch.resolved_java.reset();
  launch.java_path = java_->string();
  start(std::move(launch));
  const Sent sent = collect();

  EXPECT_EQ(exit_of(sent).kind, InstanceExitKind::ExitedSuccessfully);
  const int started = sent.first<LaunchStarted>();
  ASSERT_GE(started, 0);
  EXPECT_EQ(sent.all<LaunchStarted>().front()->generation, kGeneration);
  EXPECT_EQ(sent.all<LaunchStarted>().front()->handle, kHandle);
  // The Java check is the only stage, shown before the game starts.
  ASSERT_GE(sent.first<TaskProgress>(), 0);
  EXPECT_LT(sent.first<TaskProgress>(), started);
  EXPECT_THAT(sent.stage_labels(), ::testing::Contains("Checking Java"));
  // An offline account has nothing to refresh, so no changed account is sent.
  EXPECT_TRUE(sent.all<AccountRefreshed>().empty());

  const std::string log = game_log();
  EXPECT_THAT(log, HasSubstr("arg:--username\narg:Steve\n"));
  EXPECT_THAT(log, HasSubstr("jvm:-Xmx1024M\n"));
  EXPECT_THAT(log, HasSubstr("fake game error output\n"));
  EXPECT_THAT(log, Not(HasSubstr("agent:")));
}

TEST_F(LaunchTaskTest, TheLaunchLogMasksTheKnownSecretsAndTheSignedInTokenButNoOfflineName) {
  LaunchJob offline = offline_job();
  // Reaches the game only through the JVM option on the next line, so its mask must come from this
  // list.
  offline.secrets = {"stored-secret"};
  offline.jvm_opts = "-Dstored=stored-secret";
  start(std::move(offline));
  ASSERT_EQ(exit_of(collect()).kind, InstanceExitKind::ExitedSuccessfully);
  std::string log = game_log();
  EXPECT_THAT(log, HasSubstr("jvm:-Dstored=********\n"));
  EXPECT_THAT(log, HasSubstr("arg:--username\narg:Steve\n"));
  // The offline token is just "Steve". It stays readable, as masking it would also turn the
  // --username value above into stars.
  EXPECT_THAT(log, HasSubstr("arg:--accessToken\narg:Steve\n"));
  EXPECT_THAT(log, Not(HasSubstr("stored-secret")));

  // The services cannot be reached, so the stored token is what the game gets: masked too.
  LaunchJob online =
      job(stored_account("Alex", "ms-access-token-123"), instance::MicrosoftProviderConfig{});
  // Nothing listens on this port, so the requests of the sign-in fail at once without leaving the
  // machine.
  online.endpoints = utils::Endpoints::all_at(
      *utils::Url::parse("http://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/"));
  start(std::move(online));
  ASSERT_EQ(exit_of(collect()).kind, InstanceExitKind::ExitedSuccessfully);
  log = game_log();
  // This token was not listed in `secrets`; the launch itself has to add the token of a signed-in
  // account to what it masks.
  EXPECT_THAT(log, HasSubstr("arg:--accessToken\narg:********\n"));
  EXPECT_THAT(log, HasSubstr("arg:--username\narg:Alex\n"));
  EXPECT_THAT(log, Not(HasSubstr("ms-access-token-123")));
}

TEST_F(LaunchTaskTest, ExitCodesSignalsAndAnEmptiedLog) {
  struct Case {
    std::string mode;
    InstanceExitKind kind;
    std::int32_t code;
  };
  const std::vector<Case> cases{
      {"exit 3", InstanceExitKind::ExitedWithCode, 3},
      {"abort", InstanceExitKind::ExitedWithCode, test::fake_game_abort_code()},
      {"", InstanceExitKind::ExitedSuccessfully, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The mode file outlasts each round, so the last case writes an empty mode to get a normal run
    // again after "abort".
    set_mode(c.mode);
    start(offline_job());
    const auto status = exit_of(collect());
    EXPECT_EQ(status.kind, c.kind);
    EXPECT_EQ(status.code, c.code);
    // Every launch empties the log: the output of one launch only.
    const std::string log = game_log();
    EXPECT_EQ(log.find("arg:--username"), log.rfind("arg:--username"));
  }
}

TEST_F(LaunchTaskTest, AFiredStopEndsTheGame) {
  set_mode("wait");
  start(offline_job());
  // Collected in two parts: this call returns at LaunchStarted, while the game runs, and the later
  // call picks up what follows the stop.
  Sent sent = collect(is_started);
  ASSERT_GE(sent.first<LaunchStarted>(), 0);
  // Also waits until the game says it waits, so the stop does not race with its start.
  const pid_t pid = game_pid();
  ASSERT_GT(pid, 0);
  stop_game_.send(StopGame{});
  sent = collect();
  EXPECT_EQ(exit_of(sent).kind, InstanceExitKind::Terminated);
  EXPECT_TRUE(gone(pid));
}

// Unlike a fired stop, which is reported as Terminated, an abort kills the game and sends no
// GameExited.
TEST_F(LaunchTaskTest, AbortingTheTaskOnceTheGameRunsEndsItWithoutAReport) {
  set_mode("wait");
  auto handle = start(offline_job());
  const Sent sent = collect(is_started);
  ASSERT_GE(sent.first<LaunchStarted>(), 0);
  const pid_t pid = game_pid();
  ASSERT_GT(pid, 0);
  handle.abort();
  handle.join();
  EXPECT_TRUE(gone(pid));
  // The task has been joined and can send nothing more, so an empty channel is a final answer.
  EXPECT_FALSE(task_rx_.try_recv().has_value());

  // Aborted the moment it is reported started, the game never gets as far as waiting.
  test::write_file(data() / "logs" / "launch-pack.log", "");
  handle = start(offline_job());
  ASSERT_GE(collect(is_started).first<LaunchStarted>(), 0);
  handle.abort();
  handle.join();
  // The game may have been killed before it printed its pid, so it is looked for by its working
  // folder instead.
  EXPECT_FALSE(runs_in(instance_->game_dir));
  EXPECT_THAT(game_log(), Not(HasSubstr("waiting")));
  EXPECT_FALSE(task_rx_.try_recv().has_value());
}

TEST_F(LaunchTaskTest, ARuntimeShutdownLeavesTheGameRunningAndSendsNothing) {
  set_mode("wait");
  start(offline_job());
  const Sent sent = collect(is_started);
  ASSERT_GE(sent.first<LaunchStarted>(), 0);
  const pid_t pid = game_pid();
  ASSERT_GT(pid, 0);
  // Stops the task but not the game: closing the launcher must not end a session, and no message
  // is left behind either.
  runtime_.shutdown();
  EXPECT_FALSE(gone(pid));
  EXPECT_FALSE(task_rx_.try_recv().has_value());
  // Nothing else ends this game any more.
  test::kill_process(pid);
}

TEST_F(LaunchTaskTest, FailuresBeforeTheGameRunsAreFailedLaunches) {
  struct Case {
    std::string name;
    // Spoils one thing in a job that would otherwise succeed, so the failure can be traced to that
    // change.
    std::function<void(LaunchJob&)> change;
    std::string message;
    // Whether the failure is also expected as an error in the launcher's log.
    bool logged;
  };
  const std::vector<Case> cases{
      {"not installed, Java to prepare",
       [](LaunchJob& launch) {
         // With Java still to be prepared, the missing instance is noticed in an earlier step than
         // in the next case, which has its own wording and does log the failure.
         launch.installed.clear();
         launch.resolved_java.reset();
       },
       "installed instance pack-handle not found", false},
      {"not installed, Java known", [](LaunchJob& launch) { launch.installed.clear(); },
       "installed instance pack-handle was not found", true},
      {"a library is missing",
       [&](LaunchJob&) {
         // The file stays deleted for the rest of the test, so this case has to come last.
         fs::remove(data() / "libraries/com/mojang/logging/1.1.1/logging-1.1.1.jar");
       },
       "classpath entry does not exist: " +
           (data() / "libraries/com/mojang/logging/1.1.1/logging-1.1.1.jar").string(),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so that a record of an earlier case cannot satisfy the check.
    test::LogCapture logs;
    LaunchJob launch = offline_job();
    c.change(launch);
    start(std::move(launch));
    const Sent sent = collect();
    const auto status = exit_of(sent);
    EXPECT_EQ(status.kind, InstanceExitKind::FailedToLaunch);
    EXPECT_EQ(status.message, c.message);
    EXPECT_EQ(sent.first<LaunchStarted>(), -1);
    // Compares with the expected flag, so a record that should not be there fails the case just as
    // a missing one does.
    EXPECT_EQ(logs.contains(utils::log::Level::Error, "launcher_backend",
                            "Failed to launch instance pack-handle: " + c.message),
              c.logged);
  }
}

TEST_F(LaunchTaskTest, AFailedSyncReportsTheJobAndThenTheLaunch) {
  test::LogCapture logs;
  LaunchJob launch = offline_job();
  launch.resolved_java.reset();
  // The sync is asked for an instance that is in no list, so it fails before any game could start.
  launch.instance_job.emplace(InstanceJob{
      .handle = {"not-known"},
      .data_dir = data(),
      .local_instances = {},
      .reserved_folders = {},
      .tasks = launch.tasks,
      .stored_java_path = std::nullopt,
      .optional_set_choices = {},
      .account = std::nullopt,
      .client = *client_,
      .endpoints = {},
      .catalogs = {},
      .events = events_tx_,
      .task_sender = task_tx_,
      .launch = true,
      .force = false,
      .platform = &utils::platform::TargetPlatform::host(),
      .java_options = {},
  });
  start(std::move(launch));
  const Sent sent = collect();
  const auto finished = sent.all<JobFinished>();
  ASSERT_EQ(finished.size(), 1U);
  // Generation and handle are those of the launch, not the "not-known" of the failing job, so the
  // receiver can match the report to what it started.
  EXPECT_EQ(finished.front()->generation, kGeneration);
  EXPECT_EQ(finished.front()->handle, kHandle);
  EXPECT_TRUE(finished.front()->from_launch);
  ASSERT_FALSE(finished.front()->outcome.has_value());
  const std::string text = finished.front()->outcome.error();
  EXPECT_THAT(text, HasSubstr("not-known"));
  // The job's end must come before the launch's, and both carry the same text.
  EXPECT_LT(sent.first<JobFinished>(), sent.first<GameExited>());
  const auto status = exit_of(sent);
  EXPECT_EQ(status.kind, InstanceExitKind::FailedToLaunch);
  EXPECT_EQ(status.message, text);
  EXPECT_TRUE(logs.contains(utils::log::Level::Error, "launcher_backend",
                            "Failed to update instance pack-handle on launch: " + text));
}

// The launcher's Telegram auth server, answering the profile check.
class TelegramLaunchTest : public LaunchTaskTest {
 protected:
  instance::AuthProviderConfig telegram(std::string base) const {
    return instance::TGProviderConfig{.auth_base_url = std::move(base)};
  }
};

TEST_F(TelegramLaunchTest, AnOnlineSignInPutsTheAgentFirst) {
  test::FakeHttpServer server;
  // Confirms the stored account: the uuid and name are the same as in stored_account.
  server.serve("/login/profile",
               {.body = R"({"uuid": "0123abcd-4567-89ef-0123-456789abcdef", "username": "Tele"})"});
  const std::string base = server.url("");
  start(job(stored_account("Tele", "tele-token"), telegram(base)));
  const Sent sent = collect();
  EXPECT_EQ(exit_of(sent).kind, InstanceExitKind::ExitedSuccessfully);
  const std::string log = game_log();
  const fs::path agent = data() / test::kFakeAgentPath;
  // Printed by the agent, so it was really loaded and was given the server address as its option.
  EXPECT_THAT(log, HasSubstr("agent:" + base + "\n"));
  const auto first_jvm = log.find("jvm:");
  ASSERT_NE(first_jvm, std::string::npos);
  // Cuts the first "jvm:" line out of the log, up to its line break. The agent has to be the first
  // JVM option, with the server address after the equals sign.
  EXPECT_EQ(log.substr(first_jvm, log.find('\n', first_jvm) - first_jvm),
            "jvm:-javaagent:" + agent.string() + "=" + base);
  EXPECT_THAT(log, HasSubstr("arg:--userType\narg:mojang\n"));
}

TEST_F(TelegramLaunchTest, AnUnreachableServerLaunchesOfflineOnTheStoredData) {
  // A port on which nothing listens: the server cannot be reached at all, which is treated
  // differently from a server that answers with an error.
  const std::string base = "http://127.0.0.1:" + std::to_string(test::closed_loopback_port());
  start(job(stored_account("Tele", "tele-token"), telegram(base)));
  const Sent sent = collect();
  EXPECT_EQ(exit_of(sent).kind, InstanceExitKind::ExitedSuccessfully);
  const std::string log = game_log();
  EXPECT_THAT(log, HasSubstr("arg:--username\narg:Tele\n"));
  // The stored name is kept, but the user type changes from "mojang" to "offline" and the agent is
  // left out.
  EXPECT_THAT(log, HasSubstr("arg:--userType\narg:offline\n"));
  EXPECT_THAT(log, Not(HasSubstr("agent:")));
  EXPECT_THAT(log, Not(HasSubstr("-javaagent")));

  bool noticed = false;
  // Other events may be queued before the notice, so the whole queue is read. It need not wait,
  // because the launch has already reported its end.
  while (auto event = events_rx_.try_recv()) {
    if (const auto* notify = std::get_if<bridge::Notify>(&*event)) {
      noticed = noticed || notify->text ==
                               "Could not reach the auth server. Launching with saved account "
                               "data instead.";
    }
  }
  EXPECT_TRUE(noticed);
}

TEST_F(TelegramLaunchTest, AFailedSignInEndsTheLaunchBeforeAnyStage) {
  test::FakeHttpServer server;
  // The server is there but refuses, so the launch fails instead of falling back to the stored
  // data as it does for an unreachable one.
  server.serve("/login/profile", {.status = 503});
  test::LogCapture logs;
  start(job(stored_account("Tele", "tele-token"), telegram(server.url(""))));
  const Sent sent = collect();
  const auto status = exit_of(sent);
  EXPECT_EQ(status.kind, InstanceExitKind::FailedToLaunch);
  ASSERT_TRUE(status.message.has_value());
  // Only the beginning is fixed here; the provider's own error text follows it.
  EXPECT_THAT(*status.message,
              ::testing::StartsWith("authentication failed: authentication provider failed: "));
  // The sign-in comes before any preparation, so no stage may have been shown.
  EXPECT_EQ(sent.first<TaskProgress>(), -1);
  EXPECT_TRUE(logs.contains(utils::log::Level::Error, "launcher_backend",
                            "Failed to authenticate for instance pack-handle: " + *status.message));
}

}  // namespace
}  // namespace tarvin::backend
