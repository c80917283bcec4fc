/*
 * Checks three steps that turn stored instance data into input for a launch: merging the arguments
 * of a chain of versions, finding the path of the authlib agent jar, and reading the instance
 * metadata. The small builders at the top make version records in the forms the merge has to tell
 * apart. Only the metadata test touches the disk; the others work on plain values and paths that
 * need not exist.
 */
#include "backend/launch/preparation.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "instance/version/effective_arguments.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
using instance::Arguments;
using instance::VariableArgument;
using instance::VersionMetadata;

// The newer form, with separate lists for game and JVM arguments.
VersionMetadata modern(std::vector<std::string> game, std::vector<std::string> jvm) {
  Arguments arguments;
  for (auto& text : game) arguments.game.emplace_back(std::move(text));
  for (auto& text : jvm) arguments.jvm.emplace_back(std::move(text));
  return VersionMetadata{
      .arguments = std::move(arguments), .id = "v", .libraries = {}, .main_class = "Main"};
}

// The older form: one string for the game arguments and nothing for the JVM.
VersionMetadata legacy(std::string text) {
  return VersionMetadata{
      .id = "v", .libraries = {}, .main_class = "Main", .minecraft_arguments = std::move(text)};
}

// Neither form is set, so such a version adds no arguments of its own.
VersionMetadata bare() { return VersionMetadata{.id = "v", .libraries = {}, .main_class = "Main"}; }

std::vector<VariableArgument> plain(std::vector<std::string> texts) {
  return {texts.begin(), texts.end()};
}

