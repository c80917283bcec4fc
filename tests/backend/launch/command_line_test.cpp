/*
 * Checks how a version chain, an account and launch settings become the argument list of a Java
 * process. Two tests run recorded upstream version files through build_launch_command and compare
 * the whole list with stored goldens; the fixture tests build a tiny one-version chain in a
 * temporary folder and vary one input at a time. Because the builder refuses classpath files that
 * do not exist, the helpers first create empty ones. Smaller tests call the memory parser, the
 * collector presets and the list formatter directly. A fixed Windows target keeps the expected
 * texts independent of the host.
 */
#include "backend/launch/command_line.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "utils/platform/path_text.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
using instance::InstanceMetadata;
using instance::JvmGcPreset;
using instance::VersionMetadata;
using utils::platform::TargetPlatform;

// The target is passed in explicitly, so rules, separators and slashes are those of Windows
// wherever the tests run.
const TargetPlatform& windows() { return TargetPlatform::windows_x86_64(); }

// A bad text is reported with a non-fatal check, since a function that returns a value cannot use
// ASSERT. The caller then goes on with empty metadata.
VersionMetadata parse_version(std::string_view json) {
  auto parsed = instance::parse_version_metadata_json(json);
  EXPECT_TRUE(parsed.has_value()) << json;
  return parsed ? std::move(*parsed) : VersionMetadata{};
}

// A file that cannot be opened gives an empty text, which shows up as a parse failure in
// parse_version.
VersionMetadata version_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return parse_version(bytes.str());
}

fs::path upstream(std::string_view relative) {
  return fs::path(TARVIN_FIXTURES_DIR) / "upstream" / relative;
}

// The uuid text must be valid, because the parse result is dereferenced without a check.
auth::AuthResultData account(std::string name, std::string uuid, std::string token) {
  return auth::AuthResultData{
      .access_token = std::move(token),
      .refresh_token = std::nullopt,
      .user_info = {.uuid = *utils::Uuid::parse(uuid), .username = std::move(name)}};
}

