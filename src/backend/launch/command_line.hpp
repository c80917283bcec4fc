#pragma once

// The game's command line: the JVM arguments, the main class and the game arguments of an
// installed instance for one account and the user's per-instance choices.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "auth/flow.hpp"
#include "backend/launch/launch_error.hpp"
#include "instance/auth_provider_config.hpp"
#include "instance/metadata.hpp"
#include "instance/user_settings.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/platform/target_platform.hpp"

namespace tarvin::backend {

inline constexpr std::string_view kLauncherName = "Tarvin Launcher";
inline constexpr std::string_view kLauncherVersion = "v0.2.0";
// The heap when neither the user nor the instance names one.
inline constexpr std::uint64_t kDefaultXmxMb = 4096;

struct LaunchParams {
  std::optional<std::uint64_t> xmx_mb;
  const instance::InstanceMetadata& metadata;
  instance::AuthProviderConfig auth_provider;
  const auth::AuthResultData& account;
  std::filesystem::path data_dir;
  std::filesystem::path game_dir;
  std::optional<std::string> jvm_opts;
  bool online = false;  // false when the launch goes on with stored data
  instance::JvmGcPreset jvm_gc_opts = instance::JvmGcPreset::Default;
  // Carried for the command line; no argument depends on it yet.
  std::optional<bool> use_native_glfw{};
  const utils::Endpoints& endpoints;  // where the providers' authlib-injector servers are
};

struct LaunchCommand {
  std::vector<std::string> jvm_args;
  std::string main_class;
  std::vector<std::string> game_args;

  friend bool operator==(const LaunchCommand&, const LaunchCommand&) = default;
};

// Libraries, rules and the classpath separator follow `platform`; on a platform whose path
// separator is "\" every "/" of the classpath is turned into one. Reads the file system only to
// check that the classpath entries and the agent jar exist. Fails with MissingClasspathEntry,
// MissingAuthlibInjector or InstanceMetadata.
std::expected<LaunchCommand, LaunchError> build_launch_command(
    const LaunchParams& params, const utils::platform::TargetPlatform& platform);

// A memory size in megabytes: "6G" or "6 g" is 6144, "3072M" and "3072" are 3072; an optional
// leading "+", blanks around the number and the suffix. None for anything else, an empty number
// or an overflow.
std::optional<std::uint64_t> parse_memory_mb(std::string_view text);

// The garbage-collector flags of a preset for the Java major version the game requires and the
// heap in megabytes.
std::vector<std::string> gc_flags(instance::JvmGcPreset preset, std::uint64_t java_major,
                                  std::uint64_t heap_mb);

using PlaceholderMap = std::unordered_map<std::string, std::string>;

// Every "${key}" whose key is in `values` replaced by its value, in one pass: an inserted value is
// never scanned again. Other placeholders stay as they are.
std::string substitute_placeholders(std::string_view text, const PlaceholderMap& values);

// ["a", "b \"q\""]: each text quoted, quotes and backslashes escaped, ", " between.
std::string format_argument_list(std::span<const std::string> args);

}  // namespace tarvin::backend
