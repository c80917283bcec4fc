// The Java of the Windows journeys, as "java.exe" in the runtime the world serves: asked for
// "-version" it answers as a Java 17 does; started with a main class it stands in for the game as
// the fake game of the Linux journeys does (see support/fake_game.hpp): "jvm:<argument>" for each
// argument before the main class, "arg:<argument>" for each after it, "pid:<its pid>", then
// "fake game error output" on standard error; the file "fake-game-mode" in its working folder
// says what follows ("exit N": exit N; "wait": print "waiting" and run for a minute unless
// killed, answering each "fake-game-ping" with "fake-game-pong" holding "pong <pid>"). Its
// streams are in text mode, so its lines end in CR LF as a Windows Java's do.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include <windows.h>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMainClass = "net.minecraft.client.main.Main";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

void answer_pings(std::chrono::seconds length) {
  const std::string pong = "pong " + std::to_string(GetCurrentProcessId());
  const auto end = std::chrono::steady_clock::now() + length;
  while (std::chrono::steady_clock::now() < end) {
    std::error_code error;
    if (fs::remove("fake-game-ping", error)) {
      { std::ofstream("fake-game-pong.tmp", std::ios::binary) << pong; }
      MoveFileExW(L"fake-game-pong.tmp", L"fake-game-pong", MOVEFILE_REPLACE_EXISTING);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "-version") {
    std::fputs(
        "openjdk version \"17.0.8\" 2023-07-18\n"
        "OpenJDK Runtime Environment (build 17.0.8+7)\n"
        "OpenJDK 64-Bit Server VM (build 17.0.8+7, mixed mode, sharing)\n",
        stderr);
    return 0;
  }
  bool game = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!game && arg == kMainClass) {
      game = true;
      continue;
    }
    std::printf("%s:%s\n", game ? "arg" : "jvm", argv[i]);
  }
  std::printf("pid:%lu\n", GetCurrentProcessId());
  std::fflush(stdout);
  std::fputs("fake game error output\n", stderr);
  std::fflush(stderr);

  const std::string mode = trimmed(read_file("fake-game-mode"));
  if (mode.starts_with("exit ")) return std::atoi(mode.c_str() + 5);
  if (mode == "wait") {
    std::puts("waiting");
    std::fflush(stdout);
    answer_pings(std::chrono::seconds(60));
  }
  return 0;
}
