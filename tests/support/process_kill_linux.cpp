#include "support/process_kill.hpp"

#include <csignal>

#include <sys/wait.h>

namespace tarvin::test {

static_assert(kTerminatedExitCode == 128 + SIGTERM);

void kill_process(int pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);  // fails at once for a process that is not our child
}

void terminate_process(int pid) {
  if (pid > 0) ::kill(pid, SIGTERM);
}

}  // namespace tarvin::test
