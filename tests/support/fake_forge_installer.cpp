/*
 * Finds JDK tools on the machine and uses them to compile and pack a small installer jar. The jar
 * carries the requested version id and document as resources beside its classes. Results are kept
 * in a map under one lock for the life of the process, so tests asking for the same pair share one
 * jar.
 */
#include "support/fake_forge_installer.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

#include "support/temp_dir.hpp"
#include "utils/platform/target_platform.hpp"
#include "utils/process/process.hpp"

namespace tarvin::test {
namespace {

namespace fs = std::filesystem;

// Runs a tool silently in `dir`; a tool that cannot be started and one that exits with an error
// both give false.
bool run_tool(const fs::path& program, std::vector<std::string> args, const fs::path& dir) {
  auto finished = utils::process::run({.program = program,
                                       .args = std::move(args),
                                       .working_dir = dir,
                                       .env = {},
                                       .stdout_to = utils::process::output::Discard{},
                                       .stderr_to = utils::process::output::Discard{}});
  return finished && finished->status.success();
}

}  // namespace

std::vector<std::string> fake_forge_installer_libraries() {
  return {
      "net/minecraftforge/forge/1.20.1-47.4.23/forge-1.20.1-47.4.23-client.jar",
      "net/minecraftforge/fmlloader/1.20.1-47.4.23/fmlloader-1.20.1-47.4.23.jar",
      "net/minecraftforge/installertools/1.4.1/installertools-1.4.1-fatjar.jar",
  };
}

std::optional<fs::path> find_jdk_tool(std::string_view name) {
  std::vector<fs::path> homes;
  // An empty JAVA_HOME counts as unset; joined as it is, it would give the relative path
  // "bin/java".
  if (const char* home = std::getenv("JAVA_HOME"); home != nullptr && *home != '\0')
    homes.emplace_back(home);
  homes.emplace_back("/usr/lib/jvm/java-17-openjdk-amd64");
  homes.emplace_back("/usr/lib/jvm/default-java");
  homes.emplace_back("/usr");
  for (const fs::path& home : homes) {
    // On Windows only a Windows JDK's tools will do, never the machine's own.
    fs::path tool = home / "bin" / std::string(name);
    if (utils::platform::TargetPlatform::host().os == "windows") tool += ".exe";
    std::error_code error;
    // With the error_code overload, a path that cannot be examined counts as absent instead of
    // throwing, and the search goes on to the next home.
    if (fs::is_regular_file(tool, error)) return tool;
  }
  return std::nullopt;
}

std::optional<fs::path> find_test_java() { return find_jdk_tool("java"); }

std::optional<fs::path> fake_forge_installer(std::string_view version_id,
                                             std::string_view version_json) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, std::optional<fs::path>> built;
  static TempDir* root = new TempDir();  // lives as long as the process
  // Held through the whole build, so a second caller with the same key waits for the finished jar
  // instead of compiling it again.
  std::lock_guard lock(mutex);
  auto key = std::make_pair(std::string(version_id), std::string(version_json));
  if (auto found = built.find(key); found != built.end()) return found->second;

  std::optional<fs::path> jar;
  auto javac = find_jdk_tool("javac");
  auto jar_tool = find_jdk_tool("jar");
  if (javac && jar_tool) {
    // Entries are only added, and under the lock, so the map's size is a fresh folder name for
    // each build: "0", then "1".
    const fs::path dir = root->path() / std::to_string(built.size());
    const fs::path classes = dir / "classes";
    fs::create_directories(classes);
    const fs::path source =
        fs::path(TARVIN_SOURCE_DIR) / "tests/support/fake_forge_installer/FakeForgeInstaller.java";
    // Written into the classes folder, which is packed whole, so both files end up at the root of
    // the jar.
    write_file(classes / "version-id.txt", version_id);
    write_file(classes / "version.json", version_json);
    const fs::path out = dir / "installer.jar";
    if (run_tool(*javac, {"-d", classes.string(), source.string()}, dir)) {
      if (run_tool(*jar_tool,
                   {"--create", "--file", out.string(), "--main-class", "FakeForgeInstaller", "-C",
                    classes.string(), "."},
                   dir)) {
        jar = out;
      }
    }
  }
  // A failed build is stored too, as nullopt, so later calls return at once without trying again.
  built.emplace(std::move(key), jar);
  return jar;
}

}  // namespace tarvin::test