// This is the order Java expects: its own options, then the main class, then the arguments handed
// to the game.
std::vector<std::string> argv(const LaunchCommand& command) {
  std::vector<std::string> out = command.jvm_args;
  out.push_back(command.main_class);
  out.insert(out.end(), command.game_args.begin(), command.game_args.end());
  return out;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. With "a/b" and "/" to "//", the hit at 1 gives "a//b" and the search resumes
// at 3. The searched text must not be empty, as an empty one matches at every position.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Binary mode keeps a carriage return at the end of a line, so the goldens must be stored with
// plain newlines. A missing file gives an empty list, which the golden test checks for.
std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The files of every classpath entry of a golden, made empty under `data`.
void make_classpath_files(const std::vector<std::string>& golden, const fs::path& data) {
  // The bound keeps golden[i + 1] inside the list. Adding on the left also handles an empty list,
  // where size() - 1 would wrap around.
  for (std::size_t i = 0; i + 1 < golden.size(); ++i) {
    if (golden[i] != "-cp") continue;
    // The goldens hold Windows paths; forward slashes make them usable as real paths on the host.
    std::string entries = replace_all(golden[i + 1], "\\", "/");
    std::size_t start = 0;
    // The last entry has no separator after it, so its end is the text's size and start then
    // passes the size, which ends the loop. For "a;b" the entries are [0,1) and [2,3), and start
    // becomes 4.
    while (start <= entries.size()) {
      std::size_t end = std::min(entries.find(';', start), entries.size());
      std::string entry = entries.substr(start, end - start);
      test::write_file(replace_all(entry, "<data>", data.string()), "");
      start = end + 1;
    }
  }
}

// The data folder in the texts of a command line, in both spellings, as "<data>".
std::vector<std::string> with_data_marker(std::vector<std::string> args, const fs::path& data) {
  const std::string text = utils::platform::display_path(data);
  for (std::string& arg : args) {
    arg = replace_all(arg, text, "<data>");
    // Some arguments, such as the classpath, are written with the target's backslashes, while
    // others keep the text of display_path, so both forms of the folder have to be replaced.
    arg = replace_all(arg, replace_all(text, "/", "\\"), "<data>");
  }
  return args;
}

// One recorded launch. The name selects the golden file, "argv_<name>.txt", and the versions are
// listed in chain order with the base game first, since the first one supplies the Java version.
struct GoldenLaunch {
  std::string name;
  std::vector<std::string> versions;
  auth::AuthResultData account;
  instance::AuthProviderConfig provider;
  bool online;
  std::optional<std::uint64_t> xmx_mb;
  std::optional<std::string> jvm_opts;
};

TEST(CommandLineGolden, WindowsProfileArgvOfRealChainsMatchesTheGoldens) {
  // The two launches are opposites: a chain of two files, online, with an auth server, a set heap
  // and extra options, against a single file, offline, with nothing set. The extra options have
  // blanks at both ends and a token placeholder that must come through unreplaced.
  const std::vector<GoldenLaunch> launches{
      {"1.20.1-forge",
       {"mojang/versions/1.20.1.json", "forge/version_manifests/1.20.1-47.4.23.json"},
       account("Steve", "0123abcd-4567-89ef-0123-456789abcdef", "token-forge"),
       instance::TGProviderConfig{.auth_base_url = "http://auth.example/api"},
       true,
       2048,
       " -Dtarvin.a=1\t-Dtarvin.b=${auth_access_token} "},
      {"1.12.2",
       {"mojang/versions/1.12.2.json"},
       account("Alex", "fedcba98-7654-3210-fedc-ba9876543210", "token-legacy"),
       instance::OfflineProviderConfig{},
       false,
       std::nullopt,
       std::nullopt},
  };
  for (const GoldenLaunch& launch : launches) {
    SCOPED_TRACE(launch.name);
    test::TempDir temp;
    const fs::path data = temp.path() / "data";
    const auto golden = read_lines(fs::path(TARVIN_SOURCE_DIR) / "tests/backend/launch/data" /
                                   ("argv_" + launch.name + ".txt"));
    // Without this stop, a missing golden would lead to a confusing mismatch further down.
    ASSERT_FALSE(golden.empty());
    make_classpath_files(golden, data);
    // The agent jar is not covered by make_classpath_files, which looks at "-cp" alone, yet an
    // online launch with an auth server fails if the jar is absent.
    test::write_file(data / "libraries/moe/yushi/authlibinjector/1.2.8/authlibinjector-1.2.8.jar",
                     "");

    InstanceMetadata metadata;
    for (const std::string& file : launch.versions) {
      metadata.versions.push_back(version_file(upstream(file)));
    }
    metadata.overrides_applied = true;
    const utils::Endpoints endpoints;
    const LaunchParams params{.xmx_mb = launch.xmx_mb,
                              .metadata = metadata,
                              .auth_provider = launch.provider,
                              .account = launch.account,
                              .data_dir = data,
                              .game_dir = data / "instances" / "pack" / "minecraft",
                              .jvm_opts = launch.jvm_opts,
                              .online = launch.online,
                              .jvm_gc_opts = JvmGcPreset::Default,
                              .endpoints = endpoints};
    auto command = build_launch_command(params, windows());
    ASSERT_TRUE(command.has_value()) << command.error().message();
    // The temporary folder differs from run to run, so its path is turned back into the marker
    // before comparing.
    EXPECT_EQ(with_data_marker(argv(*command), data), golden);
  }
}

// ---- Small chains ---------------------------------------------------------------------------

class CommandLineTest : public ::testing::Test {
 protected:
  fs::path data() const { return temp_.path() / "data"; }

  // A one-version chain "1.0" with an asset index and the given libraries and arguments.
  InstanceMetadata chain(std::string_view libraries = "[]",
                         std::string_view arguments = R"({"game": [], "jvm": []})",
                         std::string_view extra = "") {
    // Doubled braces in the format text stand for single ones. The extra text is put in just
    // before the object's closing brace, so it must begin with a comma, as in `, "javaVersion":
    // {...}`.
    InstanceMetadata metadata;
    metadata.versions.push_back(parse_version(fmt::format(
        R"({{"id": "1.0", "mainClass": "Main", "libraries": {}, "arguments": {},
             "assetIndex": {{"id": "5", "sha1": "", "size": 0, "totalSize": 0,
                             "url": "https://example.invalid/5.json"}}{}}})",
        libraries, arguments, extra)));
    metadata.overrides_applied = true;
    // The client jar must exist for the command to be built. Every call writes it again, so a test
    // that wants it missing has to remove it after calling chain().
    test::write_file(data() / "versions/1.0/1.0.jar", "");
    return metadata;
  }

  // The defaults are the quietest launch: offline, no collector flags, no extra options. The
  // result refers to the given metadata and does not copy it, so the metadata must outlive it, and
  // changes made to the metadata afterwards are seen by the next build. Several tests rely on
  // that.
  LaunchParams params(const InstanceMetadata& metadata) const {
    return LaunchParams{.xmx_mb = std::nullopt,
                        .metadata = metadata,
                        .auth_provider = instance::OfflineProviderConfig{},
                        .account = account_,
                        .data_dir = data(),
                        .game_dir = data() / "game",
                        .jvm_opts = std::nullopt,
                        .online = false,
                        .jvm_gc_opts = JvmGcPreset::None,
                        .endpoints = endpoints_};
  }

  std::string path_text(const fs::path& path) const { return utils::platform::display_path(path); }

  test::TempDir temp_;
  utils::Endpoints endpoints_;
  auth::AuthResultData account_ =
      account("Steve", "00000000-0000-0000-0000-0000000000ab", "secret-token");
};

