/*
 * Compiles the fake game and its agent from their Java sources with the machine's JDK and packs
 * each into its own jar. The two are compiled into separate folders, so neither jar holds the
 * other's classes. A missing tool or any failed step leaves the caller with nothing.
 */
#include <string>
#include <utility>
#include <vector>

#include "support/fake_forge_installer.hpp"
#include "support/fake_game_system.hpp"
#include "support/temp_dir.hpp"
#include "utils/process/process.hpp"

namespace tarvin::test {
namespace {

namespace fs = std::filesystem;

bool run_tool(const fs::path& program, std::vector<std::string> args) {
  auto finished = utils::process::run({.program = program, .args = std::move(args)});
  return finished && finished->status.success();
}

}  // namespace

std::optional<FakeGameJars> build_fake_game_jars(const fs::path& dir) {
  auto javac = find_jdk_tool("javac");
  auto jar = find_jdk_tool("jar");
  if (!javac || !jar) return std::nullopt;
  const fs::path sources = fs::path(TARVIN_SOURCE_DIR) / "tests/support/fake_game";
  const fs::path game_classes = dir / "game";
  const fs::path agent_classes = dir / "agent";
  fs::create_directories(game_classes);
  fs::create_directories(agent_classes);
  // The final newline matters: the jar tool does not take in a last manifest line that lacks one.
  write_file(dir / "agent.mf", "Premain-Class: FakeAgent\n");
  FakeGameJars jars{.game = dir / "game.jar", .agent = dir / "agent.jar"};
  // The steps run in order and stop at the first failure; both compilations come before the
  // packing that reads their output. "-C <folder> ." stores entries relative to the class folder,
  // so package paths start at the jar's root.
  if (!run_tool(*javac, {"-d", game_classes.string(), (sources / "Main.java").string()}) ||
      !run_tool(*javac, {"-d", agent_classes.string(), (sources / "FakeAgent.java").string()}) ||
      !run_tool(*jar,
                {"--create", "--file", jars.game.string(), "-C", game_classes.string(), "."}) ||
      !run_tool(*jar, {"--create", "--file", jars.agent.string(), "--manifest",
                       (dir / "agent.mf").string(), "-C", agent_classes.string(), "."})) {
    return std::nullopt;
  }
  return jars;
}

std::optional<fs::path> fake_game_java() { return find_test_java(); }

std::int32_t fake_game_abort_code() { return 128 + 6; }  // SIGABRT

}  // namespace tarvin::test
