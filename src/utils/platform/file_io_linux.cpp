/*
 * File steps done directly on POSIX calls, with failures reported as IoError values. Descriptors
 * opened here are held by a small owner that closes them on every return path. Creating a file
 * goes through the shared write loop, then a sync and a checked close, and the file is unlinked if
 * one of these fails.
 */
#include "utils/platform/file_io.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/platform/detail/write_all_linux.hpp"

namespace tarvin::utils::platform {
namespace {

// Sole owner of a descriptor; copying is barred because two owners would close the same number
// twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now so that a failing close is seen.
  bool close() {
    // The member is cleared first so that the destructor does not close again a number that may by
    // then belong to another file. Linux releases the descriptor even when close reports EINTR, so
    // that counts as closed.
    int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0 || errno == EINTR;
  }

 private:
  int fd_;
};

}  // namespace

std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path) {
  // Without blocking: opening a FIFO planted where a file belongs would wait for a writer for ever.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(IoError::last_os_error());
  struct stat info {};
  // Asks the open descriptor, not the path, so the checks concern the very file that is read.
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(IoError::last_os_error());
  if (S_ISDIR(info.st_mode)) return std::unexpected(IoError::from_os(EISDIR));
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(IoError::custom(IoError::Kind::InvalidInput, "not a regular file"));
  }
  std::string content;
  // The size is a hint only: the file may change while it is read.
  std::size_t capacity = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 4096;
  // The extra byte saves a doubling: for a steady file of 100 bytes the buffer has 101, the first
  // read can fill 100, and the next still has room to return 0 for the end.
  content.resize(capacity);
  std::size_t used = 0;
  while (true) {
    // A read into no space would return 0 and pass for the end of the file.
    if (used == content.size()) content.resize(content.size() * 2);
    ssize_t n = ::read(fd.get(), content.data() + used, content.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  content.resize(used);
  return content;
}

std::expected<void, IoError> create_file_durably(const std::filesystem::path& path,
                                                 std::span<const std::byte> bytes,
                                                 std::filesystem::perms mode) {
  // O_EXCL makes the call fail on an existing name, so the unlink further down can only follow a
  // creation by this call.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
               static_cast<mode_t>(mode) & 07777));
  if (fd.get() < 0) return std::unexpected(IoError::last_os_error());
  auto written = detail::write_all(fd.get(), bytes);
  // The chain stops at the first failure, which leaves errno as that step set it.
  if (written && ::fsync(fd.get()) == 0 && fd.close()) return {};
  // Must be taken before the unlink, which may overwrite errno.
  IoError error = written ? IoError::last_os_error() : std::move(written.error());
  ::unlink(path.c_str());
  return std::unexpected(std::move(error));
}

std::expected<void, IoError> replace_file(const std::filesystem::path& from,
                                          const std::filesystem::path& to) {
  // rename(2) would replace an empty directory with a directory source.
  struct stat info {};
  // lstat does not follow links, so a link to a directory is not refused; rename replaces the link
  // itself.
  if (::lstat(to.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return std::unexpected(IoError::from_os(EISDIR));
  }
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

std::expected<void, IoError> read_folder(const std::filesystem::path& dir,
                                         std::vector<FolderEntry>& entries) {
  std::error_code code;
  std::filesystem::directory_iterator it(dir, code);
  if (code) return std::unexpected(IoError::from_error_code(code));
  for (; it != std::filesystem::directory_iterator(); it.increment(code)) {
    // Reads the type of the entry itself, so a link is reported as a link.
    std::filesystem::file_type type = it->symlink_status(code).type();
    if (code) return std::unexpected(IoError::from_error_code(code));
    entries.push_back(FolderEntry{.path = it->path(), .type = type});
  }
  // A failed step to the next entry ends the iteration with the error set.
  if (code) return std::unexpected(IoError::from_error_code(code));
  return {};
}

std::uint32_t current_process_id() noexcept { return static_cast<std::uint32_t>(::getpid()); }

bool process_is_running(std::uint32_t pid) noexcept {
  // To kill, 0 and negative ids mean process groups or many processes at once; 4294967295 would
  // turn into -1.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
  // Signal 0 delivers nothing and only checks. EPERM means the process exists but may not be
  // signalled by this user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::expected<void, IoError> detail::write_all(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    // Without this a write that takes nothing would repeat for ever.
    if (written == 0) {
      return std::unexpected(IoError::custom(IoError::Kind::Other, "failed to write whole buffer"));
    }
    // Drops what was taken: after 4 of 10 bytes the next call gets the remaining 6.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace tarvin::utils::platform