TEST_F(CommandLineTest, ClasspathKeepsFirstOfDuplicatesAndSkipsNativesOnlyLibraries) {
  // Files are made for the two real libraries only. If the natives-only entry were put on the
  // classpath, the build would fail on its missing file.
  test::write_file(data() / "libraries/a/b/1/b-1.jar", "");
  test::write_file(data() / "libraries/c/d/2/d-2.jar", "");
  // Three ways to describe a library: by name alone, which resolves to its maven path; with
  // downloads but no artifact, which is left out; and with an artifact that gives no path, which
  // falls back to the maven path. The classpath is requested as a game argument, so it can be
  // compared as a single text.
  const InstanceMetadata metadata = chain(R"([
      {"name": "a:b:1"},
      {"name": "natives:only:1", "downloads": {"classifiers": {}}},
      {"name": "c:d:2", "downloads": {"artifact": {"sha1": "", "size": 0, "url": ""}}},
      {"name": "a:b:1"}])",
                                          R"({"game": ["${classpath}"], "jvm": []})");
  auto command = build_launch_command(params(metadata), windows());
  ASSERT_TRUE(command.has_value()) << command.error().message();
  // The libraries keep the order of the chain, the repeated a:b:1 counts once at its first place,
  // and the client jar comes last.
  const std::string expected = replace_all(path_text(data() / "libraries/a/b/1/b-1.jar") + ";" +
                                               path_text(data() / "libraries/c/d/2/d-2.jar") + ";" +
                                               path_text(data() / "versions/1.0/1.0.jar"),
                                           "/", "\\");
  EXPECT_EQ(command->game_args, std::vector<std::string>{expected});

  // The host profile keeps its own separators.
  TargetPlatform host = windows();
  // Only the two separators differ from the Windows profile, so the same entries must come out
  // joined and slashed differently.
  host.classpath_separator = ':';
  host.path_separator = '/';
  command = build_launch_command(params(metadata), host);
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->game_args.front(), replace_all(replace_all(expected, "\\", "/"), ";", ":"));
}

