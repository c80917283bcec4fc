/*
 * Gets its sleeping child by starting this same executable again with an environment variable set;
 * start finds the variable in the new process and sleeps before main touches the fake's files.
 */
#include "fake_java.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <windows.h>
#include <fcntl.h>
#include <io.h>

namespace fake_java {
namespace {

constexpr const char* kChildVariable = "TARVIN_FAKE_JAVA_SLEEPING_CHILD";

[[noreturn]] void sleep_for_ever() {
  while (true) Sleep(INFINITE);
}

}  // namespace

void start(const char* /*self*/) {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  if (std::getenv(kChildVariable) != nullptr) sleep_for_ever();
}

void hang_with_a_child(const std::string& pids_file) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // Must be set before CreateProcessW, whose null environment argument gives the child a copy of
  // this process's variables.
  SetEnvironmentVariableA(kChildVariable, "1");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Stays 0 when the child can't be started, and is then written to the file as 0.
  DWORD child = 0;
  if (CreateProcessW(self, nullptr, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                     &startup, &info)) {
    child = info.dwProcessId;
    // Closing the handles doesn't end the child.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  SetEnvironmentVariableA(kChildVariable, nullptr);
  {
    std::ofstream pids(pids_file);
    pids << GetCurrentProcessId() << ' ' << child << '\n';
  }
  sleep_for_ever();
}

unsigned long process_id() { return GetCurrentProcessId(); }

void crash() {
  // The code an unhandled access violation ends a process with, without the debugger Wine would
  // start for a real one.
  constexpr UINT kAccessViolation = 0xC0000005;
  TerminateProcess(GetCurrentProcess(), kAccessViolation);
  sleep_for_ever();
}

}  // namespace fake_java
