#pragma once

// The part of the process tests' child that differs by system.

#include <string>

namespace process_child {

// Standard output and error without line-ending translation.
void use_binary_streams();

// Runs a mode only this system has and returns the exit code; 2 for a mode it does not know.
int run_system_mode(const std::string& mode, int argc, char** argv);

}  // namespace process_child