TEST_F(CommandLineTest, MemoryTextsChooseTheHeap) {
  // An explicit size in megabytes wins over the metadata's text, and a text that cannot be read
  // counts as absent, giving 4096.
  struct Case {
    std::optional<std::uint64_t> xmx_mb;
    std::optional<std::string> default_xmx;
    std::string expected;
  };
  // "6G" is 6 * 1024 = 6144. In the overflow case the number is 2^54, and times 1024 it is 2^64,
  // one more than 64 bits can hold.
  const std::vector<Case> cases{
      {2048, "6G", "-Xmx2048M"},
      {std::nullopt, "6G", "-Xmx6144M"},
      {std::nullopt, " 3072 m ", "-Xmx3072M"},
      {std::nullopt, "+512", "-Xmx512M"},
      {std::nullopt, "abc", "-Xmx4096M"},
      {std::nullopt, std::nullopt, "-Xmx4096M"},
      {std::nullopt, "G", "-Xmx4096M"},
      {std::nullopt, "-1", "-Xmx4096M"},
      {std::nullopt, "18014398509481984G", "-Xmx4096M"},  // overflows when multiplied
      {256, std::nullopt, "-Xmx256M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.default_xmx.value_or("<none>"));
    InstanceMetadata metadata = chain();
    metadata.default_xmx = c.default_xmx;
    LaunchParams p = params(metadata);
    p.xmx_mb = c.xmx_mb;
    auto command = build_launch_command(p, windows());
    ASSERT_TRUE(command.has_value());
    // The whole list is compared, so this also fixes the order of the constant options and shows
    // that the None preset adds nothing.
    EXPECT_EQ(command->jvm_args,
              (std::vector<std::string>{"-Xms512M", c.expected, "-Duser.language=en",
                                        "-Dfile.encoding=UTF-8"}));
  }
}

TEST(ParseMemoryMb, ReadsSuffixesSignsAndRefusesTheRest) {
  // The result is in megabytes: G multiplies by 1024, while M or no suffix leaves the number as it
  // is.
  EXPECT_EQ(parse_memory_mb("4G"), 4096U);
  // Blanks are accepted around the text and between number and suffix, and the suffix may be lower
  // case. Blanks between digits are refused, as "1 2" below shows.
  EXPECT_EQ(parse_memory_mb("\u2003 2 g\t"), 2048U);  // Unicode blanks are trimmed too
  EXPECT_EQ(parse_memory_mb("1024"), 1024U);
  EXPECT_EQ(parse_memory_mb("+7M"), 7U);
  // The largest 64-bit value still parses without a suffix; the same number plus one is among the
  // refused texts.
  EXPECT_EQ(parse_memory_mb("18446744073709551615"), 18446744073709551615ULL);
  for (std::string_view bad :
       {"", " ", "M", "+", "++1", "1.5G", "1 2", "0x10", "18446744073709551616", "5K"}) {
    EXPECT_EQ(parse_memory_mb(bad), std::nullopt) << bad;
  }
}

TEST(GcFlags, PresetsFollowJavaVersionAndHeap) {
  // Flags are compared in order, so reordering them in the preset breaks the test even though the
  // set is the same.
  const std::vector<std::string> g1{"-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC",
                                    "-XX:G1NewSizePercent=20",          "-XX:G1ReservePercent=20",
                                    "-XX:MaxGCPauseMillis=50",          "-XX:G1HeapRegionSize=32M",
                                    "-XX:+DisableExplicitGC",           "-XX:+AlwaysPreTouch",
                                    "-XX:+ParallelRefProcEnabled"};
  const std::vector<std::string> zgc{"-XX:+UseZGC", "-XX:+ZGenerational",
                                     "-XX:+UseStringDeduplication"};
  // From Java 22 on the generational flag is left out; the rest of the ZGC list is unchanged.
  const std::vector<std::string> zgc22{"-XX:+UseZGC", "-XX:+UseStringDeduplication"};
  struct Case {
    JvmGcPreset preset;
    std::uint64_t java;
    std::uint64_t heap;
    // The cases refer to the vectors above, which is why the empty list has a name too: it must
    // live as long as the cases.
    const std::vector<std::string>& expected;
  };
  const std::vector<std::string> none;
  // The default preset takes ZGC when Java is at least 21 and the heap at least 8192 MB, so 8191
  // or Java 17 falls back to G1. A preset named outright ignores both limits: ZGC is given even
  // for Java 8 with 1024 MB, and G1 stays G1 for Java 21 with 16384.
  const std::vector<Case> cases{
      {JvmGcPreset::Default, 21, 8192, zgc}, {JvmGcPreset::Default, 22, 8192, zgc22},
      {JvmGcPreset::Default, 21, 8191, g1},  {JvmGcPreset::Default, 17, 16384, g1},
      {JvmGcPreset::Default, 8, 16384, g1},  {JvmGcPreset::Zgc, 8, 1024, zgc},
      {JvmGcPreset::Zgc, 22, 1024, zgc22},   {JvmGcPreset::G1gc, 21, 16384, g1},
      {JvmGcPreset::None, 21, 16384, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << static_cast<int>(c.preset) << " java " << c.java << " heap " << c.heap);
    EXPECT_EQ(gc_flags(c.preset, c.java, c.heap), c.expected);
  }
}

TEST_F(CommandLineTest, JavaVersionOfTheFirstVersionPicksTheDefaultPreset) {
  InstanceMetadata metadata = chain("[]", R"({"game": [], "jvm": []})",
                                    R"(, "javaVersion": {"majorVersion": 21, "component": "x"})");
  LaunchParams p = params(metadata);
  p.jvm_gc_opts = JvmGcPreset::Default;
  // This is the smallest heap for which the default preset picks ZGC, so the Java version alone
  // decides between the two builds.
  p.xmx_mb = 8192;
  auto command = build_launch_command(p, windows());
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->jvm_args.front(), "-XX:+UseZGC");
  EXPECT_EQ(command->jvm_args[1], "-XX:+ZGenerational");

  // The parameters refer to this metadata, so the second build sees the change without new
  // parameters. A chain that names no Java version is treated as too old for ZGC.
  metadata.versions.front().java_version.reset();  // Java 8
  command = build_launch_command(p, windows());
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->jvm_args.front(), "-XX:+UnlockExperimentalVMOptions");
}

