#pragma once

// The error of patching configuration files, one variant per failure.

#include <span>
#include <string>
#include <string_view>

#include "backend/install/toml_edit.hpp"
#include "instance/content/content_rules.hpp"
#include "utils/error.hpp"
#include "utils/json/json_fwd.hpp"

namespace tarvin::backend {

namespace detail {

// A variant whose text is a fixed lead followed by the held error's message; the held error is
// the cause only where `kWithSource`.
template <utils::FixedString Name, utils::FixedString Lead, class Held, bool kWithSource>
struct ConfigErrorCase {
  Held error;

  static constexpr std::string_view name = Name.view();
  std::string message() const { return std::string(Lead.view()) + error.message(); }
  std::string debug() const { return std::string(name); }
  const utils::Error* source() const noexcept {
    if constexpr (kWithSource) {
      return &error;
    } else {
      return nullptr;
    }
  }
};

}  // namespace detail

namespace config_error {

// A key path that does not fit the document, or a key or value the format cannot hold.
struct ConfigStructure {
  std::string text;

  static constexpr std::string_view name = "ConfigStructure";
  std::string message() const { return "invalid config file structure: " + text; }
  std::string debug() const { return std::string(name); }
  const utils::Error* source() const noexcept { return nullptr; }
};

}  // namespace config_error

struct ConfigPatchError
    : utils::VariantError<
          detail::ConfigErrorCase<"ReadConfig", "failed to read config file: ", utils::IoError,
                                  false>,
          detail::ConfigErrorCase<"WriteConfig", "failed to write config file: ", utils::IoError,
                                  false>,
          detail::ConfigErrorCase<"ParseJsonConfig", "failed to parse/serialize config file: ",
                                  utils::json::Error, true>,
          detail::ConfigErrorCase<"ParseYamlConfig", "failed to parse/serialize config file: ",
                                  utils::TextError, true>,
          detail::ConfigErrorCase<"SerializeYamlConfig",
                                  "failed to serialize config file: ", utils::TextError, true>,
          detail::ConfigErrorCase<"ParseTomlConfig",
                                  "failed to parse config file: ", TomlParseError, true>,
          config_error::ConfigStructure> {
  TARVIN_ERROR_CASES(ReadConfig, WriteConfig, ParseJsonConfig, ParseYamlConfig, SerializeYamlConfig,
                     ParseTomlConfig, ConfigStructure);
};

// A key path of a config option: keys and indices from the top of the document.
using KeyPath = std::span<const instance::EitherUntagged>;

// The path as a compact JSON array: ["video",0,"fov"].
std::string render_key_path(KeyPath path);

// A ConfigStructure message followed by " while applying option " and the rendered path; any
// other error unchanged.
ConfigPatchError with_option_context(ConfigPatchError error, KeyPath path);

}  // namespace tarvin::backend
