/*
 * Checks how a game process is started, watched and logged, using a small fake game run by a real
 * JDK. The first two tests only map values. The fixture tests write an instance to a temporary
 * folder, choose how the game behaves through a mode file, build the launch command and start the
 * child. They then hand the child to watch_game with a stop channel and sometimes a stop token.
 * What the watch returns, the launch log and the state of the process are the evidence. Without a
 * JDK the fixture tests are skipped.
 */
#include "backend/launch/game_process.hpp"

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
#include "support/log_capture.hpp"
#include "support/process_kill.hpp"
#include "support/temp_dir.hpp"
#include "utils/platform/file_io.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
namespace runtime = utils::runtime;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

bool gone(int pid) { return !utils::platform::process_is_running(static_cast<std::uint32_t>(pid)); }

// A signal death becomes 128 plus the signal number, so 6 gives 134 and 9 gives 137. Plain codes
// pass through unchanged, negative ones included, and only 0 counts as success.
TEST(ExitStatusOf, CodesAndSignals) {
  using Kind = bridge::InstanceExitKind;
  struct Case {
    utils::process::ExitStatus status;
    Kind kind;
    std::int32_t code;
  };
  const std::vector<Case> cases{
      {{.code = 0}, Kind::ExitedSuccessfully, 0},
      {{.code = 3}, Kind::ExitedWithCode, 3},
      {{.code = -1073741819}, Kind::ExitedWithCode, -1073741819},
      {{.signal = 6}, Kind::ExitedWithCode, 134},  // SIGABRT
      {{.signal = 9}, Kind::ExitedWithCode, 137},  // SIGKILL
  };
  for (const Case& c : cases) {
    auto status = exit_status_of(c.status);
    EXPECT_EQ(status.kind, c.kind);
    EXPECT_EQ(status.code, c.code);
    // An end that comes from the process itself carries no text, whatever its kind.
    EXPECT_EQ(status.message, std::nullopt);
  }
}

// The folder name becomes part of a file name, so "pack" gives launch-pack.log, while a name that
// climbs out of the logs folder is refused with an Io error instead of being turned into a path.
TEST(LaunchLogPath, OneFilePerInstanceFolder) {
  EXPECT_EQ(launch_log_path("/data", "pack").value(), fs::path("/data/logs/launch-pack.log"));
  auto refused = launch_log_path("/data", "../pack");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is<LaunchError::Io>());
}

// The fake game of a written instance, started the way a launch starts it.
class GameProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    java_ = test::fake_game_java();
    instance_ = test::write_fake_game_instance(data(), "pack");
    // A skip or a failed assertion in SetUp keeps the test body from running, so the bodies may
    // dereference java_ and instance_ without checking them.
    if (!java_ || !instance_) GTEST_SKIP() << "no JDK";
    auto metadata = instance::read_instance_metadata(instance::InstanceDir(data(), "pack"));
    ASSERT_TRUE(metadata.has_value()) << metadata.error().message();
    metadata_ = std::move(*metadata);
    // Must exist before set_mode writes its file there and before a game is started in it.
    fs::create_directories(instance_->game_dir);
  }

  fs::path data() const { return temp_.path() / "data"; }
  fs::path log_file() const { return data() / "logs" / "launch-pack.log"; }
  // Call this before start(). The file stays in the game folder, so one call also covers later
  // starts in the same test.
  void set_mode(std::string_view mode) const {
    test::write_file(instance_->game_dir / test::kFakeGameModeFile, mode);
  }

  utils::process::Child start() {
    // Unless a test sets jvm_opts_, the access token is also placed inside a JVM option. That
    // gives the masking checks a secret in the middle of a longer word, not only as an argument of
    // its own.
    const LaunchParams params{.xmx_mb = 1024,
                              .metadata = metadata_,
                              .auth_provider = instance::OfflineProviderConfig{},
                              .account = account_,
                              .data_dir = data(),
                              .game_dir = instance_->game_dir,
                              .jvm_opts = jvm_opts_.value_or("-Dsecret=" + account_.access_token),
                              .online = false,
                              .jvm_gc_opts = instance::JvmGcPreset::None,
                              .endpoints = endpoints_};
    auto command = build_launch_command(params, utils::platform::TargetPlatform::host());
    EXPECT_TRUE(command.has_value()) << command.error().message();
    // The two kinds of secret are separate inputs. With secrets_ empty the access token is still
    // masked in the launcher's own log; secrets_ lists the texts to mask in what the game prints.
    auto child = start_game({.folder_name = "pack",
                             .data_dir = data(),
                             .java = *java_,
                             .command = *command,
                             .instance_id = metadata_.id,
                             .game_dir = instance_->game_dir,
                             .access_token = account_.access_token,
                             .secrets = secrets_});
    EXPECT_TRUE(child.has_value()) << child.error().message();
    return std::move(*child);
  }

  // Until the game says it waits, so a kill finds it running. The log fills while it is watched.
  void wait_until_waiting() const {
    EXPECT_TRUE(test::eventually([&] {
      return test::read_file(log_file()).find("waiting") != std::string::npos;
    })) << test::read_file(log_file());
  }

  test::TempDir temp_;
  std::optional<fs::path> java_;
  std::optional<test::FakeGameInstance> instance_;
  instance::InstanceMetadata metadata_;
  utils::Endpoints endpoints_;
  auth::AuthResultData account_{.access_token = "token-of-steve",
                                .refresh_token = std::nullopt,
                                .user_info = {.uuid = {}, .username = "Steve"}};
  std::vector<std::string> secrets_;
  std::optional<std::string> jvm_opts_;
};