TEST_F(CommandLineTest, JvmOptionsSplitAtWhiteSpaceWithoutSubstitution) {
  struct Case {
    std::optional<std::string> opts;
    std::vector<std::string> extra;
  };
  // The no-break space U+00A0 and the ideographic space U+3000 split as well, so "-Dx=" and "y"
  // become two options. A placeholder stays as typed, unlike in the chain's own arguments, so the
  // token is not filled in here.
  const std::vector<Case> cases{
      {" \t-Da=1 \t -Db=${auth_access_token}\t ", {"-Da=1", "-Db=${auth_access_token}"}},
      {"-Dx=\u00a0y\u3000-Dz", {"-Dx=", "y", "-Dz"}},
      {"", {}},
      {" \t ", {}},
      {std::nullopt, {}},
  };
  const InstanceMetadata metadata = chain();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opts.value_or("<none>"));
    LaunchParams p = params(metadata);
    p.jvm_opts = c.opts;
    auto command = build_launch_command(p, windows());
    ASSERT_TRUE(command.has_value());
    // The user's options follow the fixed ones; empty or blank text adds no empty argument.
    std::vector<std::string> expected{"-Xms512M", "-Xmx4096M", "-Duser.language=en",
                                      "-Dfile.encoding=UTF-8"};
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(command->jvm_args, expected);
  }
}

