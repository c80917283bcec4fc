#include "support/fake_game_system.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::test {

namespace fs = std::filesystem;

// No JDK runs here: the fake Java executable is the game once it is started with the game's
// main class, so the jars only have to exist.
std::optional<FakeGameJars> build_fake_game_jars(const fs::path& dir) {
  FakeGameJars jars{.game = dir / "game.jar", .agent = dir / "agent.jar"};
  write_file(jars.game, kEmptyFakeJar);
  write_file(jars.agent, kEmptyFakeJar);
  return jars;
}

std::optional<fs::path> fake_game_java() { return fs::path(TARVIN_FAKE_GAME_JAVA); }

// The exit code of an access violation, read as a signed number.
std::int32_t fake_game_abort_code() { return static_cast<std::int32_t>(0xC0000005U); }

}  // namespace tarvin::test
