// The Java probe with Linux programs: the PATH searched the Linux way, and a probe that never
// ends killed with what it started (probe_windows_test.cpp has both for Windows).

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "support/fake_java_files.hpp"
#include "support/temp_dir.hpp"
#include "utils/java/fake_java_test.hpp"
#include "utils/java/probe.hpp"

namespace tarvin::utils {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeJavaBehaviour;
using test::place_fake_java;

TEST_F(FakeJavaTest, ANeverEndingProgramIsAbsentWithinTheBound) {
  place_fake_java(java_at("hanging"),
                  FakeJavaBehaviour{.standard_error = "openjdk version \"17\"\n", .hang = true});
  auto start = std::chrono::steady_clock::now();
  JavaProbeOptions bounded = options();
  bounded.timeout = 300ms;
  EXPECT_EQ(probe_java_executable(java_at("hanging"), bounded), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(validate_java_executable("17", java_at("hanging"), bounded));

  // The program and the child it started were both killed.
  std::ifstream pids(java_at("hanging").string() + ".pids");
  pid_t program = 0;
  pid_t started = 0;
  ASSERT_TRUE(pids >> program >> started);
  EXPECT_NE(::kill(program, 0), 0);
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    std::ifstream stat("/proc/" + std::to_string(started) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    ended = !stat || text.find(") Z") != std::string::npos;
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ended);
}

TEST_F(FakeJavaTest, ResolutionTakesAPathAsGivenAndSearchesABareName) {
  place_fake_java(java_at("first"), "17.0.1");
  place_fake_java(java_at("second"), "17.0.2");
  fs::create_directories(dir_.path() / "empty");
  // A file without execute permission is no command.
  test::write_file(dir_.path() / "plain" / "java", "text");
  std::string path_variable = fmt::format(
      "{}::{}:{}:{}", (dir_.path() / "empty").string(), (dir_.path() / "plain").string(),
      java_at("first").parent_path().string(), java_at("second").parent_path().string());
  JavaProbeOptions searched{.path_variable = path_variable};

  // An existing full path comes back as given.
  EXPECT_EQ(resolve_java_executable(java_at("second"), searched), java_at("second"));
  EXPECT_EQ(resolve_java_executable("java", searched), java_at("first"));
  EXPECT_EQ(resolve_java_executable("java", JavaProbeOptions{.path_variable = ""}), std::nullopt);
  // A folder named like the program falls back to the search; a name with a folder part is not
  // searched.
  EXPECT_EQ(resolve_java_executable(dir_.path() / "first", searched), std::nullopt);

  auto candidate = read_java_version("java", searched);
  ASSERT_TRUE(candidate);
  EXPECT_EQ(*candidate, (JavaCandidate{"17.0.1", java_at("first")}));

  // A file of that name in the current folder is never run: a bare name searches the PATH only.
  fs::path previous = fs::current_path();
  fs::current_path(java_at("second").parent_path());
  auto local = read_java_version("java", searched);
  EXPECT_EQ(resolve_java_executable("java", JavaProbeOptions{.path_variable = ""}), std::nullopt);
  fs::current_path(previous);
  ASSERT_TRUE(local);
  EXPECT_EQ(*local, (JavaCandidate{"17.0.1", java_at("first")}));
}

}  // namespace
}  // namespace tarvin::utils