TEST_F(CommandLineTest, AgentOnlyForOnlineSignInsWithAnAuthlibServer) {
  // chain() leaves the metadata's agent library at its default, and this is the path that default
  // resolves to.
  const fs::path jar =
      data() / "libraries/moe/yushi/authlibinjector/1.2.8/authlibinjector-1.2.8.jar";
  test::write_file(jar, "");
  // The two arguments are probes: the first shows the user type filled in, and "-Dlast" shows that
  // the chain's JVM arguments come after all others.
  const InstanceMetadata metadata =
      chain("[]", R"({"game": ["--userType", "${user_type}"], "jvm": ["-Dlast"]})");
  const instance::AuthProviderConfig telegram = instance::TGProviderConfig{"http://tg.example/"};
  struct Case {
    instance::AuthProviderConfig provider;
    bool online;
    std::optional<std::string> agent;
    std::string user_type;
  };
  // An agent needs both an online launch and a provider with an authlib server, so Microsoft gets
  // none. The user type depends on being online alone: "mojang" for Microsoft too, "offline"
  // otherwise. The Ely.by URL is computed from an empty config, so the id and secret must not
  // affect it.
  const std::vector<Case> cases{
      {telegram, true, "-javaagent:" + path_text(jar) + "=http://tg.example/", "mojang"},
      {telegram, false, std::nullopt, "offline"},
      {instance::ElyByProviderConfig{"id", "secret"}, true,
       "-javaagent:" + path_text(jar) + "=" +
           std::string(
               auth::provider_authlib_url(instance::ElyByProviderConfig{}, endpoints_).value()),
       "mojang"},
      {instance::MicrosoftProviderConfig{}, true, std::nullopt, "mojang"},
      {instance::OfflineProviderConfig{}, false, std::nullopt, "offline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << provider_variant_name(c.provider) << " " << c.online);
    LaunchParams p = params(metadata);
    p.auth_provider = c.provider;
    p.online = c.online;
    // A known first collector flag marks where the agent option ends, which makes it possible to
    // check that the agent comes before everything else.
    p.jvm_gc_opts = JvmGcPreset::G1gc;
    auto command = build_launch_command(p, windows());
    ASSERT_TRUE(command.has_value()) << command.error().message();
    if (c.agent) {
      EXPECT_EQ(command->jvm_args.front(), *c.agent);
      EXPECT_EQ(command->jvm_args[1], "-XX:+UnlockExperimentalVMOptions");
    } else {
      EXPECT_EQ(command->jvm_args.front(), "-XX:+UnlockExperimentalVMOptions");
    }
    EXPECT_EQ(command->jvm_args.back(), "-Dlast");
    EXPECT_EQ(command->game_args, (std::vector<std::string>{"--userType", c.user_type}));
  }
}

// An agent library given by its name alone (no "downloads") lies at its maven path.
TEST_F(CommandLineTest, AnAgentGivenByNameAloneIsFoundAtItsMavenPath) {
  // The dots of the group become folders, so "org.example:agent:2.0" lies under
  // org/example/agent/2.0 as agent-2.0.jar.
  const fs::path jar = data() / "libraries/org/example/agent/2.0/agent-2.0.jar";
  test::write_file(jar, "");
  InstanceMetadata metadata = chain();
  metadata.authlib_injector = instance::Library{.name = "org.example:agent:2.0"};
  LaunchParams p = params(metadata);
  p.auth_provider = instance::TGProviderConfig{"http://tg.example/"};
  p.online = true;
  auto command = build_launch_command(p, windows());
  ASSERT_TRUE(command.has_value()) << command.error().message();
  EXPECT_EQ(command->jvm_args.front(), "-javaagent:" + path_text(jar) + "=http://tg.example/");
}

TEST_F(CommandLineTest, MissingOrArtifactlessAgentFails) {
  InstanceMetadata metadata = chain();
  LaunchParams p = params(metadata);
  p.auth_provider = instance::TGProviderConfig{"http://tg.example/"};
  p.online = true;
  // The agent jar is not written here. The launch must fail instead of starting without the agent.
  auto command = build_launch_command(p, windows());
  ASSERT_FALSE(command.has_value());
  EXPECT_TRUE(command.error().is<LaunchError::MissingAuthlibInjector>());
  EXPECT_EQ(command.error().message(),
            "authlib-injector is missing at " +
                path_text(data() / "libraries/moe/yushi/authlibinjector/1.2.8/"
                                   "authlibinjector-1.2.8.jar"));

  // With "downloads" present but no artifact in it, there is no fallback to the maven path, unlike
  // a library given by name alone. The reason then stands in the message where the path would be.
  metadata.authlib_injector.downloads->artifact.reset();
  command = build_launch_command(p, windows());
  ASSERT_FALSE(command.has_value());
  EXPECT_EQ(command.error().message(),
            "authlib-injector is missing at authlib-injector library has no artifact path");

  // Not online: the library is never looked at.
  p.online = false;
  EXPECT_TRUE(build_launch_command(p, windows()).has_value());
}

TEST_F(CommandLineTest, ChainArgumentsFollowRulesAndKeepUnknownAndEmptyTexts) {
  // A ruled argument is kept if the last matching rule allows it. The demo feature is off and
  // custom resolution is on; "x86" does not match the 64-bit target; allowing everyone and then
  // disallowing Windows drops the argument. An empty rule list drops it as well, which is easily
  // taken for "no restriction".
  const InstanceMetadata metadata = chain("[]", R"({
      "game": [
        "--username", "${auth_player_name}", "--clientId", "${clientid}", "--xuid", "${auth_xuid}",
        "${quickPlayPath}", "a${unknown}b${version_name}", "${", "${unterminated",
        {"rules": [{"action": "allow", "features": {"is_demo_user": true}}], "value": "--demo"},
        {"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}],
         "value": ["--width", "${resolution_width}", "--height", "${resolution_height}"]},
        {"rules": [], "value": "--empty-rules"},
        {"rules": [{"action": "allow", "os": {"arch": "x86"}}], "value": "--x86"},
        {"rules": [{"action": "allow", "os": {"name": "osx"}}], "value": "--osx"},
        {"rules": [{"action": "allow"}, {"action": "disallow", "os": {"name": "windows"}}],
         "value": "--not-windows"},
        {"rules": [{"action": "allow", "os": {"name": "windows"}}], "value": ["--win", "${user_properties}"]}
      ],
      "jvm": ["-Dn=${natives_directory}", "-Dl=${library_directory}", "-Dsep=${classpath_separator}",
              "-Dbrand=${launcher_name} ${launcher_version}"]})");
  auto command = build_launch_command(params(metadata), windows());
  ASSERT_TRUE(command.has_value()) << command.error().message();
  // A known placeholder without a value becomes an empty argument, which is kept so that
  // "--clientId" still has its partner. Unknown names and unclosed "${" stay as written, and
  // "a${unknown}b${version_name}" shows both outcomes in one text.
  EXPECT_EQ(command->game_args,
            (std::vector<std::string>{"--username", "Steve", "--clientId", "", "--xuid", "",
                                      "${quickPlayPath}", "a${unknown}b1.0", "${", "${unterminated",
                                      "--width", "925", "--height", "530", "--win", "{}"}));
  // The chain has four JVM arguments and they come last, so the tail holds exactly those. The
  // brand contains a space but stays one argument, since these texts are not split.
  const std::vector<std::string> tail(command->jvm_args.end() - 4, command->jvm_args.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"-Dn=" + path_text(data() / "natives" / "1.0"),
                                            "-Dl=" + path_text(data() / "libraries"), "-Dsep=;",
                                            "-Dbrand=Tarvin Launcher v0.2.0"}));
  EXPECT_EQ(command->main_class, "Main");
}

