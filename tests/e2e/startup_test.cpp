// The real executable, started as users start it.

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>

#include "support/child_process.hpp"
#include "support/loopback_only.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 60s;  // sanitized builds start slowly on a busy machine

// Every entry below `root` with its size (folders as -1), for telling that nothing changed; the
// log file, which a running launcher may add to at any time, is left out.
std::map<std::string, std::intmax_t> tree_of(const std::filesystem::path& root) {
  std::map<std::string, std::intmax_t> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path() == root / "logs" / "launcher.log") continue;
    tree[entry.path().lexically_relative(root).string()] =
        entry.is_regular_file() ? static_cast<std::intmax_t>(entry.file_size()) : -1;
  }
  return tree;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Startup : public TempDataDirTest {
 protected:
  std::optional<ChildProcess> start(std::map<std::string, std::optional<std::string>> env,
                                    std::optional<std::filesystem::path> cwd = std::nullopt) {
    env.emplace("TARVIN_LAUNCHER_DATA_DIR", data_dir().string());
    env.emplace("TARVIN_LAUNCHER_LOG", "debug");
    // Its update check and home catalog go to a loopback port that refuses them.
    if (!env.contains("TARVIN_LAUNCHER_ENDPOINTS")) {
      env["TARVIN_LAUNCHER_ENDPOINTS"] =
          write_endpoints_file(temp_root() / "loopback-endpoints.json").string();
    }
    env.emplace("QT_QPA_PLATFORM", "offscreen");
    auto child =
        ChildProcess::spawn({.program = TARVIN_LAUNCHER_EXE, .args = {}, .env = env, .cwd = cwd});
    EXPECT_TRUE(child) << child.error();
    if (!child) return std::nullopt;
    return std::move(*child);
  }

  // Starts, waits for the window, ends it with `signal`; the process must exit with 0.
  std::string run_until_signal(int signal,
                               std::map<std::string, std::optional<std::string>> env = {},
                               std::vector<std::string_view> wait_for = {"Main window shown"},
                               std::optional<std::filesystem::path> cwd = std::nullopt) {
    auto child = start(std::move(env), cwd);
    if (!child) return {};
    for (auto needle : wait_for) {
      EXPECT_TRUE(child->wait_for_stdout(needle, kPatience))
          << child->stdout_text() << child->stderr_text();
    }
    child->send_signal(signal);
    auto status = child->wait_for(kPatience);
    EXPECT_TRUE(status && status->exited && status->code == 0)
        << (status ? status->code : -1) << " " << (status ? status->signal : 0) << "\n"
        << child->stderr_text();
    return child->stdout_text();
  }
};

// A launcher that cannot start says why on standard error and in a window, and ends with 1 once
// the window is closed (here by SIGTERM).
std::optional<ExitStatus> close_failed_start(ChildProcess& child, std::string_view report) {
  EXPECT_TRUE(child.wait_for_stderr(report, kPatience)) << child.stderr_text();
  child.send_signal(SIGTERM);
  return child.wait_for(kPatience);
}

TEST_F(Startup, DataDirThatIsARegularFileFailsWithTheReportOnStandardError) {
  write_file(data_dir(), "a file, not a folder");
  auto child = start({});
  ASSERT_TRUE(child);
  auto status = close_failed_start(*child, "Error: Not a directory (os error 20)\n");
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(status->code, 1);
  EXPECT_EQ(child->stderr_text(), "Error: Not a directory (os error 20)\n");
  EXPECT_EQ(child->stdout_text(), "");  // nothing was logged
  EXPECT_EQ(read_file(data_dir()), "a file, not a folder");
}

// Two launchers on one data directory would each rewrite the stored files from their own memory.
TEST_F(Startup, ASecondLauncherOnTheSameDataDirSaysItIsInUseAndWritesNothing) {
  auto first = start({});
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->wait_for_stdout("Main window shown", kPatience)) << first->stderr_text();
  // The first launcher's start-up is over once its catalog fetch has failed.
  ASSERT_TRUE(first->wait_for_stdout("anifest at ", kPatience)) << first->stdout_text();
  const auto before = tree_of(data_dir());

  auto second = start({});
  ASSERT_TRUE(second);
  auto status = close_failed_start(*second, "Error: the data directory " + data_dir().string() +
                                                " is in use by another launcher\n");
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(status->code, 1);
  EXPECT_EQ(second->stdout_text(), "");  // it logged nothing, so its log file has nothing either
  EXPECT_EQ(tree_of(data_dir()), before);

  first->send_signal(SIGTERM);
  auto ended = first->wait_for(kPatience);
  ASSERT_TRUE(ended && ended->exited);
  EXPECT_EQ(ended->code, 0);
  // Once the first has ended, the data directory is free again.
  run_until_signal(SIGTERM);
}

// A Java unpacking killed half-way leaves its staging folder; the next start clears it.
TEST_F(Startup, AStartClearsWhatAKilledJavaUnpackingLeft) {
  const auto staging = data_dir() / "java" / ".unpack-1-0";  // named after a running process
  write_file(staging / "jre" / "lib" / "modules", "left by a kill");
  write_file(data_dir() / "java" / "17" / "bin" / "java", "an installed runtime");
  run_until_signal(SIGTERM);
  EXPECT_FALSE(std::filesystem::exists(staging));
  EXPECT_EQ(read_file(data_dir() / "java" / "17" / "bin" / "java"), "an installed runtime");
}