TEST_F(GameProcessTest, OutputAndErrorGoToTheLaunchLogWhichEachLaunchEmpties) {
  test::LogCapture logs;
  // The sender is held but not fired, so the receiver can serve both launches of this test.
  auto [stop_tx, stop_rx] = runtime::oneshot<StopGame>();
  auto status = watch_game(start(), stop_rx, {});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->kind, bridge::InstanceExitKind::ExitedSuccessfully);
  const std::string first = test::read_file(log_file());
  EXPECT_THAT(first, HasSubstr("arg:--username\narg:Steve\n"));
  EXPECT_THAT(first, HasSubstr("jvm:-Xmx1024M\n"));
  EXPECT_THAT(first, HasSubstr("fake game error output\n"));

  EXPECT_TRUE(logs.contains(utils::log::Level::Info, "launcher_backend::launch",
                            "Launching fake-game with Java at " + java_->string()));
  // The token must be absent from all captured records; the two checks after the loop show that
  // the command was logged with the mask in its place, "-Dsecret=token-of-steve" becoming
  // "-Dsecret=********".
  for (const auto& record : logs.records()) {
    EXPECT_THAT(record.message, Not(HasSubstr("token-of-steve")));
  }
  EXPECT_TRUE(logs.contains(utils::log::Level::Debug, "launcher_backend::launch",
                            "\"--accessToken\", \"********\""));
  EXPECT_TRUE(
      logs.contains(utils::log::Level::Debug, "launcher_backend::launch", "\"-Dsecret=********\""));

  // 65536 marks are far more than the game prints. If the file were overwritten from the start
  // without being emptied, some would remain at the end.
  test::write_file(log_file(), std::string(1 << 16, '#'));
  status = watch_game(start(), stop_rx, {});
  ASSERT_TRUE(status.has_value());
  const std::string second = test::read_file(log_file());
  EXPECT_EQ(second.find('#'), std::string::npos);
  // The first and last match are at the same place only if the text occurs once, so output of the
  // first launch was not kept.
  EXPECT_EQ(second.find("arg:--username"), second.rfind("arg:--username"));
  EXPECT_THAT(second, HasSubstr("fake game error output\n"));
}

