#include "instance/version/effective_arguments.hpp"

#include <string>
#include <string_view>

#include "utils/text/text.hpp"

namespace tarvin::instance {
namespace {

std::vector<Rule> windows_only() { return {Rule{.action = "allow", .os = Os{.name = "windows"}}}; }

std::vector<VariableArgument> build_default_jvm_arguments() {
  return {
      ComplexArgument{
          .value = std::string(
              "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe."
              "heapdump"),
          .rules = windows_only()},
      ComplexArgument{
          .value = std::vector<std::string>{"-Dos.name=Windows 10", "-Dos.version=10.0"},
          .rules = windows_only()},
      std::string("-Djava.library.path=${natives_directory}"),
      std::string("-Dminecraft.launcher.brand=${launcher_name}"),
      std::string("-Dminecraft.launcher.version=${launcher_version}"),
      std::string("-cp"),
      std::string("${classpath}"),
  };
}

}  // namespace

const std::vector<VariableArgument>& default_jvm_arguments() {
  static const std::vector<VariableArgument> arguments = build_default_jvm_arguments();
  return arguments;
}

std::expected<Arguments, VersionMetadataError> legacy_jvm_arguments(
    const VersionMetadata& version) {
  if (version.arguments) return *version.arguments;
  if (!version.minecraft_arguments) {
    return std::unexpected(VersionMetadataError::MissingMinecraftArguments{});
  }
  Arguments arguments;
  for (std::string_view word : utils::split_on_white_space(*version.minecraft_arguments)) {
    arguments.game.emplace_back(std::string(word));
  }
  arguments.jvm = default_jvm_arguments();
  return arguments;
}

}  // namespace tarvin::instance