// So does a stored file's write killed before its rename, here and in the instance folders.
TEST_F(Startup, AStartClearsWhatAKilledWriteLeft) {
  const std::vector<std::filesystem::path> left = {
      data_dir() / "auth_data.json.tmp.1.17",
      data_dir() / "catalog_cache" / "0123.json.tmp.1.5",
      data_dir() / "instances" / "pack" / "local_instance.json.tmp.1.9",
  };
  for (const auto& path : left) write_file(path, "a copy with its tokens");
  write_file(data_dir() / "instances" / "pack" / "notes.txt", "mine");
  run_until_signal(SIGTERM);
  for (const auto& path : left) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  EXPECT_EQ(read_file(data_dir() / "instances" / "pack" / "notes.txt"), "mine");
}

// Before the backend has written anything: no data format file, no settings, no temporary file.
TEST_F(Startup, WithoutADisplayTheStartFailsCleanlyBeforeTheBackendRuns) {
  auto child = start(
      {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  ASSERT_TRUE(child);
  auto status = child->wait_for(kPatience);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited) << "signal " << status->signal;
  EXPECT_EQ(status->code, 1);
  EXPECT_NE(child->stderr_text().find("Error: failed to open main window: "), std::string::npos)
      << child->stderr_text();
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"launcher.lock", "logs"}));
}

TEST_F(Startup, FreshDataDirThenSigtermExitsCleanlyWithWellFormedLogLines) {
  std::string out = run_until_signal(SIGTERM);
  std::string file = read_file(data_dir() / "logs/launcher.log");
  const std::regex record(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (ERROR|WARN|INFO|DEBUG|TRACE) [^ ]+ - .*)");
  std::vector<std::string> file_lines = lines_of(file);
  ASSERT_FALSE(file_lines.empty());
  EXPECT_TRUE(file.ends_with("\n"));
  for (const auto& line : file_lines) EXPECT_TRUE(std::regex_match(line, record)) << line;
  EXPECT_TRUE(std::any_of(file_lines.begin(), file_lines.end(), [](const std::string& line) {
    return line.ends_with(" DEBUG launcher_frontend - Main window shown");
  }));
  // Standard output carries the same lines (the two sinks may order concurrent lines apart).
  std::vector<std::string> out_lines = lines_of(out);
  std::sort(file_lines.begin(), file_lines.end());
  std::sort(out_lines.begin(), out_lines.end());
  EXPECT_EQ(out_lines, file_lines);
}

TEST_F(Startup, FailingBackendLoadIsLoggedAndTheWindowStillClosesWithZero) {
  std::filesystem::create_directories(data_dir() / "data_format");
  std::string out =
      run_until_signal(SIGINT, {}, {"Launcher backend stopped with an error", "Main window shown"});
  std::string file = read_file(data_dir() / "logs/launcher.log");
  EXPECT_NE(file.find(" ERROR launcher - Launcher backend stopped with an error: Is a directory "
                      "(os error 21)\n"),
            std::string::npos)
      << file;
}

TEST_F(Startup, RelativeDataDirIsCreatedUnderTheCurrentDirAndTheLogGrowsAcrossRuns) {
  const std::filesystem::path cwd = temp_root();
  auto env = [] {
    return std::map<std::string, std::optional<std::string>>{{"TARVIN_LAUNCHER_DATA_DIR", "rel"}};
  };
  run_until_signal(SIGTERM, env(), {"Main window shown"}, cwd);
  std::string first = read_file(cwd / "rel/logs/launcher.log");
  ASSERT_FALSE(first.empty());
  EXPECT_FALSE(std::filesystem::exists(cwd / "rel/tarvin-launcher"));
  run_until_signal(SIGTERM, env(), {"Main window shown"}, cwd);
  std::string both = read_file(cwd / "rel/logs/launcher.log");
  EXPECT_TRUE(both.starts_with(first));
  EXPECT_GT(both.size(), first.size());
}

TEST_F(Startup, SignalDuringStartUpStillEndsAsANormalClose) {
  auto child = start({});
  ASSERT_TRUE(child);
  // As soon as logging runs, before the window exists.
  for (int i = 0; i < 60000 && !std::filesystem::exists(data_dir() / "logs/launcher.log"); ++i) {
    std::this_thread::sleep_for(1ms);
  }
  child->send_signal(SIGTERM);
  auto status = child->wait_for(kPatience);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited && status->code == 0) << status->signal << child->stderr_text();
}

TEST_F(Startup, EmptyDataDirVariableFallsBackToTheAppDataFolder) {
  std::filesystem::path xdg = temp_root() / "xdg";
  std::string out = run_until_signal(
      SIGTERM, {{"TARVIN_LAUNCHER_DATA_DIR", ""}, {"XDG_DATA_HOME", xdg.string()}});
  EXPECT_TRUE(std::filesystem::is_regular_file(xdg / "tarvin-launcher/logs/launcher.log"));
}

// The test build's one seam: a bad file stops the start with its reason, before any window.
TEST_F(Startup, BadEndpointsFileFailsTheStartWithTheReasonOnStandardError) {
  const auto file = temp_root() / "endpoints.json";
  write_file(file, R"({"home_server": "127.0.0.1:80"})");
  auto child = start({{"TARVIN_LAUNCHER_ENDPOINTS", file.string()}});
  ASSERT_TRUE(child);
  auto status = close_failed_start(*child, "\" at line 1");
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(status->code, 1);
  const std::string err = child->stderr_text();
  EXPECT_TRUE(err.starts_with("Error: cannot take the fixed hosts from \"" + file.string() +
                              "\" (named by TARVIN_LAUNCHER_ENDPOINTS)\n\nCaused by:\n"
                              "    0: failed to parse JSON file from disk: "))
      << err;
  EXPECT_NE(err.find("\"127.0.0.1:80\" at line 1"), std::string::npos) << err;
  EXPECT_NE(read_file(data_dir() / "logs/launcher.log").find("cannot take the fixed hosts"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "settings.json"));
}

}  // namespace
}  // namespace tarvin::test
