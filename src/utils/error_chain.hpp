#pragma once

// An error and its causes on one line, as log lines and failure texts show them.

#include <string>

#include "utils/error.hpp"

namespace tarvin::utils {

// The message, then the message of each cause from the immediate one to the root, each after
// ": ", leaving out a cause whose text the line already holds.
std::string error_with_causes(const Error& error);

}  // namespace tarvin::utils
