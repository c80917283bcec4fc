#include <algorithm>
#include <utility>

#include <windows.h>

#include "utils/digest/detail/sha1_reader.hpp"

namespace tarvin::utils::detail {
namespace {

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

IoError last_error() { return IoError::from_os(static_cast<int>(GetLastError())); }

}  // namespace

std::expected<SequentialReader, IoError> SequentialReader::open(const std::filesystem::path& path) {
  // Others may go on reading, writing or renaming the file while it is hashed.
  HANDLE handle = CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  return SequentialReader(reinterpret_cast<std::intptr_t>(handle));
}

SequentialReader::SequentialReader(SequentialReader&& other) noexcept
    : handle_(std::exchange(other.handle_, reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE))) {
}

SequentialReader::~SequentialReader() {
  if (as_handle(handle_) != INVALID_HANDLE_VALUE) CloseHandle(as_handle(handle_));
}

std::expected<std::size_t, IoError> SequentialReader::read(std::span<std::byte> buffer) {
  DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD));
  DWORD got = 0;
  if (!ReadFile(as_handle(handle_), buffer.data(), wanted, &got, nullptr)) {
    // The writing end of a pipe was closed: that is its end, as on other systems.
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return std::unexpected(last_error());
  }
  return got;
}

}  // namespace tarvin::utils::detail
