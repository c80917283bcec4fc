#pragma once

// A file opened for reading at any offset while others go on writing, renaming or replacing it,
// with the identity of the file behind the handle. Followers of growing files use the identity to
// tell a file replaced under the same name from one that only grew.
//
//   auto file = ReadOnlyFile::open(path);
//   auto state = file->state();                 // size and {device, file index}
//   auto got = file->read_at(offset, buffer);   // fewer bytes only at the end

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "utils/error.hpp"

namespace tarvin::utils::platform {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;  // the inode, or the volume's file index
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileState {
  std::uint64_t size = 0;
  FileIdentity identity;
};

class ReadOnlyFile {
 public:
  // Only a regular file opens (links followed); a FIFO in its place fails at once, never waits.
  static std::expected<ReadOnlyFile, IoError> open(const std::filesystem::path& path);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  std::expected<FileState, IoError> state() const;
  // Fills `buffer` from `offset` on; fewer bytes mean the end of the file came first.
  std::expected<std::size_t, IoError> read_at(std::uint64_t offset,
                                              std::span<std::byte> buffer) const;

 private:
  explicit ReadOnlyFile(std::intptr_t handle) noexcept : handle_(handle) {}
  void close() noexcept;

  std::intptr_t handle_;
};

}  // namespace tarvin::utils::platform
