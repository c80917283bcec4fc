/*
 * Writes files and the standard streams through Win32 handles. OutputFile keeps its handle as an
 * integer, so the header needs no Windows types, and INVALID_HANDLE_VALUE marks an object that
 * owns nothing. Files and streams share write_all, but only the streams treat a missing or invalid
 * handle as success.
 */
#include "utils/platform/output_file.hpp"

#include <algorithm>
#include <utility>

#include <windows.h>

namespace tarvin::utils::platform {
namespace {

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t closed() { return reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE); }
IoError last_error() { return IoError::from_os(static_cast<int>(GetLastError())); }

std::expected<void, IoError> write_all(HANDLE handle, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit length, so a larger buffer goes out in pieces of at most 1 GiB: 2.5
    // GiB takes three rounds if each is written whole. Without the cap, a buffer of exactly 4 GiB
    // would be cast to a length of zero.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      return std::unexpected(last_error());
    }
    // A successful call that wrote nothing would leave bytes unchanged and repeat the loop
    // forever.
    if (written == 0) {
      return std::unexpected(IoError::custom(IoError::Kind::Other, "failed to write whole buffer"));
    }
    bytes = bytes.subspan(written);
  }
  return {};
}

std::expected<void, IoError> write_standard(DWORD which, std::string_view text) {
  HANDLE handle = GetStdHandle(which);
  // GetStdHandle gives null when the process has no such stream and INVALID_HANDLE_VALUE when the
  // call fails.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {};
  auto written = write_all(handle, std::as_bytes(std::span(text.data(), text.size())));
  // The stored handle value can also refer to nothing open, which shows only when it is written
  // to.
  if (!written && static_cast<DWORD>(written.error().os_code()) == ERROR_INVALID_HANDLE) return {};
  return written;
}

}  // namespace

std::expected<OutputFile, IoError> OutputFile::open(const std::filesystem::path& path, Mode mode,
                                                    std::filesystem::perms /*permissions*/) {
  DWORD access = GENERIC_WRITE;
  DWORD disposition = CREATE_NEW;
  switch (mode) {
    case Mode::CreateNew: break;
    case Mode::Replace: disposition = CREATE_ALWAYS; break;
    case Mode::Append:
      // With FILE_APPEND_DATA and no FILE_WRITE_DATA, the system puts each write at the end of the
      // file. GENERIC_WRITE includes FILE_WRITE_DATA and would write at the file position instead.
      access = FILE_APPEND_DATA;
      disposition = OPEN_ALWAYS;
      break;
  }
  // Readers (a log follower, a digest) may open it while it is written.
  HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  return OutputFile(reinterpret_cast<std::intptr_t>(handle));
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, closed())) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed first, or its handle would leak when overwritten.
    if (handle_ != closed()) CloseHandle(as_handle(handle_));
    handle_ = std::exchange(other.handle_, closed());
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (handle_ != closed()) CloseHandle(as_handle(handle_));
}

std::expected<void, IoError> OutputFile::write(std::span<const std::byte> bytes) {
  return write_all(as_handle(handle_), bytes);
}

std::expected<void, IoError> OutputFile::sync() {
  if (!FlushFileBuffers(as_handle(handle_))) return std::unexpected(last_error());
  return {};
}

std::expected<void, IoError> OutputFile::close() {
  // The exchange marks the object closed before the result is known, so the destructor does not
  // close the handle a second time after a failure.
  if (!CloseHandle(as_handle(std::exchange(handle_, closed())))) {
    return std::unexpected(last_error());
  }
  return {};
}

std::expected<void, IoError> write_standard_output(std::string_view text) {
  return write_standard(STD_OUTPUT_HANDLE, text);
}

std::expected<void, IoError> write_standard_error(std::string_view text) {
  return write_standard(STD_ERROR_HANDLE, text);
}

}  // namespace tarvin::utils::platform
