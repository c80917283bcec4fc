#pragma once

// Platform rules that guard libraries and launch arguments, and their evaluation for a target
// platform.

#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "utils/json/json_fwd.hpp"
#include "utils/platform/target_platform.hpp"

namespace tarvin::instance {

using utils::platform::TargetPlatform;

// The platform condition of a rule; an absent member matches everything.
struct Os {
  std::optional<std::string> name{};  // "windows", or joined to an architecture: "windows-arm64"
  std::optional<std::string> arch{};

  friend bool operator==(const Os&, const Os&) = default;
};

struct Rule {
  std::string action;  // exactly "allow" allows; any other text disallows
  std::optional<Os> os{};
  std::optional<std::unordered_map<std::string, bool>> features{};

  friend bool operator==(const Rule&, const Rule&) = default;
};

// Read as an object or the array form [action, os, features]; "os" is an object with "name" and
// "arch" or the array form [name, arch]. Members outside these are skipped.
const utils::json::Record<Os>& json_codec(utils::json::For<Os>);
const utils::json::Record<Rule>& json_codec(utils::json::For<Rule>);

// Whether one rule's conditions all hold on `platform`.
bool rule_applies(const Rule& rule, const TargetPlatform& platform);

// False for an empty list; otherwise true when an "allow" rule applied and no other rule did. An
// applying rule of any other action ends the evaluation with false.
bool rules_allow(std::span<const Rule> rules, const TargetPlatform& platform);

}  // namespace tarvin::instance
