#include "support/child_process.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <windows.h>

namespace tarvin::test {

pid_t ended_process_id() {
  // The system's command interpreter, which every Windows (and Wine) has, told to end at once.
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  auto child = ChildProcess::spawn(
      {.program = std::filesystem::path(std::wstring(folder, length)) / "cmd.exe",
       .args = {"/c", "exit"}});
  if (!child || !child->wait_for(std::chrono::minutes(1))) {
    std::fprintf(stderr, "test: cannot run cmd.exe for an ended process id\n");
    std::abort();
  }
  return child->pid();
}

void ChildProcess::send_signal(int /*signal*/) const {
  if (running()) kill();
}

}  // namespace tarvin::test
