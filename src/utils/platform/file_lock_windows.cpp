/*
 * Opens, locks and closes the lock file through Win32, carrying the HANDLE as an integer. The lock
 * is tried without waiting, so a busy file is an answer and not an error.
 */
#include <windows.h>

#include "utils/platform/detail/file_lock_system.hpp"

namespace tarvin::utils::platform::detail {

// All sharing is allowed, so a second process can open the file and meet the lock itself instead
// of failing here.
std::expected<std::intptr_t, IoError> open_lock_file(const std::filesystem::path& path) {
  // Not inheritable: a game started later must not keep the lock after the launcher ends.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(IoError::from_os(::GetLastError()));
  return reinterpret_cast<std::intptr_t>(file);
}

std::expected<bool, IoError> try_lock_file(std::intptr_t file) {
  OVERLAPPED overlapped{};
  // Starts at offset 0 and spans the largest length, so even an empty file can be locked.
  if (::LockFileEx(reinterpret_cast<HANDLE>(file),
                   LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   &overlapped)) {
    return true;
  }
  const DWORD error = ::GetLastError();
  if (error != ERROR_LOCK_VIOLATION) return std::unexpected(IoError::from_os(error));
  return false;
}

void close_lock_file(std::intptr_t file) noexcept { ::CloseHandle(reinterpret_cast<HANDLE>(file)); }

}  // namespace tarvin::utils::platform::detail
