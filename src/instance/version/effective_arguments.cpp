#include "instance/version/effective_arguments.hpp"

#include <cstdint>

namespace tarvin::instance {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the character at `at` of valid UTF-8 text; returns it and its length in bytes. A broken
// sequence is taken one byte at a time and never counts as white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  std::size_t length = 1;
  char32_t c = lead;
  if (lead >= 0xF0) {
    length = 4;
    c = lead & 0x07;
  } else if (lead >= 0xE0) {
    length = 3;
    c = lead & 0x0F;
  } else if (lead >= 0xC0) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0x80) {
    return {0xFFFD, 1};
  }
  if (at + length > text.size()) return {0xFFFD, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte(at + i);
    if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (next & 0x3F);
  }
  return {c, length};
}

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

std::vector<std::string> split_on_white_space(std::string_view text) {
  std::vector<std::string> words;
  std::size_t word_start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto [c, length] = decode_at(text, at);
    if (is_white_space(c)) {
      if (at > word_start) words.emplace_back(text.substr(word_start, at - word_start));
      word_start = at + length;
    }
    at += length;
  }
  if (text.size() > word_start) words.emplace_back(text.substr(word_start));
  return words;
}

const std::vector<VariableArgument>& default_jvm_arguments() {
  static const std::vector<VariableArgument> arguments = build_default_jvm_arguments();
  return arguments;
}

std::expected<Arguments, VersionMetadataError> legacy_jvm_arguments(
    const VersionMetadata& version) {
  if (version.arguments) return *version.arguments;
  if (!version.minecraft_arguments) {
    return std::unexpected(version_metadata_error::MissingMinecraftArguments{});
  }
  Arguments arguments;
  for (std::string& word : split_on_white_space(*version.minecraft_arguments)) {
    arguments.game.emplace_back(std::move(word));
  }
  arguments.jvm = default_jvm_arguments();
  return arguments;
}

}  // namespace tarvin::instance
