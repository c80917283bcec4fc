#include "utils/platform/file_lock.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include <windows.h>

namespace tarvin::utils::platform {

namespace {

constexpr std::chrono::milliseconds kPollInterval{20};

// Polled rather than blocking, so a stop request or the end of the patience is seen while
// another process holds it. False when `give_up` said so first.
template <class GiveUp>
std::expected<bool, IoError> lock_polled(HANDLE file, GiveUp give_up) {
  while (true) {
    OVERLAPPED overlapped{};
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &overlapped)) {
      return true;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_LOCK_VIOLATION) return std::unexpected(IoError::from_os(error));
    if (give_up()) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::expected<HANDLE, IoError> open_lock_file(const std::filesystem::path& path) {
  // Not inheritable: a game started later must not keep the lock after the launcher ends.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(IoError::from_os(::GetLastError()));
  return file;
}

}  // namespace

std::expected<FileLock, IoError> FileLock::acquire(const std::filesystem::path& path,
                                                   std::stop_token stop) {
  auto file = open_lock_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  FileLock lock(reinterpret_cast<std::intptr_t>(*file));
  auto locked = lock_polled(*file, [&] { return stop.stop_requested(); });
  if (!locked) return std::unexpected(std::move(locked.error()));
  if (!*locked) {
    return std::unexpected(IoError::custom(IoError::Kind::Interrupted, "lock wait stopped"));
  }
  return lock;
}

std::expected<std::optional<FileLock>, IoError> FileLock::try_acquire(
    const std::filesystem::path& path, std::chrono::milliseconds patience) {
  auto file = open_lock_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  FileLock lock(reinterpret_cast<std::intptr_t>(*file));
  const auto give_up_at = std::chrono::steady_clock::now() + patience;
  auto locked = lock_polled(*file, [&] { return std::chrono::steady_clock::now() >= give_up_at; });
  if (!locked) return std::unexpected(std::move(locked.error()));
  if (!*locked) return std::nullopt;
  return std::optional<FileLock>(std::move(lock));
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
