#include "utils/platform/file_io.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <windows.h>

#include "utils/platform/link_status.hpp"

namespace tarvin::utils::platform {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  bool close() { return CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

 private:
  HANDLE handle_;
};

IoError last_error() { return IoError::from_os(static_cast<int>(GetLastError())); }

// Windows refuses to replace a file while any handle has it open, whatever the handle shares, and
// to move one that is open without sharing deletion: a reader of ours, an antivirus or the indexer
// holds a file for moments. A folder or a read-only file at the target is refused for good.
bool refusal_passes(DWORD code, const std::filesystem::path& to) {
  switch (code) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return true;
    case ERROR_ACCESS_DENIED: {
      const DWORD attributes = GetFileAttributesW(to.c_str());
      return attributes == INVALID_FILE_ATTRIBUTES ||
             (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
    }
    default: return false;
  }
}

}  // namespace

std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path) {
  // Shares deletion as the other readers do: a replacement of the file holds the new one open for
  // deletion a moment after it is in place, and a reader that does not share it is refused then.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(last_error());
  std::string content;
  char chunk[65536];
  while (true) {
    DWORD n = 0;
    if (!ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr)) {
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    content.append(chunk, n);
  }
  return content;
}

std::expected<void, IoError> create_file_durably(const std::filesystem::path& path,
                                                 std::span<const std::byte> bytes,
                                                 std::filesystem::perms /*mode*/) {
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(last_error());
  bool ok = true;
  while (ok && !bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(
        std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max() / 2));
    DWORD written = 0;
    ok = WriteFile(file.get(), bytes.data(), chunk, &written, nullptr) != 0;
    bytes = bytes.subspan(written);
  }
  ok = ok && FlushFileBuffers(file.get()) != 0 && file.close();
  if (ok) return {};
  IoError error = last_error();
  if (file.valid()) file.close();
  DeleteFileW(path.c_str());
  return std::unexpected(std::move(error));
}

std::expected<void, IoError> replace_file(const std::filesystem::path& from,
                                          const std::filesystem::path& to) {
  // Tried again, each wait longer, until the handles in the way are closed; a handle held for
  // longer than that is reported as the refusal it is.
  constexpr DWORD kPatience = 2000;  // milliseconds
  const ULONGLONG start = GetTickCount64();
  for (DWORD wait = 1;; wait = std::min<DWORD>(wait * 2, 16)) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    const DWORD code = GetLastError();
    const ULONGLONG waited = GetTickCount64() - start;
    if (!refusal_passes(code, to) || waited >= kPatience) {
      return std::unexpected(IoError::from_os(static_cast<int>(code)));
    }
    Sleep(std::min<DWORD>(wait, static_cast<DWORD>(kPatience - waited)));
  }
}

std::expected<void, IoError> read_folder(const std::filesystem::path& dir,
                                         std::vector<FolderEntry>& entries) {
  WIN32_FIND_DATAW found{};
  const std::filesystem::path pattern = dir / L"*";
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    IoError error = last_error();
    // A file is not a folder, whatever the search made of the pattern below it.
    const DWORD attributes = GetFileAttributesW(dir.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return std::unexpected(IoError::from_os(ERROR_DIRECTORY));
    }
    return std::unexpected(std::move(error));
  }
  DWORD failure = ERROR_SUCCESS;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    std::filesystem::path path = dir / std::wstring(name);
    std::filesystem::file_type type = std::filesystem::file_type::regular;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // Which reparse points are links is link_status's to say.
      std::error_code error;
      type = link_status(path, error).type();
      if (error) {
        FindClose(search);
        return std::unexpected(IoError::from_error_code(error));
      }
    } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      type = std::filesystem::file_type::directory;
    }
    entries.push_back(FolderEntry{.path = std::move(path), .type = type});
  } while (FindNextFileW(search, &found));
  failure = GetLastError();
  FindClose(search);
  if (failure != ERROR_NO_MORE_FILES) {
    return std::unexpected(IoError::from_os(static_cast<int>(failure)));
  }
  return {};
}

std::uint32_t current_process_id() noexcept { return GetCurrentProcessId(); }

bool process_is_running(std::uint32_t pid) noexcept {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) != 0 && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

}  // namespace tarvin::utils::platform
