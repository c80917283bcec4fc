/*
 * Starts a helper program as a real child process and checks what comes back: captured output,
 * exit status, errors, and who kills and reaps the child. The first argument picks what the helper
 * does, and the test compares the helper's output or end with what it asked for. Tests that need
 * just the outcome use run(), which waits for the child itself; tests about waiting, killing or
 * ownership use Child::spawn() and drive the child step by step. Whether a process still runs is
 * read from /proc, so these tests rely on Linux.
 */
#include "utils/process/process.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace tarvin::utils::process {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The macro has to be defined as the helper's path when this file is compiled.
const std::filesystem::path kChild = TARVIN_PROCESS_CHILD;

// Captures both streams so that a test can compare either one. A test that needs another
// destination changes the field before it starts the command, or builds its own Command.
Command child_command(std::vector<std::string> args) {
  return Command{.program = kChild,
                 .args = std::move(args),
                 .stdout_to = output::Capture{},
                 .stderr_to = output::Capture{}};
}

// getline removes the line feed and adds no empty entry for a final one: "a\nb\n" gives two lines
// and "" gives none. An unfinished last line still counts.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Gone, or a zombie no one has reaped yet: either way it runs no more.
bool has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  // Once a process has been reaped its /proc folder is gone, so a failed open means it ended.
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The text reads like "12 (name) S ...", and the name may itself hold spaces and brackets.
  // Searching from the end finds the bracket that closes it: in "12 (a) b) Z 1" that is the one
  // after b, and the state letter stands two places further on.
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Polls up to 500 times with 10 ms between, about five seconds in all. A killed process does not
// vanish at once, and one that is not our own child cannot be waited for with waitpid.
bool ends_soon(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (has_ended(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(Process, BothStreamsCapturedInFullWithoutDeadlock) {
  // Far beyond a pipe's buffer on both streams at once: a reader that drained one stream only
  // would block the child forever.
  constexpr std::size_t kBytes = 4 * 1024 * 1024;
  // The deadline turns a deadlock into a failed assertion instead of a test that hangs.
  auto finished = run(child_command({"flood", std::to_string(kBytes)}), {}, Clock::now() + 60s);
  ASSERT_TRUE(finished) << finished.error().message();
  EXPECT_EQ(finished->status, ExitStatus{.code = 0});
  EXPECT_EQ(finished->stdout_text.size(), kBytes);
  EXPECT_EQ(finished->stderr_text.size(), kBytes);
  // npos means no other byte was found, so nothing of one stream ended up in the other.
  EXPECT_EQ(finished->stdout_text.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(finished->stderr_text.find_first_not_of('e'), std::string::npos);
}

TEST(Process, CaptureKeepsItsLimitAndStillDrainsTheChild) {
  Command command = child_command({"flood", std::to_string(1024 * 1024)});
  // The child writes 1048576 bytes and the first 1000 are kept. Reading has to go on past the
  // limit, or the child would block on a full pipe and never exit with success.
  command.stdout_to = output::Capture{.limit = 1000};
  command.stderr_to = output::Discard{};
  auto finished = run(std::move(command), {}, Clock::now() + 60s);
  ASSERT_TRUE(finished) << finished.error().message();
  EXPECT_TRUE(finished->status.success());
  EXPECT_EQ(finished->stdout_text, std::string(1000, 'o'));
  EXPECT_EQ(finished->stderr_text, "");
}

TEST(Process, ArgumentsReachTheChildVerbatimWithoutAShell) {
  // A shell would split, unquote, expand or drop nearly all of these. The empty argument must
  // survive as an argument of its own.
  std::vector<std::string> args = {"two words", "\"quoted\"", "$HOME",       "a;b",
                                   "*",         "",           "back\\slash", "line\nfeed"};
  std::vector<std::string> command_args = {"args"};
  command_args.insert(command_args.end(), args.begin(), args.end());
  auto finished = run(child_command(command_args));
  ASSERT_TRUE(finished) << finished.error().message();
  // Compared as one text and not line by line, because the argument with a line feed in it takes
  // up two lines of the helper's output.
  std::string expected;
  for (const auto& arg : args) expected += arg + "\n";
  EXPECT_EQ(finished->stdout_text, expected);
}

TEST(Process, TextsWithNulAreRefusedBeforeAnythingStarts) {
  std::vector<Command> commands;
  // The length is passed because a string built from the bare literal would stop at the NUL. The
  // system takes arguments as NUL-ended strings, so this one would reach the child as "a".
  commands.push_back(child_command({"args", std::string("a\0b", 3)}));
  Command bad_env = child_command({"env"});
  bad_env.env.set = {{"NAME", std::string("x\0y", 3)}};
  commands.push_back(bad_env);
  // No NUL here, but the name holds an equals sign: the entry "A=B=c" would be read as the
  // variable A with the value "B=c".
  Command bad_name = child_command({"env"});
  bad_name.env.set = {{"A=B", "c"}};
  commands.push_back(bad_name);
  for (auto& command : commands) {
    // Uses spawn() and not run(), so the refusal is seen to come from the start itself.
    auto child = Child::spawn(std::move(command));
    ASSERT_FALSE(child);
    ASSERT_TRUE(child.error().is<ProcessError::Spawn>()) << child.error().debug();
    EXPECT_EQ(child.error().get_if<ProcessError::Spawn>()->cause.kind(),
              IoError::Kind::InvalidInput);
  }
}

TEST(Process, AProgramThatCannotStartIsASpawnError) {
  TempDir dir;
  auto child = Child::spawn(Command{.program = dir.path() / "missing"});
  ASSERT_FALSE(child);
  EXPECT_TRUE(child.error().is<ProcessError::Spawn>());
  // Error 2 is ENOENT on Linux. The message names the full path that was tried.
  EXPECT_EQ(child.error().message(), "failed to start " + (dir.path() / "missing").string() +
                                         ": No such file or directory (os error 2)");

  // A file that is not executable.
  test::write_file(dir.path() / "plain", "text");
  // Error 13 is EACCES: the file exists but has no execute permission. The failure has to come
  // back from spawn() and not as the exit status of a child.
  auto plain = Child::spawn(Command{.program = dir.path() / "plain"});
  ASSERT_FALSE(plain);
  EXPECT_THAT(plain.error().message(), HasSubstr("(os error 13)"));

  // A working folder that does not exist.
  Command in_missing = child_command({"cwd"});
  // The helper itself can be started, so the missing folder is the one cause of the failure.
  in_missing.working_dir = dir.path() / "nowhere";
  EXPECT_FALSE(Child::spawn(std::move(in_missing)));
}

TEST(Process, WorkingFolderEnvironmentAndStandardInput) {
  TempDir dir;
  Command in_dir = child_command({"cwd"});
  in_dir.working_dir = dir.path();
  auto cwd = run(std::move(in_dir));
  ASSERT_TRUE(cwd);
  // The temporary folder may be reached through a symbolic link, so the expected path is resolved
  // before it is compared.
  EXPECT_EQ(cwd->stdout_text, std::filesystem::canonical(dir.path()).string() + "\n");

  ::setenv("TARVIN_PROCESS_TEST_KEPT", "kept", 1);
  ::setenv("TARVIN_PROCESS_TEST_GONE", "gone", 1);
  ::setenv("TARVIN_PROCESS_TEST_SET", "old", 1);
  // The helper answers in the order of the names asked for, with "NAME=value" or "NAME unset".
  Command inherit = child_command({"env", "TARVIN_PROCESS_TEST_KEPT", "TARVIN_PROCESS_TEST_GONE",
                                   "TARVIN_PROCESS_TEST_SET", "NEW"});
  inherit.env.remove = {"TARVIN_PROCESS_TEST_GONE"};
  // One name is set twice on purpose: the later entry "new" beats both "first" and the inherited
  // "old". The value "a=b" shows that an equals sign is refused in names but allowed in values.
  inherit.env.set = {
      {"TARVIN_PROCESS_TEST_SET", "first"}, {"NEW", "a=b"}, {"TARVIN_PROCESS_TEST_SET", "new"}};
  auto inherited = run(std::move(inherit));
  ASSERT_TRUE(inherited);
  EXPECT_THAT(lines_of(inherited->stdout_text),
              ElementsAre("TARVIN_PROCESS_TEST_KEPT=kept", "TARVIN_PROCESS_TEST_GONE unset",
                          "TARVIN_PROCESS_TEST_SET=new", "NEW=a=b"));

  // Without inheritance even PATH is missing, and the child sees just what the command sets.
  Command replace = child_command({"env", "TARVIN_PROCESS_TEST_KEPT", "PATH", "ONLY"});
  replace.env = Environment{.inherit = false, .set = {{"ONLY", "this"}}};
  auto replaced = run(std::move(replace));
  ASSERT_TRUE(replaced);
  EXPECT_THAT(lines_of(replaced->stdout_text),
              ElementsAre("TARVIN_PROCESS_TEST_KEPT unset", "PATH unset", "ONLY=this"));
  ::unsetenv("TARVIN_PROCESS_TEST_KEPT");
  ::unsetenv("TARVIN_PROCESS_TEST_GONE");
  ::unsetenv("TARVIN_PROCESS_TEST_SET");

  // The command names no input, so the child must meet the end of its standard input at once, with
  // 0 bytes read, and not wait on the input of the test program.
  auto input = run(child_command({"stdin"}));
  ASSERT_TRUE(input);
  EXPECT_EQ(input->stdout_text, "read 0\n");
}

TEST(Process, TheChildInheritsOnlyTheStandardDescriptors) {
  // Descriptors of this process opened without close-on-exec, as a library might.
  int leaked_file = ::open("/dev/null", O_RDONLY);
  int leaked_pipe[2];
  ASSERT_EQ(::pipe(leaked_pipe), 0);
  ASSERT_GE(leaked_file, 0);
  // The three extra descriptors stay open until run() has returned, so they are there to be
  // inherited at the moment the child starts.
  auto finished = run(child_command({"fds"}));
  ::close(leaked_file);
  ::close(leaked_pipe[0]);
  ::close(leaked_pipe[1]);
  ASSERT_TRUE(finished) << finished.error().message();
  auto fds = lines_of(finished->stdout_text);
  // A set, because the order in which the helper lists its descriptors does not matter. One
  // inherited descriptor, say 3, would make the sets differ.
  EXPECT_EQ(std::set<std::string>(fds.begin(), fds.end()), (std::set<std::string>{"0", "1", "2"}));
}

TEST(Process, LinesAreHandedOnOneByOne) {
  std::vector<std::string> out_lines;
  std::vector<std::string> err_lines;
  Command command{
      .program = kChild,
      .args = {"lines"},
      .stdout_to = output::Lines{[&](std::string_view line) { out_lines.emplace_back(line); }},
      .stderr_to = output::Lines{[&](std::string_view line) { err_lines.emplace_back(line); }}};
  // The callbacks fill local vectors by reference, so the vectors must outlive this call and are
  // read after it has returned.
  auto finished = run(std::move(command));
  ASSERT_TRUE(finished);
  // The carriage return of a CRLF ending goes too; the last chunk has no line feed.
  EXPECT_THAT(out_lines, ElementsAre("one", "two", "", "three"));
  EXPECT_THAT(err_lines, ElementsAre("err"));
  // Lines given to a callback are not collected a second time in the result.
  EXPECT_EQ(finished->stdout_text, "");
}

TEST(Process, ChunksHandOnEveryByteUnchanged) {
  // Receives both streams, since standard error is sent into standard output's pipe. The helper's
  // last line on standard output has no line feed, so "err" follows "three" directly.
  std::string both;
  auto finished =
      run(Command{.program = kChild,
                  .args = {"lines"},
                  .stdout_to = output::Chunks{[&](std::string_view bytes) { both.append(bytes); }},
                  .stderr_to = output::SameAsStdout{}});
  ASSERT_TRUE(finished) << finished.error().message();
  // Carriage returns and the unfinished last line as the child wrote them.
  EXPECT_EQ(both, "one\r\ntwo\n\nthreeerr\n");

  std::size_t flood = 0;
  constexpr std::size_t kEach = 256 * 1024;
  auto flooded = run(
      Command{.program = kChild,
              .args = {"flood", std::to_string(kEach)},
              .stdout_to = output::Chunks{[&](std::string_view bytes) { flood += bytes.size(); }},
              .stderr_to = output::SameAsStdout{}},
      {}, Clock::now() + 60s);
  ASSERT_TRUE(flooded);
  // 262144 bytes from each stream make 524288. The number and size of the chunks are left open;
  // the total is what must match.
  EXPECT_EQ(flood, 2 * kEach);
}

// The flood has no line feed, so the child's output is one endless line. It is cut after
// kMaxLineLength bytes each time, which bounds the memory a line can take, and an exact multiple
// leaves no empty piece at the end.
TEST(Process, AVeryLongLineArrivesInBoundedChunks) {
  std::vector<std::size_t> sizes;
  Command command{
      .program = kChild,
      .args = {"flood", std::to_string(3 * kMaxLineLength)},
      .stdout_to = output::Lines{[&](std::string_view line) { sizes.push_back(line.size()); }}};
  auto finished = run(std::move(command), {}, Clock::now() + 60s);
  ASSERT_TRUE(finished);
  EXPECT_THAT(sizes, ElementsAre(kMaxLineLength, kMaxLineLength, kMaxLineLength));
}

TEST(Process, OutputGoesStraightToAFile) {
  TempDir dir;
  auto log = dir.path() / "out.log";
  test::write_file(log, "previous\n");
  // A failed ASSERT_TRUE in here returns from the lambda and not from the test, so the file
  // comparisons below still run.
  auto write_to = [&](bool append, std::string word) {
    auto finished = run(Command{.program = kChild,
                                .args = {"args", std::move(word)},
                                .stdout_to = output::File{.path = log, .append = append}});
    ASSERT_TRUE(finished) << finished.error().message();
    // The child writes to the file itself, so nothing passes through the result.
    EXPECT_EQ(finished->stdout_text, "");
  };
  // Without append the file is emptied first, so "previous" must be gone.
  write_to(false, "first");
  EXPECT_EQ(test::read_file(log), "first\n");
  write_to(true, "second");
  EXPECT_EQ(test::read_file(log), "first\nsecond\n");

  // The program is fine but the folder "no" does not exist. Such a failure has its own error kind,
  // so a caller can tell it from a program that would not start.
  auto failed =
      Child::spawn(Command{.program = kChild,
                           .args = {"args"},
                           .stdout_to = output::File{.path = dir.path() / "no" / "such.log"}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<ProcessError::OutputFile>());
  EXPECT_EQ(failed.error().message(), "failed to open the output file " +
                                          (dir.path() / "no" / "such.log").string() +
                                          ": No such file or directory (os error 2)");
}

TEST(Process, StandardErrorCanShareStandardOutputsFile) {
  TempDir dir;
  auto log = dir.path() / "both.log";
  // At 1048576 bytes the old content is longer than the 524288 the child writes, so any of it left
  // behind would show in the size.
  test::write_file(log, std::string(1 << 20, 'x'));  // emptied first
  constexpr std::size_t kEach = 256 * 1024;
  auto finished = run(Command{.program = kChild,
                              .args = {"flood", std::to_string(kEach)},
                              .stdout_to = output::File{.path = log},
                              .stderr_to = output::SameAsStdout{}});
  ASSERT_TRUE(finished) << finished.error().message();
  // Two opens of one file would write over each other; one shared file keeps every byte.
  const std::string text = test::read_file(log);
  EXPECT_EQ(text.size(), 2 * kEach);
  // Counting each letter apart shows which stream lost bytes, which the total size alone would
  // not.
  EXPECT_EQ(std::count(text.begin(), text.end(), 'o'), static_cast<std::ptrdiff_t>(kEach));
  EXPECT_EQ(std::count(text.begin(), text.end(), 'e'), static_cast<std::ptrdiff_t>(kEach));

  // Into a captured pipe as well.
  auto captured = run(Command{.program = kChild,
                              .args = {"lines"},
                              .stdout_to = output::Capture{},
                              .stderr_to = output::SameAsStdout{}});
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->stdout_text, "one\r\ntwo\n\nthreeerr\n");

  // Standard output cannot be sent to itself, so this is refused as a spawn error.
  auto refused = Child::spawn(
      Command{.program = kChild, .args = {"args"}, .stdout_to = output::SameAsStdout{}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<ProcessError::Spawn>());
}

TEST(Process, ExitCodesAndSignals) {
  auto seven = run(child_command({"exit", "7"}));
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->status, ExitStatus{.code = 7});
  EXPECT_FALSE(seven->status.success());

  // SIGKILL cannot be caught, so the child has no exit code. The signal is reported in its own
  // field and not folded into a code such as 137.
  auto killed = run(child_command({"kill-self"}));
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->status, ExitStatus{.signal = SIGKILL});
}

TEST(Process, ADeadlineLeavesTheChildRunningUntilItIsKilled) {
  auto child = Child::spawn(child_command({"sleep"}));
  ASSERT_TRUE(child);
  // Running out of time is an error of this one wait. The child is left alone, so the caller can
  // wait again or kill it.
  auto timed_out = child->wait({}, Clock::now() + 100ms);
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().is<ProcessError::TimedOut>());
  EXPECT_EQ(timed_out.error().message(), "the process did not end in time");
  // There is no status until a wait has seen the child end.
  EXPECT_FALSE(child->status());
  EXPECT_FALSE(has_ended(child->pid()));

  child->kill();
  // kill() does not wait for the end, so a second wait collects the status. The 30 seconds are a
  // guard against hanging.
  auto status = child->wait({}, Clock::now() + 30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ExitStatus{.signal = SIGKILL});
  // Once reaped, waiting again answers at once.
  EXPECT_EQ(child->wait().value(), *status);
}

TEST(Process, AStopRequestEndsTheWait) {
  auto child = Child::spawn(child_command({"sleep"}));
  ASSERT_TRUE(child);
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto stopped = child->wait(stop.get_token(), Clock::now() + 30s);
  // Joined before the assertion, because leaving the test with a joinable std::thread would
  // terminate the whole program.
  stopper.join();
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is<ProcessError::Stopped>());

  // run() kills what it started before it reports the stop.
  std::stop_source already;
  already.request_stop();
  // The stop is requested before the start and no deadline is given, so the token is the one thing
  // that can end this early.
  auto run_stopped = run(child_command({"sleep"}), already.get_token());
  ASSERT_FALSE(run_stopped);
  EXPECT_TRUE(run_stopped.error().is<ProcessError::Stopped>());
}

TEST(Process, AKillHandleEndsAChildAnotherThreadWaitsFor) {
  auto child = Child::spawn(child_command({"sleep"}));
  ASSERT_TRUE(child);
  // Taken before the wait begins and copied into the thread, so the killer never touches the Child
  // object that this thread is using.
  KillHandle handle = child->kill_handle();
  std::thread killer([handle] {
    std::this_thread::sleep_for(50ms);
    handle.kill();
  });
  auto status = child->wait({}, Clock::now() + 30s);
  killer.join();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ExitStatus{.signal = SIGKILL});
  handle.kill();  // after the reap: nothing happens
}

