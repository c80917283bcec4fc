#pragma once

// The part of the fake Java executable that differs by system.

#include <string>

namespace fake_java {

// First thing in main: sets the standard streams to pass bytes unchanged, and turns a process
// that hang_with_a_child started into the sleeping child.
void start(const char* self);

// Starts a child that sleeps too, writes "<pid> <child pid>" to `pids_file` and never returns.
[[noreturn]] void hang_with_a_child(const std::string& pids_file);

// This process's id as the system names it.
unsigned long process_id();

// Ends the process as a crash of the game would end it: SIGABRT here, an access violation's
// NTSTATUS (0xC0000005) as the exit code on Windows.
[[noreturn]] void crash();

}  // namespace fake_java
