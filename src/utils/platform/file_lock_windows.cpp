#include "utils/platform/file_lock.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include <windows.h>

namespace tarvin::utils::platform {

std::expected<FileLock, IoError> FileLock::acquire(const std::filesystem::path& path,
                                                   std::stop_token stop) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(IoError::from_os(::GetLastError()));
  FileLock lock(reinterpret_cast<std::intptr_t>(file));
  while (true) {
    OVERLAPPED overlapped{};
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &overlapped)) {
      return lock;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_LOCK_VIOLATION) return std::unexpected(IoError::from_os(error));
    if (stop.stop_requested()) {
      return std::unexpected(IoError::custom(IoError::Kind::Interrupted, "lock wait stopped"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() noexcept {
  if (handle_ == -1) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace tarvin::utils::platform
