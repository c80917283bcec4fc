#pragma once

// Launch argument templates of a version: plain texts, or texts guarded by platform rules.
// Placeholders ("${classpath}") are kept verbatim; launch substitutes them.

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "instance/version/rules.hpp"
#include "utils/json/json_fwd.hpp"

namespace tarvin::instance {

// One text, or an ordered group of texts; a group of one stays a group.
struct ArgumentValue : std::variant<std::string, std::vector<std::string>> {
  using variant::variant;
};

struct ComplexArgument {
  ArgumentValue value;
  std::vector<Rule> rules;

  friend bool operator==(const ComplexArgument&, const ComplexArgument&) = default;
};

// A plain text used everywhere, or a rule-guarded entry.
struct VariableArgument : std::variant<std::string, ComplexArgument> {
  using variant::variant;
};

struct Arguments {
  std::vector<VariableArgument> game;
  std::vector<VariableArgument> jvm;

  friend bool operator==(const Arguments&, const Arguments&) = default;
};

// Told apart by shape alone; "data did not match any variant of untagged enum ..." when neither
// alternative fits.
const utils::json::Untagged<ArgumentValue>& json_codec(utils::json::For<ArgumentValue>);
const utils::json::Untagged<VariableArgument>& json_codec(utils::json::For<VariableArgument>);
// Both members required, in the object form or as [value, rules].
const utils::json::Record<ComplexArgument>& json_codec(utils::json::For<ComplexArgument>);
// In the object form or as [game, jvm]; a list left out is empty, and both are always written.
const utils::json::Record<Arguments>& json_codec(utils::json::For<Arguments>);

// The texts the templates give on `platform`, in order: a plain entry gives itself; a guarded
// entry whose rules allow the platform gives its text or every text of its group.
std::vector<std::string> argument_texts(std::span<const VariableArgument> templates,
                                        const TargetPlatform& platform);

}  // namespace tarvin::instance
