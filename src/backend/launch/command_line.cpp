/*
 * Turns an installed instance, an account and the user's choices into the JVM arguments, main
 * class and game arguments of one launch. build_launch_command settles the classpath first, then
 * lays down the built-in and user JVM options, and last fills the version templates from one
 * placeholder map. The first version of the chain supplies the natives folder, asset index and
 * required Java; the last supplies the client jar, main class and version name. The first failure
 * ends the work and is returned as a LaunchError; no process is started here.
 */
#include "backend/launch/command_line.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_set>
#include <utility>

#include "auth/provider.hpp"
#include "backend/launch/preparation.hpp"
#include "instance/version/arguments.hpp"
#include "instance/version/library_path.hpp"
#include "instance/version/platform_selection.hpp"
#include "utils/files/paths.hpp"
#include "utils/platform/path_text.hpp"
#include "utils/text/text.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
using MetadataError = instance::InstanceMetadataError;
using utils::platform::display_path;

LaunchError metadata_error(instance::InstanceMetadataError error) {
  return LaunchError::InstanceMetadata{std::move(error)};
}

LaunchError invalid_version_id(utils::UnsafePathError error) {
  return metadata_error(MetadataError::VersionMetadata{
      instance::VersionMetadataError::InvalidVersionId{std::move(error)}});
}

// Asks only whether the file system can report on the path: the file is not opened, and a
// directory passes too.
bool metadata_readable(const fs::path& path) {
  std::error_code error;
  (void)fs::status(path, error);
  return !error;
}

// The libraries, then the client jar, each once at its first place.
std::expected<std::string, LaunchError> build_classpath(
    const LaunchParams& params, const utils::platform::TargetPlatform& platform) {
  const instance::InstanceMetadata& metadata = params.metadata;
  std::vector<fs::path> paths;
  for (const instance::Library& library :
       instance::collect_platform_libraries(metadata, platform)) {
    // A library with no download entry at all is kept: its path is derived from its name alone.
    if (library.downloads && !library.downloads->artifact) continue;  // natives only
    auto path = instance::library_path_in_dir(library.name, params.data_dir);
    if (!path)
      return std::unexpected(metadata_error(MetadataError::LibraryRemote{std::move(path.error())}));
    paths.push_back(std::move(*path));
  }
  // Guards the back() below, and also the front() and back() in build_launch_command, which runs
  // this function before it touches the versions.
  if (metadata.versions.empty())
    return std::unexpected(metadata_error(MetadataError::MissingVersionMetadata{}));
  auto jar = utils::version_jar_path(utils::RelativePath("versions"), metadata.versions.back().id);
  if (!jar) return std::unexpected(invalid_version_id(std::move(jar.error())));
  paths.push_back(utils::join_relative_path(*jar, params.data_dir));

  std::vector<std::string> entries;
  std::unordered_set<std::string> seen;
  for (const fs::path& path : paths) {
    std::string text = display_path(path);
    // Every path is checked, repeated ones included, so one absent library stops the launch here
    // and not later as a class loading error inside the game.
    if (!metadata_readable(path))
      return std::unexpected(LaunchError::MissingClasspathEntry{std::move(text)});
    // The set keeps its own copy, so the text can be moved afterwards. Paths are compared as text:
    // two spellings of one file would both stay.
    if (seen.insert(text).second) entries.push_back(std::move(text));
  }
  std::string classpath;
  for (const std::string& entry : entries) {
    if (!classpath.empty()) classpath += platform.classpath_separator;
    classpath += entry;
  }
  // Runs on the joined text, so library and jar paths are converted alike: "libraries/a.jar"
  // becomes "libraries\a.jar". The choice follows the target platform given, not the one this code
  // runs on.
  if (platform.path_separator == '\\') std::ranges::replace(classpath, '/', '\\');
  return classpath;
}

// The user's value comes first, then the instance's default, then the constant. A default that
// cannot be parsed is not an error: with no user value, "4.5G" ends up as 4096.
std::uint64_t heap_mb(const LaunchParams& params) {
  if (params.xmx_mb) return *params.xmx_mb;
  if (params.metadata.default_xmx) {
    if (auto parsed = parse_memory_mb(*params.metadata.default_xmx)) return *parsed;
  }
  return kDefaultXmxMb;
}

// Taken from the first version of the chain; 8 stands in when there are no versions or the first
// names no Java. The result only steers the collector flags.
std::uint64_t required_java_major(const instance::InstanceMetadata& metadata) {
  if (metadata.versions.empty() || !metadata.versions.front().java_version) return 8;
  return metadata.versions.front().java_version->major_version;
}

