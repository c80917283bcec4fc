/*
 * Builds the fake's system calls on fork, pause and abort; the forked child sleeps where it is, so
 * start has nothing to do.
 */
#include "fake_java.hpp"

#include <csignal>
#include <cstdlib>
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
    // The block closes the file, so both ids are written before this process sleeps.
    std::ofstream pids(pids_file);
    pids << ::getpid() << ' ' << child << '\n';
  }
  while (true) ::pause();
}

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

void crash() {
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

}  // namespace fake_java
