/*
 * Brings one file to its destination while writing as little as possible. copy_file_in_place
 * checks the source, compares sizes and then bytes, and only on a difference writes a temporary
 * file and renames it over the destination. The comparison and the copy share one pair of buffers,
 * and both look at the stop token before each chunk. The helpers report a plain IoError, which is
 * wrapped as a CopyFileError on the way out.
 */
#include "utils/files/file_copy.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "utils/files/files.hpp"
#include "utils/files/temp_file.hpp"
#include "utils/platform/file_io.hpp"

namespace tarvin::utils {
namespace fs = std::filesystem;

namespace {

CopyFileError io(IoError error) { return CopyFileError::Io{std::move(error)}; }
CopyFileError io(const std::error_code& code) { return io(IoError::from_error_code(code)); }

// The stream library keeps the system's errno of a failed open or read; fall back to EIO.
IoError stream_error() { return IoError::from_os(errno != 0 ? errno : EIO); }

IoError stopped() { return IoError::custom(IoError::Kind::Interrupted, "copy stopped"); }

// Fills `buffer` as far as the file allows; a short count means the end of the file.
std::expected<std::size_t, IoError> read_chunk(std::ifstream& in,
                                               std::array<char, kCopyChunkSize>& buffer) {
  // Cleared first, because a successful call leaves errno alone and an older value would then be
  // reported as the cause.
  errno = 0;
  in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  // Only bad() counts as a failure: the last, short read also sets the fail and end bits, and that
  // is the normal way to finish.
  if (in.bad()) return std::unexpected(stream_error());
  return static_cast<std::size_t>(in.gcount());
}

// Twice 64 KiB, 128 KiB in all. The comparison needs both halves, the copy only `a`.
struct Buffers {
  std::array<char, kCopyChunkSize> a;
  std::array<char, kCopyChunkSize> b;
};

// Reads both files in step. For two equal files of 100 KiB the counts are 65536, 36864 and then 0,
// which ends the loop with true.
std::expected<bool, IoError> same_bytes(const fs::path& source, const fs::path& destination,
                                        Buffers& buffers, const std::stop_token& stop) {
  errno = 0;
  std::ifstream left(source, std::ios::binary);
  if (!left) return std::unexpected(stream_error());
  errno = 0;
  std::ifstream right(destination, std::ios::binary);
  if (!right) return std::unexpected(stream_error());
  for (;;) {
    if (stop.stop_requested()) return std::unexpected(stopped());
    auto l = read_chunk(left, buffers.a);
    if (!l) return std::unexpected(std::move(l).error());
    auto r = read_chunk(right, buffers.b);
    if (!r) return std::unexpected(std::move(r).error());
    // The counts are compared before the bytes, so std::equal looks only at what both reads
    // filled. They can differ even after the caller's size check if a file changes meanwhile.
    if (*l != *r || !std::equal(buffers.a.begin(), buffers.a.begin() + *l, buffers.b.begin())) {
      return false;
    }
    if (*l == 0) return true;
  }
}

// On an error or a stop the partly written target stays where it is; cleaning up is left to the
// caller.
std::expected<void, IoError> copy_bytes(const fs::path& source, const fs::path& target,
                                        Buffers& buffers, const std::stop_token& stop) {
  errno = 0;
  std::ifstream in(source, std::ios::binary);
  if (!in) return std::unexpected(stream_error());
  errno = 0;
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(stream_error());
  for (;;) {
    if (stop.stop_requested()) return std::unexpected(stopped());
    auto n = read_chunk(in, buffers.a);
    if (!n) return std::unexpected(std::move(n).error());
    if (*n == 0) break;
    errno = 0;
    out.write(buffers.a.data(), static_cast<std::streamsize>(*n));
    if (!out) return std::unexpected(stream_error());
  }
  errno = 0;
  // Closing flushes what the stream still buffers, so a full disk may show only here. Left to the
  // destructor, that error would be lost.
  out.close();
  if (!out) return std::unexpected(stream_error());
  return {};
}

}  // namespace

std::expected<void, CopyFileError> copy_file_in_place(const CopyTask& task, std::stop_token stop) {
  std::error_code code;
  const fs::file_status source_status = fs::status(task.source, code);
  if (code) return std::unexpected(io(code));
  if (!fs::is_regular_file(source_status)) {
    return std::unexpected(CopyFileError::SourceNotFile{CopyFileError::SourceNotFile{task.source}});
  }
  const std::uintmax_t source_size = fs::file_size(task.source, code);
  if (code) return std::unexpected(io(code));

  // Two fixed buffers per copy, off the stack: eight copies run at once.
  auto buffers = std::make_unique<Buffers>();

  const fs::file_status destination_status = fs::status(task.destination, code);
  // A missing destination may be reported through the code; it is the ordinary case of a first
  // copy, not a failure.
  if (code && code != std::errc::no_such_file_or_directory) return std::unexpected(io(code));
  if (!code && fs::is_regular_file(destination_status)) {
    const std::uintmax_t destination_size = fs::file_size(task.destination, code);
    if (code) return std::unexpected(io(code));
    // Different sizes settle the question without reading either file.
    if (destination_size == source_size) {
      auto same = same_bytes(task.source, task.destination, *buffers, stop);
      if (!same) return std::unexpected(io(std::move(same).error()));
      if (*same) return {};
    }
  }

  // A bare file name has an empty parent, for which there is no folder to create.
  if (fs::path parent = task.destination.parent_path(); !parent.empty()) {
    fs::create_directories(parent, code);
    if (code) return std::unexpected(io(code));
  }
  const fs::path temp = temp_path_for(task.destination);
  // Set up before the copy starts, so each early return below passes through the guard.
  TempFileGuard guard(temp);
  if (auto copied = copy_bytes(task.source, temp, *buffers, stop); !copied) {
    return std::unexpected(io(std::move(copied).error()));
  }
  // Last chance to stop: after the rename the new content is in place.
  if (stop.stop_requested()) return std::unexpected(io(stopped()));
  // One rename replaces the file: readers never see the destination missing.
  if (auto moved = platform::replace_file(temp, task.destination); !moved) {
    return std::unexpected(io(std::move(moved).error()));
  }
  // Only now is the temporary name gone, so the guard has nothing left to look after.
  guard.disarm();
  return {};
}

}  // namespace tarvin::utils
