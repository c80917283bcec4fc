#include "utils/archive/detail/zip_file.hpp"

#include <algorithm>
#include <cstdlib>

#include <windows.h>

namespace tarvin::utils::detail {

std::expected<std::FILE*, IoError> open_archive_file(const std::filesystem::path& path,
                                                     std::size_t buffer_size) {
  std::FILE* file = ::_wfopen(path.c_str(), L"rbN");
  if (file == nullptr) {
    unsigned long code = 0;
    ::_get_doserrno(&code);
    return std::unexpected(IoError::from_os(static_cast<int>(code)));
  }
  std::setvbuf(file, nullptr, _IOFBF, buffer_size);
  return file;
}

std::expected<NewFile, IoError> NewFile::create(const std::filesystem::path& path) {
  // CREATE_NEW fails on anything at the path, a link or junction included.
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return std::unexpected(IoError::from_os(static_cast<int>(::GetLastError())));
  }
  return NewFile(reinterpret_cast<std::intptr_t>(handle));
}

NewFile::NewFile(NewFile&& other) noexcept : handle_(other.handle_) { other.handle_ = 0; }

NewFile::~NewFile() {
  if (handle_ != 0) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::expected<void, IoError> NewFile::write(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(), chunk, &written, nullptr)) {
      return std::unexpected(IoError::from_os(static_cast<int>(::GetLastError())));
    }
    bytes = bytes.subspan(written);
  }
  return {};
}

std::expected<void, IoError> NewFile::close() {
  HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  handle_ = 0;
  if (!::CloseHandle(handle)) {
    return std::unexpected(IoError::from_os(static_cast<int>(::GetLastError())));
  }
  return {};
}

}  // namespace tarvin::utils::detail
