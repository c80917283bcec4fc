// The Java probe with Windows programs: a java.exe found through PATH and PATHEXT, and a probe
// that never ends killed with what it started.

#include <chrono>
#include <fstream>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

#include <windows.h>
#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/fake_java_files.hpp"
#include "support/temp_dir.hpp"
#include "utils/java/probe.hpp"

namespace tarvin::utils {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether the process of that id has ended (or was never there).
bool process_ended(DWORD id) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return true;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

TEST(WindowsJavaProbe, AJavaExeIsProbedAndFoundAlongThePath) {
  test::TempDir temp;
  const fs::path java = temp.path() / "jdk-17" / "bin" / "java.exe";
  test::place_fake_java(java, "17.0.9");
  EXPECT_EQ(probe_java_executable(java), "17.0.9");
  EXPECT_TRUE(validate_java_executable("17", java));
  EXPECT_FALSE(validate_java_executable("21", java));

  fs::create_directories(temp.path() / "empty");
  const JavaProbeOptions searched{.path_variable = (temp.path() / "empty").string() + ";;" +
                                                   java.parent_path().string()};
  auto found = read_java_version("java", searched);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "17.0.9");
  EXPECT_TRUE(fs::equivalent(found->path, java)) << found->path;
  EXPECT_EQ(test::fake_java_runs(java), 4);
}

TEST(WindowsJavaProbe, AProbeThatNeverEndsIsKilledWithTheProcessItStarted) {
  test::TempDir temp;
  const fs::path java = temp.path() / "hanging" / "bin" / "java.exe";
  test::place_fake_java(
      java, test::FakeJavaBehaviour{.standard_error = "openjdk version \"17\"\n", .hang = true});
  JavaProbeOptions bounded{.path_variable = (temp.path() / "empty").string()};
  bounded.timeout = 300ms;
  EXPECT_EQ(probe_java_executable(java, bounded), std::nullopt);

  // Stopped once it has started its own child, the probe ends both.
  const fs::path pids_file = java.string() + ".pids";
  fs::remove(pids_file);
  std::stop_source stop;
  JavaProbeOptions stoppable{.path_variable = bounded.path_variable, .stop = stop.get_token()};
  stoppable.timeout = test::kEventually;
  std::optional<std::string> version = "not ended";
  std::thread probe([&] { version = probe_java_executable(java, stoppable); });
  const bool started_both = test::eventually([&] {
    std::error_code error;
    return fs::file_size(pids_file, error) > 0 && !error;
  });
  stop.request_stop();
  probe.join();
  EXPECT_EQ(version, std::nullopt);
  ASSERT_TRUE(started_both);
  std::ifstream pids(pids_file);
  DWORD program = 0;
  DWORD started = 0;
  ASSERT_TRUE(pids >> program >> started);
  ASSERT_NE(started, 0u);
  EXPECT_TRUE(test::eventually([&] { return process_ended(program) && process_ended(started); }));
}

}  // namespace
}  // namespace tarvin::utils
