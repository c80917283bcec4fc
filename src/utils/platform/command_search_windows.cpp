/*
 * Looks a bare program name up along a PATH value, trying PATHEXT extensions in each folder.
 * Environment values are read as UTF-16 and searched as UTF-8, then each piece is turned back into
 * a wide path.
 */
#include "utils/platform/command_search.hpp"

#include <string>
#include <system_error>
#include <vector>

#include <windows.h>

#include "utils/platform/path_text.hpp"
#include "utils/text/text.hpp"

namespace tarvin::utils::platform {
namespace {

std::optional<std::u16string> environment_variable(const wchar_t* name) {
  // The size counts the terminating null, while the second call's result does not: a value of 4
  // units gives 5, then 4. A result of size or more means the variable grew in between.
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  DWORD written = GetEnvironmentVariableW(name, value.data(), size);
  if (written == 0 || written >= size) return std::nullopt;
  value.resize(written);
  return std::u16string(value.begin(), value.end());
}

std::filesystem::path from_utf8(std::string_view text) {
  std::u16string units = utf8_to_utf16(text);
  return std::filesystem::path(std::wstring(units.begin(), units.end()));
}

// Hides utils::split for the calls below. It returns owned strings, because the PATHEXT text it is
// given is a temporary.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> entries;
  for (std::string_view entry : utils::split(text, separator)) {
    if (!entry.empty()) entries.emplace_back(entry);
  }
  return entries;
}

// The error_code overload makes an unreadable or missing path count as no file instead of
// throwing.
bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::optional<std::string> path_variable() {
  auto value = environment_variable(L"PATH");
  if (!value) return std::nullopt;
  return utf16_to_utf8_lossy(*value);
}

std::optional<std::filesystem::path> find_command(const std::filesystem::path& name,
                                                  std::string_view path_variable) {
  const std::wstring& text = name.native();
  if (text.empty() || text.find_first_of(L"\\/:") != std::wstring::npos) return std::nullopt;
  std::vector<std::string> extensions;
  if (auto pathext = environment_variable(L"PATHEXT")) {
    extensions = split(utf16_to_utf8_lossy(*pathext), ';');
  }
  for (const auto& folder : split(path_variable, ';')) {
    std::filesystem::path base = from_utf8(folder) / name;
    if (is_file(base)) return base;
    for (const auto& extension : extensions) {
      std::filesystem::path candidate = base;
      // Appends to the name and replaces nothing: tool.v1 with .EXE becomes tool.v1.EXE. An
      // earlier folder wins over an earlier extension.
      candidate += from_utf8(extension);
      if (is_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace tarvin::utils::platform
