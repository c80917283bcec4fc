/*
 * Checks how launch arguments are derived from version metadata, which may hold a structured
 * argument block, one legacy text, or neither. The block is taken as it is, the text is split into
 * game words beside the default JVM arguments, and having neither is an error. The defaults are
 * compared entry by entry, then filtered by platform through argument_texts to show which texts a
 * Windows and a Linux profile receive.
 */
#include "instance/version/effective_arguments.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvin::instance {
namespace {

VersionMetadata version_with(std::optional<Arguments> arguments,
                             std::optional<std::string> minecraft_arguments) {
  return VersionMetadata{.arguments = std::move(arguments),
                         .id = "x",
                         .libraries = {},
                         .main_class = "Main",
                         .minecraft_arguments = std::move(minecraft_arguments)};
}

// The iterator pair converts each string to a VariableArgument, giving an unconditional entry with
// no rules.
std::vector<VariableArgument> plain(std::vector<std::string> words) {
  return {words.begin(), words.end()};
}

TEST(LegacyJvmArguments, ArgumentBlockWinsAndGetsNoDefaults) {
  // Both forms are supplied on purpose: if the text were read, game would hold two words instead
  // of none.
  auto result = legacy_jvm_arguments(version_with(Arguments{}, "--username ${auth_player_name}"));
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->game.empty());
  EXPECT_TRUE(result->jvm.empty());
}

TEST(LegacyJvmArguments, SplitsTheOneTextFormOnUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  // Runs of white space separate once and leave no empty words at either end. Quotes do not group,
  // so "two words" in quotes becomes two words that keep their quote marks.
  const Case cases[] = {
      {"  --a\tb  --c d ", {"--a", "b", "--c", "d"}},
      {"", {}},
      {" \t\n\r ", {}},
      {"--name \"two words\"", {"--name", "\"two", "words\""}},
      {"a\u00A0b\u3000c\u2028d\u0085e", {"a", "b", "c", "d", "e"}},
      {"-cp ${classpath}", {"-cp", "${classpath}"}},
      {"ünï\u200Bcode", {"ünï\u200Bcode"}},  // a zero-width space is not White_Space
  };
  for (const Case& c : cases) {
    auto result = legacy_jvm_arguments(version_with(std::nullopt, c.text));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->game, plain(c.words)) << c.text;
    // The defaults are expected for an empty or blank text as well, since the text form is still
    // present.
    EXPECT_EQ(result->jvm, default_jvm_arguments());
  }
}

TEST(LegacyJvmArguments, FailsWithNeitherForm) {
  auto result = legacy_jvm_arguments(version_with(std::nullopt, std::nullopt));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "missing minecraft arguments for legacy version metadata");
  EXPECT_TRUE(result.error().is<VersionMetadataError::MissingMinecraftArguments>());
}

TEST(DefaultJvmArguments, HoldsTheSevenEntries) {
  const Rule windows{.action = "allow", .os = Os{.name = "windows"}};
  // Vector equality makes the order count, and -cp must stand right before ${classpath} because
  // java reads the next argument as its value. The second entry holds two texts under one rule, so
  // seven entries give eight texts on Windows.
  const std::vector<VariableArgument> expected = {
      ComplexArgument{
          .value = std::string("-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_"
                               "minecraft.exe.heapdump"),
          .rules = {windows}},
      ComplexArgument{
          .value = std::vector<std::string>{"-Dos.name=Windows 10", "-Dos.version=10.0"},
          .rules = {windows}},
      std::string("-Djava.library.path=${natives_directory}"),
      std::string("-Dminecraft.launcher.brand=${launcher_name}"),
      std::string("-Dminecraft.launcher.version=${launcher_version}"),
      std::string("-cp"),
      std::string("${classpath}"),
  };
  EXPECT_EQ(default_jvm_arguments(), expected);
}

TEST(DefaultJvmArguments, EachProfileGetsItsOwnTexts) {
  const auto& jvm = default_jvm_arguments();
  EXPECT_EQ(
      argument_texts(jvm, TargetPlatform::windows_x86_64()),
      (std::vector<std::string>{
          "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe."
          "heapdump",
          "-Dos.name=Windows 10", "-Dos.version=10.0", "-Djava.library.path=${natives_directory}",
          "-Dminecraft.launcher.brand=${launcher_name}",
          "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"}));
  // Only the os differs from the Windows profile, so the three texts missing below are dropped by
  // the two windows rules: eight become five.
  TargetPlatform linux_x64 = TargetPlatform::windows_x86_64();
  linux_x64.os = "linux";
  EXPECT_EQ(
      argument_texts(jvm, linux_x64),
      (std::vector<std::string>{
          "-Djava.library.path=${natives_directory}", "-Dminecraft.launcher.brand=${launcher_name}",
          "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"}));
}

}  // namespace
}  // namespace tarvin::instance