// "-javaagent:<jar>=<server>" when this sign-in talks to an authlib-injector server.
std::expected<std::optional<std::string>, LaunchError> agent_argument(const LaunchParams& params) {
  // Without an online sign-in no agent is added, even when the provider has a server, and a
  // missing agent jar cannot stop such a launch.
  if (!params.online) return std::nullopt;
  auto url = auth::provider_authlib_url(params.auth_provider, params.endpoints);
  if (!url) return std::nullopt;
  auto jar = resolve_authlib_agent_jar(params.metadata.authlib_injector, params.data_dir,
                                       params.auth_provider, params.endpoints);
  if (!jar) return std::unexpected(metadata_error(std::move(jar.error())));
  // Two levels of failure: the outer result reports a path that could not be resolved, the inner
  // empty one that no artifact path is known. Past this point the provider needs the agent, so its
  // absence is an error and not a launch without it.
  if (!*jar) {
    return std::unexpected(
        LaunchError::MissingAuthlibInjector{"authlib-injector library has no artifact path"});
  }
  std::string text = display_path(**jar);
  if (!metadata_readable(**jar))
    return std::unexpected(LaunchError::MissingAuthlibInjector{std::move(text)});
  return "-javaagent:" + text + "=" + *url;
}

// The platform rules choose the texts first, then each is filled in separately. A value with
// blanks, such as a folder name, therefore stays inside its one argument.
void append_substituted(std::vector<std::string>& out,
                        std::span<const instance::VariableArgument> templates,
                        const utils::platform::TargetPlatform& platform,
                        const PlaceholderMap& values) {
  for (const std::string& text : instance::argument_texts(templates, platform)) {
    out.push_back(substitute_placeholders(text, values));
  }
}

}  // namespace

// At most one unit letter is cut off, with blanks trimmed before and after it. "6 g" becomes "6"
// with factor 1024 and gives 6144; a lone "G" leaves an empty text and gives nothing.
std::optional<std::uint64_t> parse_memory_mb(std::string_view text) {
  text = utils::trim_white_space(text);
  std::uint64_t factor = 1;
  if (!text.empty()) {
    char last = text.back();
    if (last == 'M' || last == 'm' || last == 'G' || last == 'g') {
      if (last == 'G' || last == 'g') factor = 1024;
      text.remove_suffix(1);
      text = utils::trim_white_space(text);
    }
  }
  // std::from_chars does not accept a leading "+", so it is removed by hand. A minus sign is
  // refused because the target type is unsigned.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use and still reports success, so the end
  // has to be compared too: "4.5" stops at the dot and is refused.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Compared by division, since the product itself would wrap around before it could be checked.
  if (value > std::numeric_limits<std::uint64_t>::max() / factor) return std::nullopt;
  return value * factor;
}

std::vector<std::string> gc_flags(instance::JvmGcPreset preset, std::uint64_t java_major,
                                  std::uint64_t heap) {
  auto zgc = [&] {
    std::vector<std::string> flags{"-XX:+UseZGC"};
    if (java_major < 22) flags.emplace_back("-XX:+ZGenerational");
    flags.emplace_back("-XX:+UseStringDeduplication");
    return flags;
  };
  auto g1 = [] {
    // G1NewSizePercent is an experimental HotSpot option, so the unlock flag has to stay ahead of
    // it in the list.
    return std::vector<std::string>{"-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC",
                                    "-XX:G1NewSizePercent=20",          "-XX:G1ReservePercent=20",
                                    "-XX:MaxGCPauseMillis=50",          "-XX:G1HeapRegionSize=32M",
                                    "-XX:+DisableExplicitGC",           "-XX:+AlwaysPreTouch",
                                    "-XX:+ParallelRefProcEnabled"};
  };
  switch (preset) {
    // Both limits must be met: Java 21 with 8192 MB gives ZGC, Java 21 with 4096 MB or Java 17
    // with 16384 MB gives G1. The explicit presets below ignore the heap.
    case instance::JvmGcPreset::Default: return java_major >= 21 && heap >= 8192 ? zgc() : g1();
    case instance::JvmGcPreset::Zgc: return zgc();
    case instance::JvmGcPreset::G1gc: return g1();
    case instance::JvmGcPreset::None: return {};
  }
  return {};
}