TEST_F(CommandLineTest, InsertedValuesAreNeverScannedAgain) {
  // The name and the token are themselves written as placeholders. If inserted text were scanned
  // again, the player name would turn into the token, and the token into the uuid. The real uuid
  // is filled in without hyphens.
  account_ =
      account("${auth_access_token}", "00000000-0000-0000-0000-0000000000ab", "${auth_uuid}");
  const InstanceMetadata metadata = chain(
      "[]", R"({"game": ["${auth_player_name}:${auth_access_token}:${auth_uuid}"], "jvm": []})");
  auto command = build_launch_command(params(metadata), windows());
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->game_args,
            std::vector<std::string>{
                "${auth_access_token}:${auth_uuid}:000000000000000000000000000000ab"});
}

TEST_F(CommandLineTest, FailuresAreReportedInTheirOrder) {
  // No test file is written for this library, so it stands for a well-formed name whose jar is
  // missing.
  const std::string library = R"([{"name": "a:b:1"}])";
  struct Case {
    std::string name;
    // Each chain is built by a function just before its own check, because building it also
    // touches the disk. The first case deletes the client jar, and the chain() call of a later
    // case puts it back.
    std::function<InstanceMetadata()> make;
    std::string message;
  };
  auto without_asset_index = [&](InstanceMetadata metadata) {
    metadata.versions.front().asset_index.reset();
    return metadata;
  };
  // Several cases carry more than one fault, and the message shows which is met first: library
  // names, then the existence of classpath files, then the asset index, then the arguments. Moving
  // a step in the builder changes which error a user sees.
  const std::vector<Case> cases{
      {"bad library name before a missing client jar and asset index",
       [&] {
         InstanceMetadata metadata = without_asset_index(chain(R"([{"name": "bad"}])"));
         fs::remove(data() / "versions/1.0/1.0.jar");
         return metadata;
       },
       "failed while processing instance metadata: failed while processing version library "
       "metadata: library 'bad': invalid library name (expected "
       "group:artifact:version[:classifier], got \"bad\")"},
      {"empty chain", [] { return InstanceMetadata{}; },
       "failed while processing instance metadata: Missing version metadata"},
      {"missing library before a missing asset index",
       [&] { return without_asset_index(chain(library)); },
       "classpath entry does not exist: " + path_text(data() / "libraries/a/b/1/b-1.jar")},
      {"missing asset index before bad arguments",
       [&] {
         InstanceMetadata metadata = without_asset_index(chain());
         metadata.versions.front().arguments.reset();
         return metadata;
       },
       "failed while processing instance metadata: Missing asset index"},
      {"no arguments of either kind",
       [&] {
         InstanceMetadata metadata = chain();
         metadata.versions.front().arguments.reset();
         return metadata;
       },
       "failed while processing instance metadata: failed while processing version metadata: "
       "missing minecraft arguments for legacy version metadata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The metadata needs a name of its own, since the parameters refer to it during the build.
    const InstanceMetadata metadata = c.make();
    auto command = build_launch_command(params(metadata), windows());
    ASSERT_FALSE(command.has_value());
    EXPECT_EQ(command.error().message(), c.message);
  }

  // The client jar is a classpath entry like any other.
  const InstanceMetadata metadata = chain();
  fs::remove(data() / "versions/1.0/1.0.jar");
  auto command = build_launch_command(params(metadata), windows());
  ASSERT_FALSE(command.has_value());
  EXPECT_EQ(command.error().message(),
            "classpath entry does not exist: " + path_text(data() / "versions/1.0/1.0.jar"));
}

TEST(FormatArgumentList, QuotesAndEscapes) {
  EXPECT_EQ(format_argument_list(std::vector<std::string>{}), "[]");
  // Each text is quoted, with quotes and backslashes escaped by a backslash, so an empty argument
  // stays visible as "" and one with spaces cannot be mistaken for two.
  EXPECT_EQ(format_argument_list(std::vector<std::string>{"a", "b \"q\" \\", ""}),
            R"(["a", "b \"q\" \\", ""])");
}

}  // namespace
}  // namespace tarvin::backend
