/*
 * Evaluates allow and disallow rules for a platform: rules_allow asks rule_applies about each
 * rule, which in turn checks the operating system through os_matches and then the features.
 */
#include "instance/version/rules.hpp"

#include "instance/version/version_json.hpp"

namespace tarvin::instance {
namespace {

constexpr std::string_view kAllow = "allow";

// When both an arch and a joined name are given, both must fit. For the joined form the length is
// compared first, 7 + 1 + 5 = 13 for "windows-arm64", which keeps the index of the "-" inside the
// text.
bool os_matches(const Os& os, const TargetPlatform& platform) {
  if (os.arch && *os.arch != platform.arch) return false;
  if (!os.name) return true;
  const std::string& name = *os.name;
  if (name == platform.os) return true;
  // "windows-x86_64": the OS joined to the architecture.
  return name.size() == platform.os.size() + 1 + platform.arch.size() &&
         name.starts_with(platform.os) && name[platform.os.size()] == '-' &&
         name.ends_with(platform.arch);
}

}  // namespace

const utils::json::Record<Os>& json_codec(utils::json::For<Os>) {
  namespace json = utils::json;
  static const auto record =
      json::record<Os>("Os", json::field("name", &Os::name), json::field("arch", &Os::arch));
  return record;
}

const utils::json::Record<Rule>& json_codec(utils::json::For<Rule>) {
  namespace json = utils::json;
  static const auto record =
      json::record<Rule>("Rule", json::field("action", &Rule::action), json::field("os", &Rule::os),
                         json::field("features", &Rule::features));
  return record;
}

bool rule_applies(const Rule& rule, const TargetPlatform& platform) {
  if (rule.os && !os_matches(*rule.os, platform)) return false;
  if (rule.features) {
    for (const auto& [feature, wanted] : *rule.features) {
      // A feature wanted as false needs a platform without it. An empty feature map sets no
      // condition.
      if (platform.has_feature(feature) != wanted) return false;
    }
  }
  return true;
}

// The order of the rules does not change the result. With an unconditional "allow" and a
// "disallow" for one system, that system gets false and other systems get true.
bool rules_allow(std::span<const Rule> rules, const TargetPlatform& platform) {
  bool allowed = false;
  for (const Rule& rule : rules) {
    if (!rule_applies(rule, platform)) continue;
    if (rule.action != kAllow) return false;
    allowed = true;
  }
  return allowed;
}

}  // namespace tarvin::instance

// Stands outside the namespace above because an explicit instantiation must be written in a
// namespace that encloses the template.
template class tarvin::utils::json::Record<tarvin::instance::Rule>;
