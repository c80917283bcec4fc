/*
 * Reads a disk file through one Win32 handle that the object alone owns, stored as an integer so
 * that the header needs no Windows types. open wraps the handle before checking it, so a refused
 * file is closed on return. state and read_at both go through that handle, and a moved-from object
 * holds the invalid value, which close skips.
 */
#include "utils/platform/read_only_file.hpp"

#include <algorithm>
#include <utility>

#include <windows.h>

namespace tarvin::utils::platform {
namespace {

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t invalid_handle() { return reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE); }
IoError last_error() { return IoError::from_os(static_cast<int>(GetLastError())); }

}  // namespace

std::expected<ReadOnlyFile, IoError> ReadOnlyFile::open(const std::filesystem::path& path) {
  // The game goes on writing, and a new launch replaces the file, while it is followed.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  // From here on an early return closes the handle, but only after its error has been built, so
  // CloseHandle cannot disturb the code GetLastError reports.
  ReadOnlyFile file(reinterpret_cast<std::intptr_t>(handle));
  // Devices and pipes can be opened by name too; only disk files pass.
  if (GetFileType(handle) != FILE_TYPE_DISK)
    return std::unexpected(IoError::custom(IoError::Kind::InvalidInput, "not a regular file"));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::unexpected(last_error());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return std::unexpected(IoError::from_os(ERROR_DIRECTORY));
  return file;
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : handle_(std::exchange(other.handle_, invalid_handle())) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, invalid_handle());
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() { close(); }

void ReadOnlyFile::close() noexcept {
  if (handle_ != invalid_handle()) CloseHandle(as_handle(handle_));
  handle_ = invalid_handle();
}

std::expected<FileState, IoError> ReadOnlyFile::state() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(as_handle(handle_), &info)) return std::unexpected(last_error());
  // Size and index each arrive as two 32-bit halves; the high one is widened before the shift,
  // which would otherwise lose it.
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const std::uint64_t index =
      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return FileState{size, {info.dwVolumeSerialNumber, index}};
}

std::expected<std::size_t, IoError> ReadOnlyFile::read_at(std::uint64_t offset,
                                                          std::span<std::byte> buffer) const {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const std::uint64_t at = offset + filled;
    OVERLAPPED position{};
    // The offset travels with each call, split in two: 0x100000005 gives Offset 5 and OffsetHigh
    // 1.
    position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    // ReadFile counts in 32 bits, so a larger buffer is filled over several rounds.
    const DWORD wanted =
        static_cast<DWORD>(std::min<std::size_t>(buffer.size() - filled, MAXDWORD));
    DWORD got = 0;
    if (!ReadFile(as_handle(handle_), buffer.data() + filled, wanted, &got, &position)) {
      // With an explicit offset, reading at or past the end is reported as this error; it ends the
      // loop with what was filled so far.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return std::unexpected(last_error());
    }
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

}  // namespace tarvin::utils::platform
