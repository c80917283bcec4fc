#pragma once

// A stand-in for the game, compiled with the machine's JDK (javac, jar) on first use, and an
// installed instance that runs it:
//
//   auto game = tarvin::test::write_fake_game_instance(data_dir, "pack");
//   if (!game) GTEST_SKIP() << "no JDK";
//
// On Windows the fake Java executable, laid out as <home>/bin/java.exe, plays the game
// (fake_game_java), with the same output.
// The instance is the real 1.20.1 version document with every library an empty jar under
// <data>/libraries and the client jar <data>/versions/1.20.1/1.20.1.jar holding the fake game as
// net.minecraft.client.main.Main. Started, the game prints "arg:<argument>" for each argument,
// "jvm:<argument>" for each of the JVM's input arguments and "pid:<its pid>" on standard output,
// then "fake game error output" on standard error. A file "fake-game-mode" in its working folder
// then says what it does: absent or empty, exit 0; "exit N", exit N; "abort", raise SIGABRT
// (on Windows: end as an access violation does);
// "wait", print "waiting" and run for a minute unless killed, answering pings (see
// fake_game_answers); "lines N", print N lines "[12:00:00] [Render thread/INFO]: fake line <i>"
// and exit 0. The authlib-injector jar of the instance is a Java agent that prints
// "agent:<its argument>".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvin::test {

inline constexpr std::string_view kFakeGameVersion = "1.20.1";
inline constexpr std::string_view kFakeGameModeFile = "fake-game-mode";
// Where instance metadata keeps the pinned agent, relative to the data folder.
inline constexpr std::string_view kFakeAgentPath =
    "libraries/moe/yushi/authlibinjector/1.2.8/authlibinjector-1.2.8.jar";

struct FakeGameJars {
  std::filesystem::path game;   // net.minecraft.client.main.Main
  std::filesystem::path agent;  // a premain class
};

// Built once per process; nothing when no JDK is found or the build fails.
std::optional<FakeGameJars> fake_game_jars();

// The Java that runs the fake game: the JDK's, or on Windows, where the machine's JDK cannot
// run, the fake Java executable (tests/utils/helpers/fake_java.cpp), which plays the game when
// started with its main class. Nothing without either.
std::optional<std::filesystem::path> fake_game_java();

// The exit code a launch reports for the mode "abort": 134 (SIGABRT), or on Windows the
// NTSTATUS of an access violation, 0xC0000005, as a negative number.
std::int32_t fake_game_abort_code();

struct FakeGameInstance {
  std::filesystem::path instance_dir;  // <data>/instances/<folder>
  std::filesystem::path game_dir;      // its "minecraft" folder (not created)
};

// Whether the waiting fake game `pid`, working in `game_dir`, answers a ping within `timeout`: it
// runs and is not shutting down. It answers only what it finds after this call began.
bool fake_game_answers(const std::filesystem::path& game_dir, int pid,
                       std::chrono::milliseconds timeout);

// Writes the instance's "meta.json" (id "fake-game") and every file it launches with. Nothing
// when the jars cannot be built.
std::optional<FakeGameInstance> write_fake_game_instance(const std::filesystem::path& data_dir,
                                                         std::string_view folder_name);

}  // namespace tarvin::test
