// A stand-in for a Java executable. What it does is set by files beside the name it was started
// under (argv[0]), so each test can place its own fakes:
//   <argv0>.stderr / <argv0>.stdout   bytes written to that stream
//   <argv0>.exit                      the exit code (decimal)
//   <argv0>.hang                      start a child that sleeps too, write "<pid> <child pid>" to
//                                     <argv0>.pids and never end
// Every run appends one line to <argv0>.runs. Without <argv0>.stderr, "-version" is answered as
// a JDK 17 answers it.
//
// Started with the game's main class, it is the fake game of tests/support/fake_game.hpp where
// no JDK can build the real one (Windows): it prints "agent:<argument>" for each -javaagent,
// then "arg:" for each argument after the main class, "jvm:" for each JVM argument before it
// (not the class path), "pid:<its id>", "fake game error output" on standard error, and does
// what the file "fake-game-mode" in its working folder says.

#include "fake_java.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view kGameMainClass = "net.minecraft.client.main.Main";
constexpr std::string_view kJdk17Banner =
    "openjdk version \"17.0.9\" 2023-10-17\n"
    "OpenJDK Runtime Environment (build 17.0.9+9)\n"
    "OpenJDK 64-Bit Server VM (build 17.0.9+9, mixed mode, sharing)\n";

bool read_file(const std::string& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void write_all(std::FILE* stream, std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Answers each "fake-game-ping" that appears with "fake-game-pong" holding "pong <pid>", for
// at most a minute.
void answer_pings() {
  namespace fs = std::filesystem;
  const std::string answer = "pong " + std::to_string(fake_java::process_id());
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < end) {
    std::error_code error;
    if (fs::remove("fake-game-ping", error)) {
      {
        std::ofstream written("fake-game-pong.tmp", std::ios::binary | std::ios::trunc);
        written << answer;
      }
      fs::rename("fake-game-pong.tmp", "fake-game-pong", error);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int run_game(int argc, char** argv, int main_class) {
  std::ostringstream out;
  std::vector<std::string> jvm;
  for (int i = 1; i < main_class; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-cp" || arg == "-classpath" || arg == "--class-path") {
      ++i;
      continue;
    }
    if (arg.starts_with("-javaagent:")) {
      const auto equals = arg.find('=');
      out << "agent:" << (equals == std::string_view::npos ? "null" : arg.substr(equals + 1))
          << '\n';
    }
    jvm.emplace_back(arg);
  }
  for (int i = main_class + 1; i < argc; ++i) out << "arg:" << argv[i] << '\n';
  for (const std::string& arg : jvm) out << "jvm:" << arg << '\n';
  out << "pid:" << fake_java::process_id() << '\n';
  write_all(stdout, out.str());
  write_all(stderr, "fake game error output\n");

  std::string mode;
  read_file("fake-game-mode", mode);
  mode = trimmed(mode);
  if (mode.starts_with("exit ")) return std::atoi(mode.c_str() + 5);
  if (mode == "abort") fake_java::crash();
  if (mode.starts_with("lines ")) {
    const int lines = std::atoi(mode.c_str() + 6);
    std::string text;
    for (int i = 1; i <= lines; ++i) {
      text += "[12:00:00] [Render thread/INFO]: fake line " + std::to_string(i) + '\n';
    }
    write_all(stdout, text);
  } else if (mode == "wait") {
    write_all(stdout, "waiting\n");
    answer_pings();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 1) return 127;
  fake_java::start(argv[0]);
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == kGameMainClass) return run_game(argc, argv, i);
  }
  std::string self = argv[0];
  {
    std::ofstream runs(self + ".runs", std::ios::app);
    runs << (argc > 1 ? argv[1] : "") << '\n';
  }
  std::string content;
  if (read_file(self + ".stdout", content)) write_all(stdout, content);
  if (read_file(self + ".stderr", content)) {
    write_all(stderr, content);
  } else if (argc > 1 && std::string_view(argv[1]) == "-version") {
    write_all(stderr, kJdk17Banner);
  }
  if (read_file(self + ".hang", content)) fake_java::hang_with_a_child(self + ".pids");
  int code = 0;
  if (read_file(self + ".exit", content)) code = std::atoi(content.c_str());
  return code;
}