// With a = "1", "x${a}${b}" gives "x1${b}": text before a placeholder is copied, a known key is
// replaced, an unknown one survives.
std::string substitute_placeholders(std::string_view text, const PlaceholderMap& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t open = text.find("${", at);
    if (open == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    std::size_t close = text.find('}', open + 2);
    if (close == std::string_view::npos) {
      // No closing brace is left, so the rest, "${" included, is copied unchanged after the loop.
      at = open;
      break;
    }
    auto found = values.find(std::string(text.substr(open + 2, close - open - 2)));
    if (found == values.end()) {
      // Not ours: keep the "$" and look for a placeholder again from the next character.
      out += '$';
      // Moving on by one character and not past the brace finds a placeholder nested in an unknown
      // one: with a = "1", "${x${a}" gives "${x1".
      at = open + 1;
      continue;
    }
    out += found->second;
    at = close + 1;
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

// Meant for display: the escapes show where an argument begins and ends. Line breaks and other
// control characters pass through as they are.
std::string format_argument_list(std::span<const std::string> args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : args[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

std::expected<LaunchCommand, LaunchError> build_launch_command(
    const LaunchParams& params, const utils::platform::TargetPlatform& platform) {
  const instance::InstanceMetadata& metadata = params.metadata;
  // Has to come first: it fails on an empty version list, which makes the front() and back() below
  // valid.
  auto classpath = build_classpath(params, platform);
  if (!classpath) return std::unexpected(std::move(classpath.error()));

  const instance::VersionMetadata& first = metadata.versions.front();
  const instance::VersionMetadata& last = metadata.versions.back();
  auto natives = utils::natives_dir(first.id);
  if (!natives) return std::unexpected(invalid_version_id(std::move(natives.error())));
  if (!first.asset_index)
    return std::unexpected(metadata_error(MetadataError::MissingAssetIndex{}));

  const std::uint64_t heap = heap_mb(params);
  std::vector<std::string> jvm_args =
      gc_flags(params.jvm_gc_opts, required_java_major(metadata), heap);
  jvm_args.emplace_back("-Xms512M");
  jvm_args.push_back(fmt::format("-Xmx{}M", heap));
  jvm_args.emplace_back("-Duser.language=en");
  jvm_args.emplace_back("-Dfile.encoding=UTF-8");
  // User options follow the built-in ones, and HotSpot takes the last of repeated settings, so a
  // user's "-Xmx2G" overrides the heap computed above. The collector flags were still chosen from
  // the computed heap.
  if (params.jvm_opts) {
    for (std::string_view option : utils::split_on_white_space(*params.jvm_opts)) {
      jvm_args.emplace_back(option);
    }
  }
  auto agent = agent_argument(params);
  if (!agent) return std::unexpected(std::move(agent.error()));
  // Inserted at the very front, ahead of the collector flags and the user's options.
  if (*agent) jvm_args.insert(jvm_args.begin(), std::move(**agent));

  auto templates = merge_version_arguments(metadata.versions);
  if (!templates) return std::unexpected(metadata_error(std::move(templates.error())));

  // One map serves both template lists. It holds the access token, so the finished argument lists
  // may contain it in plain text and must be masked before they are logged.
  const PlaceholderMap values{
      {"natives_directory", display_path(utils::join_relative_path(*natives, params.data_dir))},
      {"launcher_name", std::string(kLauncherName)},
      {"launcher_version", std::string(kLauncherVersion)},
      {"classpath", *classpath},
      {"classpath_separator", std::string(1, platform.classpath_separator)},
      {"library_directory", display_path(params.data_dir / "libraries")},
      {"auth_player_name", params.account.user_info.username},
      {"version_name", last.id},
      {"game_directory", display_path(params.game_dir)},
      {"assets_root", display_path(params.data_dir / "assets")},
      {"assets_index_name", first.asset_index->id},
      {"auth_uuid", utils::hex_lower(params.account.user_info.uuid.bytes())},
      {"auth_access_token", params.account.access_token},
      {"clientid", ""},
      {"auth_xuid", ""},
      {"user_type", params.online ? "mojang" : "offline"},
      {"version_type", "release"},
      {"resolution_width", "925"},
      {"resolution_height", "530"},
      {"user_properties", "{}"},
  };
  // The template arguments go behind the fixed and user options. Only they are substituted: a
  // "${...}" in the user's own options is passed on literally.
  append_substituted(jvm_args, templates->jvm, platform, values);
  LaunchCommand command{
      .jvm_args = std::move(jvm_args), .main_class = last.main_class, .game_args = {}};
  append_substituted(command.game_args, templates->game, platform, values);
  return command;
}

}  // namespace tarvin::backend
