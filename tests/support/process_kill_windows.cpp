/*
 * Ends processes by id through one helper that opens a handle, terminates and optionally waits.
 */
#include "support/process_kill.hpp"

#include <windows.h>

namespace tarvin::test {
namespace {

void end_with(int pid, UINT code, bool wait) {
  // SYNCHRONIZE is the right that the wait below needs; a process that cannot be opened is left
  // alone.
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return;
  TerminateProcess(process, code);
  if (wait) WaitForSingleObject(process, 60 * 1000);
  CloseHandle(process);
}

}  // namespace

void kill_process(int pid) { end_with(pid, 1, true); }

void terminate_process(int pid) { end_with(pid, kTerminatedExitCode, false); }

}  // namespace tarvin::test
