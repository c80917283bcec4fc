/*
 * Forks and reaps a child for an ended process id, and signals a child while no end is recorded.
 */
#include "support/child_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvin::test {

pid_t ended_process_id() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

void ChildProcess::send_signal(int signal) const {
  if (running()) ::kill(pid_, signal);
}

}  // namespace tarvin::test
