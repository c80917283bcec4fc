/*
 * Prepares an installed instance that launches the fake game, and checks whether a running one
 * still responds. The jars come from the system's own build_fake_game_jars, once per process, and
 * are copied into each data folder. Pinging goes through two files in the game's working folder:
 * one written here, one written by the game in reply.
 */
#include "support/fake_game.hpp"

#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "support/eventually.hpp"
#include "support/fake_game_system.hpp"
#include "support/temp_dir.hpp"
#include "utils/json/json.hpp"
#include "utils/process/process.hpp"

namespace tarvin::test {
namespace {

namespace fs = std::filesystem;

void copy_into_place(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

}  // namespace

std::optional<FakeGameJars> fake_game_jars() {
  static std::mutex mutex;
  // The outer optional says whether a build was tried, the inner one whether it succeeded, so a
  // failed build is remembered and not repeated.
  static std::optional<std::optional<FakeGameJars>> built;
  static TempDir* root = new TempDir();  // lives as long as the process
  std::lock_guard lock(mutex);
  if (!built) built = build_fake_game_jars(root->path());
  return *built;
}

bool fake_game_answers(const fs::path& game_dir, int pid, std::chrono::milliseconds timeout) {
  const fs::path pong = game_dir / "fake-game-pong";
  std::error_code error;
  // An old answer has to go before the new ping is written, or it could pass for the reply to this
  // one.
  fs::remove(pong, error);
  write_file(game_dir / "fake-game-ping", "ping");
  const std::string answer = "pong " + std::to_string(pid);
  // The whole text is compared, so a file caught half written, or one holding another process's
  // pid, just leads to another poll.
  return eventually([&] { return fs::exists(pong) && read_file(pong) == answer; }, timeout);
}

std::optional<FakeGameInstance> write_fake_game_instance(const fs::path& data_dir,
                                                         std::string_view folder_name) {
  auto jars = fake_game_jars();
  // Checked before anything is written, so without jars the data folder stays untouched.
  if (!jars) return std::nullopt;
  const std::string version(kFakeGameVersion);
  const std::string document = read_file(fs::path(TARVIN_FIXTURES_DIR) / "upstream" / "mojang" /
                                         "versions" / (version + ".json"));
  const auto parsed = nlohmann::json::parse(document);
  for (const auto& library : parsed.at("libraries")) {
    const auto& downloads = library.value("downloads", nlohmann::json::object());
    // Entries without a main artifact have no path to put a jar at.
    if (!downloads.contains("artifact")) continue;
    write_file(data_dir / "libraries" / downloads["artifact"].at("path").get<std::string>(),
               kEmptyFakeJar);
  }
  copy_into_place(jars->game, data_dir / "versions" / version / (version + ".jar"));
  copy_into_place(jars->agent, data_dir / kFakeAgentPath);

  FakeGameInstance instance{.instance_dir = data_dir / "instances" / std::string(folder_name),
                            .game_dir = {}};
  instance.game_dir = instance.instance_dir / "minecraft";
  // The version document is spliced in as raw text, the single element of "versions", so the
  // instance holds it unchanged.
  write_file(instance.instance_dir / "meta.json",
             R"({"id":"fake-game","mod_sync":{"mode":"delta"},"resource_sync":"on_update",)"
             R"("overrides_applied":true,"versions":[)" +
                 document + "]}");
  return instance;
}

}  // namespace tarvin::test
