#pragma once

// Launch argument templates of a version: plain texts, or texts guarded by platform rules.
// Placeholders ("${classpath}") are kept verbatim; launch substitutes them.

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "instance/rules.hpp"

namespace tarvin::instance {

// One text, or an ordered group of texts; a group of one stays a group.
using ArgumentValue = std::variant<std::string, std::vector<std::string>>;

struct ComplexArgument {
  ArgumentValue value;
  std::vector<Rule> rules;

  friend bool operator==(const ComplexArgument&, const ComplexArgument&) = default;
};

// A plain text used everywhere, or a rule-guarded entry.
using VariableArgument = std::variant<std::string, ComplexArgument>;

struct Arguments {
  std::vector<VariableArgument> game;
  std::vector<VariableArgument> jvm;

  friend bool operator==(const Arguments&, const Arguments&) = default;
};

// The texts the templates give on `platform`, in order: a plain entry gives itself; a guarded
// entry whose rules allow the platform gives its text or every text of its group.
std::vector<std::string> argument_texts(std::span<const VariableArgument> templates,
                                        const TargetPlatform& platform);

}  // namespace tarvin::instance
