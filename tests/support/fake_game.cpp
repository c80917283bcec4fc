#include "support/fake_game.hpp"

#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "support/eventually.hpp"
#include "support/fake_forge_installer.hpp"
#include "support/temp_dir.hpp"
#include "utils/json/json.hpp"
#include "utils/process/process.hpp"

namespace tarvin::test {
namespace {

namespace fs = std::filesystem;

// A zip archive with no entries: only the end-of-central-directory record.
constexpr std::string_view kEmptyJar{"PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22};

bool run_tool(const fs::path& program, std::vector<std::string> args) {
  auto finished = utils::process::run({.program = program, .args = std::move(args)});
  return finished && finished->status.success();
}

std::optional<FakeGameJars> build_jars(const fs::path& dir) {
  auto javac = find_jdk_tool("javac");
  auto jar = find_jdk_tool("jar");
  if (!javac || !jar) return std::nullopt;
  const fs::path sources = fs::path(TARVIN_SOURCE_DIR) / "tests/support/fake_game";
  const fs::path game_classes = dir / "game";
  const fs::path agent_classes = dir / "agent";
  fs::create_directories(game_classes);
  fs::create_directories(agent_classes);
  write_file(dir / "agent.mf", "Premain-Class: FakeAgent\n");
  FakeGameJars jars{.game = dir / "game.jar", .agent = dir / "agent.jar"};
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

void copy_into_place(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

}  // namespace

std::optional<FakeGameJars> fake_game_jars() {
  static std::mutex mutex;
  static std::optional<std::optional<FakeGameJars>> built;
  static TempDir* root = new TempDir();  // lives as long as the process
  std::lock_guard lock(mutex);
  if (!built) built = build_jars(root->path());
  return *built;
}

bool fake_game_answers(const fs::path& game_dir, int pid, std::chrono::milliseconds timeout) {
  const fs::path pong = game_dir / "fake-game-pong";
  std::error_code error;
  fs::remove(pong, error);
  write_file(game_dir / "fake-game-ping", "ping");
  const std::string answer = "pong " + std::to_string(pid);
  return eventually([&] { return fs::exists(pong) && read_file(pong) == answer; }, timeout);
}

std::optional<FakeGameInstance> write_fake_game_instance(const fs::path& data_dir,
                                                         std::string_view folder_name) {
  auto jars = fake_game_jars();
  if (!jars) return std::nullopt;
  const std::string version(kFakeGameVersion);
  const std::string document = read_file(fs::path(TARVIN_FIXTURES_DIR) / "upstream" / "mojang" /
                                         "versions" / (version + ".json"));
  const auto parsed = nlohmann::json::parse(document);
  for (const auto& library : parsed.at("libraries")) {
    const auto& downloads = library.value("downloads", nlohmann::json::object());
    if (!downloads.contains("artifact")) continue;
    write_file(data_dir / "libraries" / downloads["artifact"].at("path").get<std::string>(),
               kEmptyJar);
  }
  copy_into_place(jars->game, data_dir / "versions" / version / (version + ".jar"));
  copy_into_place(jars->agent, data_dir / kFakeAgentPath);

  FakeGameInstance instance{.instance_dir = data_dir / "instances" / std::string(folder_name),
                            .game_dir = {}};
  instance.game_dir = instance.instance_dir / "minecraft";
  write_file(instance.instance_dir / "meta.json",
             R"({"id":"fake-game","mod_sync":{"mode":"delta"},"resource_sync":"on_update",)"
             R"("overrides_applied":true,"versions":[)" +
                 document + "]}");
  return instance;
}

}  // namespace tarvin::test
