/*
 * Starts a helper child program on Windows and checks what crosses the process boundary:
 * arguments, output, exit codes, kills, environment, working folder and files. The child's first
 * argument picks what it does, and its output or exit status is the evidence. Most tests use run,
 * which starts the child and waits for it in one call; the kill test holds a Child itself, so that
 * it can wait again after a timeout.
 */
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/environment.hpp"
#include "support/temp_dir.hpp"
#include "utils/process/process.hpp"

namespace tarvin::utils::process {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::filesystem::path kChild = TARVIN_PROCESS_CHILD;
// What a killed child reports.
constexpr ExitStatus kKilled{.code = 1};

// Both streams are captured, so a finished run carries them as stdout_text and stderr_text.
// Callers change env or working_dir on the result before running it.
Command child_command(std::vector<std::string> args) {
  return Command{.program = kChild,
                 .args = std::move(args),
                 .stdout_to = output::Capture{},
                 .stderr_to = output::Capture{}};
}

// Splits at \n alone, so a \r would stay in the line; a final newline adds no empty last entry.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(WindowsProcess, ArgumentsSurviveTheQuotedCommandLine) {
  // Windows hands a child one command line string, which the child splits again. Spaces, quotes,
  // an empty argument and backslashes before a closing quote are where that split can go wrong;
  // %PATH% and a&b|c would change if a command shell read them.
  const std::vector<std::string> args = {
      "two words", "\"quoted\"", "tab\there",     "",     "trailing\\", "dir with space\\",
      "a\\\"b",    "%PATH%",     "back\\\\slash", "a&b|c"};
  std::vector<std::string> command_args = {"args"};
  command_args.insert(command_args.end(), args.begin(), args.end());
  auto finished = run(child_command(command_args), {}, Clock::now() + 60s);
  ASSERT_TRUE(finished) << finished.error().message();
  // The child prints each argument on its own line, so the empty one must show up as a bare
  // newline.
  std::string expected;
  for (const auto& arg : args) expected += arg + "\n";
  EXPECT_EQ(finished->stdout_text, expected);
}

TEST(WindowsProcess, BothPipesAreReadInFullAndInLines) {
  // With 2 MiB on each stream, a reader that drained one pipe to its end before touching the other
  // could leave the child stuck writing.
  constexpr std::size_t kBytes = 2 * 1024 * 1024;
  auto flood = run(child_command({"flood", std::to_string(kBytes)}), {}, Clock::now() + 60s);
  ASSERT_TRUE(flood) << flood.error().message();
  EXPECT_EQ(flood->status, ExitStatus{.code = 0});
  EXPECT_EQ(flood->stdout_text, std::string(kBytes, 'o'));
  EXPECT_EQ(flood->stderr_text, std::string(kBytes, 'e'));

  std::vector<std::string> out_lines;
  std::vector<std::string> err_lines;
  auto lines = run(Command{
      .program = kChild,
      .args = {"lines"},
      .stdout_to = output::Lines{[&](std::string_view line) { out_lines.emplace_back(line); }},
      .stderr_to = output::Lines{[&](std::string_view line) { err_lines.emplace_back(line); }}});
  ASSERT_TRUE(lines) << lines.error().message();
  // The child writes "one\r\ntwo\n\nthree": either line ending is stripped, the empty line is kept
  // and the unterminated tail still arrives.
  EXPECT_THAT(out_lines, ElementsAre("one", "two", "", "three"));
  EXPECT_THAT(err_lines, ElementsAre("err"));
}

TEST(WindowsProcess, ExitCodesKeepTheirTopBitAsANegativeNumber) {
  struct Case {
    std::string code;
    int expected;
  };
  // Exit codes are 32 bits wide: 3221225477 - 4294967296 = -1073741819.
  for (const Case& c : {Case{"7", 7}, Case{"3221225477", -1073741819}, Case{"0", 0}}) {
    auto finished = run(child_command({"exit", c.code}), {}, Clock::now() + 60s);
    ASSERT_TRUE(finished) << finished.error().message();
    EXPECT_EQ(finished->status, ExitStatus{.code = c.expected}) << c.code;
  }
}

