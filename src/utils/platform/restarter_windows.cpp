#include "utils/platform/restarter.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <windows.h>
#include <shellapi.h>

#include "utils/platform/detail/saved_arguments.hpp"
#include "utils/platform/path_text.hpp"

namespace tarvin::utils::platform {
namespace {

// One argument quoted by the rules CommandLineToArgvW reads back.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

std::vector<std::string> saved_process_arguments() {
  // The system's own split of the command line, so arguments outside the ANSI code page survive.
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return detail::arguments_saved_at_start();
  }
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) {
    const auto* units = reinterpret_cast<const char16_t*>(wide[i]);
    arguments.push_back(utf16_to_utf8_lossy(units));
  }
  LocalFree(wide);
  return arguments;
}

std::expected<std::filesystem::path, IoError> current_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::unexpected(IoError::from_os(static_cast<int>(GetLastError())));
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  std::error_code error;
  auto path = std::filesystem::canonical(std::filesystem::path(buffer), error);
  if (error) return std::unexpected(IoError::from_error_code(error));
  return path;
}

void end_process_now(int code) {
  std::fflush(nullptr);
  // _Exit is ExitProcess here: it still runs every library's unload code (Qt's among them) after
  // the other threads were stopped wherever they were, and under Wine the old launcher of a
  // restart then at times ended by a signal instead of with its code. Terminating skips all that.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  std::_Exit(code);
}

std::expected<void, IoError> spawn_detached(const std::filesystem::path& program,
                                            const std::vector<std::string>& arguments) {
  std::wstring line;
  append_quoted(line, program.wstring());
  for (const auto& argument : arguments) {
    line += L' ';
    std::u16string units = utf8_to_utf16(argument);
    append_quoted(line, std::wstring(units.begin(), units.end()));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return std::unexpected(IoError::from_os(static_cast<int>(GetLastError())));
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

}  // namespace tarvin::utils::platform
