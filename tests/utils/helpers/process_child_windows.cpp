/*
 * Switches standard output and error to binary, so a newline stays one byte, and answers any mode
 * with 2.
 */
#include "process_child.hpp"

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <io.h>

namespace process_child {

void use_binary_streams() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

int run_system_mode(const std::string& /*mode*/, int /*argc*/, char** /*argv*/) { return 2; }

}  // namespace process_child