TEST(Process, KillReachesEverythingTheChildStarted) {
  // Zero means that no number has arrived yet. The callback stores the process number the helper
  // prints.
  std::atomic<pid_t> grandchild = 0;
  auto child = Child::spawn(Command{
      .program = kChild, .args = {"group"}, .stdout_to = output::Lines{[&](std::string_view line) {
                                              grandchild = std::stoi(std::string(line));
                                            }}});
  ASSERT_TRUE(child);
  // Each round waits 10 ms, and its timeout is expected and ignored. The waiting is what lets
  // output reach the callback, and the loop gives up after about five seconds.
  for (int i = 0; i < 500 && grandchild == 0; ++i) (void)child->wait({}, Clock::now() + 10ms);
  ASSERT_NE(grandchild.load(), 0);
  // Shows that the grandchild ran before the kill, or its absence later would prove nothing.
  EXPECT_FALSE(has_ended(grandchild));

  child->kill();
  auto status = child->wait({}, Clock::now() + 30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ExitStatus{.signal = SIGKILL});
  // The grandchild is not a child of this process, so wait() says nothing about it and it is
  // polled for instead.
  EXPECT_TRUE(ends_soon(grandchild));
}

TEST(Process, AnExitedChildIsNotHeldUpByWhatKeepsItsPipeOpen) {
  auto start = Clock::now();
  // The helper exits but leaves a process behind that holds the pipe open, so the end of the
  // output does not come. run() has to return because the child exited, well before its deadline.
  auto finished = run(child_command({"leave-child"}), {}, Clock::now() + 20s);
  ASSERT_TRUE(finished) << finished.error().message();
  EXPECT_EQ(finished->status, ExitStatus{.code = 0});
  EXPECT_LT(Clock::now() - start, 20s);
  // The helper printed the number of the process it left, which the test ends itself so that it
  // does not outlive the run.
  pid_t left = std::stoi(finished->stdout_text);
  ::kill(left, SIGKILL);
}