TEST(MergeVersionArguments, CombinesTheChainInOrder) {
  // A legacy version names no JVM arguments, so the merge is expected to supply these defaults.
  const auto& legacy_jvm = instance::default_jvm_arguments();
  struct Case {
    std::string name;
    std::vector<VersionMetadata> chain;
    std::vector<VariableArgument> game;
    std::vector<VariableArgument> jvm;
  };
  // The chain is read from front to back. A modern version appends to what came before, a legacy
  // one replaces both lists and a bare one leaves them alone. So "--a" followed by legacy "--x 1"
  // gives "--x", "1" and the default JVM arguments. The legacy string is split at runs of blanks
  // and tabs, and no empty words come out.
  const std::vector<Case> cases{
      {"one modern version", {modern({"--a", "1"}, {"-Da"})}, plain({"--a", "1"}), plain({"-Da"})},
      {"two modern versions",
       {modern({"--a"}, {"-Da"}), modern({"--b"}, {"-Db"})},
       plain({"--a", "--b"}),
       plain({"-Da", "-Db"})},
      {"legacy first, runs of blanks",
       {legacy("  --x   1\t --y  ")},
       plain({"--x", "1", "--y"}),
       legacy_jvm},
      {"legacy after modern replaces both",
       {modern({"--a"}, {"-Da"}), legacy("--x 1")},
       plain({"--x", "1"}),
       legacy_jvm},
      {"modern after legacy appends",
       {legacy("--x"), modern({"--b"}, {"-Db"})},
       plain({"--x", "--b"}),
       [&] {
         // The defaults come first, then the option of the later modern version.
         auto jvm = legacy_jvm;
         jvm.emplace_back(std::string("-Db"));
         return jvm;
       }()},
      {"a later bare version changes nothing",
       {modern({"--a"}, {"-Da"}), bare()},
       plain({"--a"}),
       plain({"-Da"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto merged = merge_version_arguments(c.chain);
    ASSERT_TRUE(merged.has_value()) << merged.error().message();
    EXPECT_EQ(merged->game, c.game);
    EXPECT_EQ(merged->jvm, c.jvm);
  }
}

TEST(MergeVersionArguments, EmptyChainOrBareFirstVersionFails) {
  auto empty = merge_version_arguments({});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "Missing version metadata");

  // Being bare is an error only in first place, where there is nothing to build on; the modern
  // version after it does not help.
  const std::vector<VersionMetadata> chain{bare(), modern({"--a"}, {})};
  auto first_bare = merge_version_arguments(chain);
  ASSERT_FALSE(first_bare.has_value());
  EXPECT_EQ(first_bare.error().message(),
            "failed while processing version metadata: missing minecraft arguments for legacy "
            "version metadata");
}

TEST(ResolveAuthlibAgentJar, OnlyProvidersWithAServerGetAPath) {
  const utils::Endpoints endpoints;
  const fs::path base = "/data";
  instance::Library agent = instance::pinned_authlib_injector_library();
  const instance::AuthProviderConfig telegram = instance::TGProviderConfig{"http://tg.example"};

  // Having no agent is a normal result for these providers: the call succeeds with an empty path.
  for (const instance::AuthProviderConfig& none :
       {instance::AuthProviderConfig{instance::MicrosoftProviderConfig{}},
        instance::AuthProviderConfig{instance::OfflineProviderConfig{}}}) {
    auto jar = resolve_authlib_agent_jar(agent, base, none, endpoints);
    ASSERT_TRUE(jar.has_value());
    EXPECT_EQ(*jar, std::nullopt);
  }

  // The path does not have to exist.
  auto jar = resolve_authlib_agent_jar(agent, base, telegram, endpoints);
  ASSERT_TRUE(jar.has_value());
  // The path follows from the library name: the group is split at its dots into folders, then come
  // artifact and version, and the file is named artifact-version.jar.
  EXPECT_EQ(*jar, base / "libraries/moe/yushi/authlibinjector/1.2.8/authlibinjector-1.2.8.jar");
  jar = resolve_authlib_agent_jar(agent, base, instance::ElyByProviderConfig{}, endpoints);
  ASSERT_TRUE(jar.has_value());
  EXPECT_TRUE(jar->has_value());

  // The download entry is still present here, yet a name that cannot be split is an error and not
  // a missing agent.
  agent.name = "not-maven";
  auto invalid = resolve_authlib_agent_jar(agent, base, telegram, endpoints);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().message(),
            "failed while processing version library metadata: library 'not-maven': invalid "
            "library name (expected group:artifact:version[:classifier], got \"not-maven\")");

  // The name is still invalid, but a download entry without an artifact means there is no jar, so
  // the result is empty and the name raises no error.
  agent.downloads->artifact.reset();
  jar = resolve_authlib_agent_jar(agent, base, telegram, endpoints);
  ASSERT_TRUE(jar.has_value());
  EXPECT_EQ(*jar, std::nullopt);

  // Without downloads the name alone gives the path.
  agent = instance::Library{.name = "org.example:agent:2.0"};
  // Here "org.example:agent:2.0" becomes org/example/agent/2.0/agent-2.0.jar.
  jar = resolve_authlib_agent_jar(agent, base, telegram, endpoints);
  ASSERT_TRUE(jar.has_value());
  EXPECT_EQ(*jar, base / "libraries/org/example/agent/2.0/agent-2.0.jar");
}

TEST(LoadLaunchMetadata, ReadsMetaJsonOrWrapsTheReadError) {
  test::TempDir temp;
  const instance::InstanceDir dir(temp.path(), "pack");
  auto missing = load_launch_metadata(dir);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is<LaunchError::InstanceMetadata>());
  // Only the start is compared, as the rest depends on the path and the system's error text.
  EXPECT_TRUE(missing.error().message().starts_with(
      "failed while processing instance metadata: failed to read local JSON file: "))
      << missing.error().message();

  instance::InstanceMetadata metadata;
  metadata.id = "pack";
  metadata.default_xmx = "6G";
  metadata.versions.push_back(legacy("--x"));
  // Written by the instance code and read back through the launch code, so the two must agree on
  // the file's place and format. The whole record is compared, not just its id.
  ASSERT_TRUE(instance::write_instance_metadata(dir, metadata).has_value());
  auto read = load_launch_metadata(dir);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, metadata);
}

}  // namespace
}  // namespace tarvin::backend