TEST(WindowsProcess, KilledAfterADeadlineOrFromAnotherThreadOrStopped) {
  auto child = Child::spawn(child_command({"sleep"}));
  ASSERT_TRUE(child) << child.error().message();
  // Running out of time ends only the wait: the child lives on without a status and can be waited
  // for again.
  auto timed_out = child->wait({}, Clock::now() + 100ms);
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().is<ProcessError::TimedOut>());
  EXPECT_FALSE(child->status());
  KillHandle handle = child->kill_handle();
  std::thread killer([handle] { handle.kill(); });
  auto status = child->wait({}, Clock::now() + 60s);
  killer.join();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, kKilled);
  handle.kill();  // after the end: nothing happens
  // The status is kept, so a second wait returns it again.
  EXPECT_EQ(child->wait().value(), kKilled);

  std::stop_source already;
  // The stop is requested before the start, and with no deadline given it is what ends the
  // sleeping child's run.
  already.request_stop();
  auto stopped = run(child_command({"sleep"}), already.get_token());
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is<ProcessError::Stopped>());
}

TEST(WindowsProcess, EnvironmentNamesIgnoreCase) {
  test::set_env("TARVIN_PROCESS_TEST_KEPT", "kept");
  test::set_env("TARVIN_PROCESS_TEST_GONE", "gone");
  Command inherit = child_command(
      {"env", "TARVIN_PROCESS_TEST_KEPT", "TARVIN_PROCESS_TEST_GONE", "TARVIN_PROCESS_TEST_SET"});
  // The lower-case spelling must remove the upper-case variable; of two set entries that differ
  // only in case, the later value wins.
  inherit.env.remove = {"tarvin_process_test_gone"};
  inherit.env.set = {{"TARVIN_PROCESS_TEST_SET", "first"}, {"tarvin_process_test_set", "new"}};
  auto inherited = run(std::move(inherit), {}, Clock::now() + 60s);
  // Cleared before the first assertion, which would otherwise leave them set in this process when
  // it fails.
  test::unset_env("TARVIN_PROCESS_TEST_KEPT");
  test::unset_env("TARVIN_PROCESS_TEST_GONE");
  ASSERT_TRUE(inherited) << inherited.error().message();
  EXPECT_THAT(lines_of(inherited->stdout_text),
              ElementsAre("TARVIN_PROCESS_TEST_KEPT=kept", "TARVIN_PROCESS_TEST_GONE unset",
                          "TARVIN_PROCESS_TEST_SET=new"));

  Command alone = child_command({"env", "PATH", "ONLY"});
  alone.env = Environment{.inherit = false, .set = {{"ONLY", "this"}}};
  auto replaced = run(std::move(alone), {}, Clock::now() + 60s);
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_THAT(lines_of(replaced->stdout_text), ElementsAre("PATH unset", "ONLY=this"));
}

TEST(WindowsProcess, WorkingFolderInputAndFiles) {
  test::TempDir dir;
  Command in_dir = child_command({"cwd"});
  in_dir.working_dir = dir.path();
  auto cwd = run(std::move(in_dir), {}, Clock::now() + 60s);
  ASSERT_TRUE(cwd) << cwd.error().message();
  EXPECT_EQ(std::filesystem::path(lines_of(cwd->stdout_text).at(0)),
            std::filesystem::canonical(dir.path()));

  // No input is given, so the child meets the end of its input at once instead of waiting.
  auto input = run(child_command({"stdin"}), {}, Clock::now() + 60s);
  ASSERT_TRUE(input);
  EXPECT_EQ(input->stdout_text, "read 0\n");

  const auto log = dir.path() / "both.log";
  test::write_file(log, "previous\n");
  // The first pass truncates "previous" away and the second appends, which leaves two copies.
  // Since "three" has no newline, "err" follows it directly.
  for (bool append : {false, true}) {
    auto finished = run(Command{.program = kChild,
                                .args = {"lines"},
                                .stdout_to = output::File{.path = log, .append = append},
                                .stderr_to = output::SameAsStdout{}},
                        {}, Clock::now() + 60s);
    ASSERT_TRUE(finished) << finished.error().message();
  }
  EXPECT_EQ(test::read_file(log), "one\r\ntwo\n\nthreeerr\none\r\ntwo\n\nthreeerr\n");

  auto missing = Child::spawn(Command{.program = dir.path() / "missing.exe"});
  ASSERT_FALSE(missing);
  // A missing program fails at the start itself, with the system's code 2 for a file not found.
  EXPECT_TRUE(missing.error().is<ProcessError::Spawn>());
  EXPECT_THAT(missing.error().message(), HasSubstr("(os error 2)"));
}

}  // namespace
}  // namespace tarvin::utils::process