TEST(Process, DroppingARunningChildKillsAndReapsIt) {
  // Declared outside the block so that the number is still known after the Child is gone.
  pid_t pid = 0;
  {
    auto child = Child::spawn(child_command({"sleep"}));
    ASSERT_TRUE(child);
    pid = child->pid();
    EXPECT_FALSE(has_ended(pid));
  }
  // Reaped by the destructor: the number is free again.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(Process, AReleasedChildRunsOn) {
  pid_t pid = 0;
  {
    auto child = Child::spawn(child_command({"sleep"}));
    ASSERT_TRUE(child);
    pid = child->pid();
    // release() is called on an rvalue: the Child gives up the process, and its destructor then
    // kills nothing.
    std::move(*child).release();
  }
  // Leaves time for a mistaken kill to take effect before the checks.
  std::this_thread::sleep_for(50ms);
  // Signal 0 just asks whether the process exists, which is true of a zombie too, so has_ended()
  // is needed as well.
  EXPECT_EQ(::kill(pid, 0), 0);
  EXPECT_FALSE(has_ended(pid));
  ::kill(-pid, SIGKILL);
  int status = 0;
  // Releasing does not change who the parent is. The kill above used the negative number, which
  // signals the whole group the child leads, so this wait ends soon.
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);  // still ours to reap
}

}  // namespace
}  // namespace tarvin::utils::process