TEST_F(GameProcessTest, TheLaunchLogIsTheOwnersAndKeepsEverySecretMasked) {
  // A game that prints its arguments prints the token; an older log was readable by all.
  secrets_ = {"token-of-steve", "stored-refresh-token"};
  account_.access_token = "token-of-steve";
  test::write_file(log_file(), "old\n");
  // The file already exists and can be read by everyone. The check at the end expects owner read
  // and write only, so the launch must tighten an existing log and not just create new ones with
  // the right mode.
  fs::permissions(log_file(), fs::perms(0644), fs::perm_options::replace);
  auto [stop_tx, stop_rx] = runtime::oneshot<StopGame>();
  // This secret is not the access token and reaches the game through a JVM option only, so it can
  // be masked only because it is listed in secrets_.
  jvm_opts_ = "-Dother=stored-refresh-token";
  auto status = watch_game(start(), stop_rx, {});
  ASSERT_TRUE(status.has_value());
  const std::string log = test::read_file(log_file());
  EXPECT_THAT(log, HasSubstr("arg:--accessToken\narg:********\n"));
  EXPECT_THAT(log, HasSubstr("jvm:-Dother=********\n"));
  EXPECT_THAT(log, HasSubstr("arg:--username\narg:Steve\n"));
  EXPECT_THAT(log, HasSubstr("fake game error output\n"));
  EXPECT_THAT(log, Not(HasSubstr("token-of-steve")));
  EXPECT_THAT(log, Not(HasSubstr("stored-refresh-token")));
  EXPECT_THAT(log, Not(HasSubstr("old")));
  EXPECT_EQ(fs::status(log_file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(GameProcessTest, ExitCodesAndSignalsBecomeTheStatus) {
  auto [stop_tx, stop_rx] = runtime::oneshot<StopGame>();
  set_mode("exit 3");
  auto status = watch_game(start(), stop_rx, {});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->kind, bridge::InstanceExitKind::ExitedWithCode);
  EXPECT_EQ(status->code, 3);

  set_mode("abort");
  status = watch_game(start(), stop_rx, {});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->kind, bridge::InstanceExitKind::ExitedWithCode);
  EXPECT_EQ(status->code, test::fake_game_abort_code());
}

TEST_F(GameProcessTest, AFiredStopEndsTheGameButADroppedOneDoesNot) {
  set_mode("wait");
  auto [stop_tx, stop_rx] = runtime::oneshot<StopGame>();
  auto child = start();
  // Read now, because the child is moved into the watch.
  const pid_t pid = child.pid();
  // watch_game blocks this thread, so the stop has to come from another one. It is sent only after
  // the game says it waits, which makes sure a running game is ended.
  std::thread killer([&, tx = std::move(stop_tx)]() mutable {
    wait_until_waiting();
    tx.send(StopGame{});
  });
  auto status = watch_game(std::move(child), stop_rx, {});
  // Joined before any ASSERT can return from the test, since destroying a joinable std::thread
  // ends the whole program.
  killer.join();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->kind, bridge::InstanceExitKind::Terminated);
  EXPECT_TRUE(gone(pid));

  // A dropped sender stops nothing: the watch goes on until the game ends by itself (its user
  // closes it) and reports that end.
  auto [dropped_tx, dropped_rx] = runtime::oneshot<StopGame>();
  auto second = start();
  const pid_t second_pid = second.pid();
  std::optional<bridge::InstanceExitStatus> ended;
  std::thread watch([&, child = std::move(second)]() mutable {
    ended = watch_game(std::move(child), dropped_rx, {});
  });
  wait_until_waiting();
  { auto gone_sender = std::move(dropped_tx); }
  test::terminate_process(second_pid);
  // The join also makes it safe to read `ended`, which the other thread writes.
  watch.join();
  ASSERT_TRUE(ended.has_value());
  // The game was ended from outside and not by a StopGame, so this is an ordinary exit with a
  // code; Terminated is kept for a fired stop.
  EXPECT_EQ(ended->kind, bridge::InstanceExitKind::ExitedWithCode);
  EXPECT_EQ(ended->code, test::kTerminatedExitCode);

  // Nor does it once the runtime stops the watch: closing the launcher leaves the game running.
  auto [third_tx, third_rx] = runtime::oneshot<StopGame>();
  auto third = start();
  const pid_t third_pid = third.pid();
  runtime::Runtime rt;
  // Starts with a value, so the nullopt expected below can only be what watch_game returned.
  std::optional<bridge::InstanceExitStatus> watched{bridge::InstanceExitStatus{}};
  runtime::Signal watching;
  rt.spawn("watch", [&, child = std::move(third)](std::stop_token stop) mutable {
    watching.set();
    watched = watch_game(std::move(child), third_rx, stop);
  });
  // The game runs before the task does, so its output alone does not prove that the watch has
  // begun. Without this wait a shutdown could come first and leave `watched` untouched.
  ASSERT_TRUE(watching.wait({}));
  wait_until_waiting();
  { auto gone_sender = std::move(third_tx); }
  rt.shutdown();
  EXPECT_EQ(watched, std::nullopt);
  EXPECT_FALSE(gone(third_pid));
  // The game outlives the runtime by design, so the test has to end it itself.
  test::kill_process(third_pid);
}

// The counterpart of the shutdown case above: both reach the watch through the stop token and both
// return nullopt, but an abort of this one task kills the game while a runtime shutdown leaves it
// running.
TEST_F(GameProcessTest, AnAbortedWatchKillsTheGame) {
  set_mode("wait");
  auto [stop_tx, stop_rx] = runtime::oneshot<StopGame>();
  auto child = start();
  const pid_t pid = child.pid();
  runtime::Runtime rt;
  std::optional<bridge::InstanceExitStatus> watched{bridge::InstanceExitStatus{}};
  runtime::Signal watching;
  auto handle = rt.spawn("watch", [&, child = std::move(child)](std::stop_token stop) mutable {
    watching.set();
    watched = watch_game(std::move(child), stop_rx, stop);
  });
  ASSERT_TRUE(watching.wait({}));
  wait_until_waiting();
  handle.abort();
  // Only after the join has the watch returned, so that `watched` can be read and the process must
  // be gone.
  handle.join();
  EXPECT_EQ(watched, std::nullopt);
  EXPECT_TRUE(gone(pid));
}

}  // namespace
}  // namespace tarvin::backend
