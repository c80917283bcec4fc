#pragma once

// The one text a Windows program receives as its command line, built from a program and its
// arguments so that the C runtime's parsing (the rules of CommandLineToArgvW) gives back each
// argument exactly. Pure, so it is tested on every build.
//
//   windows_command_line("C:\\Java\\bin\\java.exe", {"-version", "a b"})
//       // "\"C:\\Java\\bin\\java.exe\" -version \"a b\""

#include <span>
#include <string>
#include <string_view>

namespace tarvin::utils::platform {

// One argument: as it is when it holds no white space or quote and is not empty, else in quotes
// with each quote and the backslashes before a quote or the closing quote escaped.
std::string quote_windows_argument(std::string_view argument);

// The program in quotes (a file name holds no quote), then each argument after a space.
std::string windows_command_line(std::string_view program, std::span<const std::string> arguments);

}  // namespace tarvin::utils::platform
