#pragma once

// Ends a process a test started by its id, where the test no longer holds its handle (the game
// a closed launcher left running), or where the test plays the user who closes it.

namespace tarvin::test {

// Kills the process and the process group it leads (on Windows the process), then waits until
// it has ended, reaping it when it is this process's child. Gives up after a minute.
void kill_process(int pid);

// The exit code of a process that terminate_process ended: 128 + SIGTERM.
inline constexpr int kTerminatedExitCode = 128 + 15;

// Asks the process to end as a user closing it does: SIGTERM. Windows has no such request for a
// program without a window, so there the process ends with kTerminatedExitCode.
void terminate_process(int pid);

}  // namespace tarvin::test
