#include "fake_java.hpp"

#include <fstream>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

namespace fake_java {

void start(const char* /*self*/) {}

void hang_with_a_child(const std::string& pids_file) {
  pid_t child = ::fork();
  if (child == 0) {
    while (true) ::pause();
  }
  {
    std::ofstream pids(pids_file);
    pids << ::getpid() << ' ' << child << '\n';
  }
  while (true) ::pause();
}

}  // namespace fake_java
