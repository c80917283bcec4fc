/*
 * Writes files and the standard streams through plain descriptors. OutputFile owns one descriptor:
 * open obtains it, moves hand it on, and close or the destructor gives it up. The byte loop is
 * left to detail::write_all, and a moved-from or closed object holds kClosed.
 */
#include "utils/platform/output_file.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "utils/platform/detail/write_all_linux.hpp"

namespace tarvin::utils::platform {
namespace {

// No valid descriptor is negative, so -1 can mean that nothing is owned.
constexpr std::intptr_t kClosed = -1;

int open_flags(OutputFile::Mode mode) {
  switch (mode) {
    case OutputFile::Mode::CreateNew: return O_CREAT | O_EXCL | O_NOFOLLOW;
    case OutputFile::Mode::Replace: return O_CREAT | O_TRUNC | O_NOFOLLOW;
    // Append has no O_NOFOLLOW, so unlike the other modes it follows a link at the path.
    case OutputFile::Mode::Append: return O_CREAT | O_APPEND;
  }
  return O_CREAT | O_EXCL;
}

std::expected<void, IoError> write_standard(int fd, std::string_view text) {
  auto written = detail::write_all(fd, std::as_bytes(std::span(text.data(), text.size())));
  // EBADF means that the process has no such stream open, which counts as success.
  if (!written && written.error().os_code() == EBADF) return {};
  return written;
}

}  // namespace

std::expected<OutputFile, IoError> OutputFile::open(const std::filesystem::path& path, Mode mode,
                                                    std::filesystem::perms permissions) {
  // Keeps the permission, set-id and sticky bits; perms::unknown, 0xFFFF, would otherwise pass on
  // bits beyond them.
  const auto bits = static_cast<mode_t>(permissions) & 07777;
  int fd;
  // A signal can interrupt a blocking open, which is then simply tried again.
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | open_flags(mode), bits);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (handle_ != kClosed) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, kClosed);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
}

std::expected<void, IoError> OutputFile::write(std::span<const std::byte> bytes) {
  return detail::write_all(static_cast<int>(handle_), bytes);
}

std::expected<void, IoError> OutputFile::sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

std::expected<void, IoError> OutputFile::close() {
  // The handle is given up before the call, so even after a failed close the destructor does not
  // close a number that may by then belong to another file.
  const int fd = static_cast<int>(std::exchange(handle_, kClosed));
  // The descriptor is gone after an interrupted close as well.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(IoError::last_os_error());
  return {};
}

std::expected<void, IoError> write_standard_output(std::string_view text) {
  return write_standard(STDOUT_FILENO, text);
}

std::expected<void, IoError> write_standard_error(std::string_view text) {
  return write_standard(STDERR_FILENO, text);
}

}  // namespace tarvin::utils::platform
