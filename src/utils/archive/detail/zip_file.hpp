#pragma once

// The two files an extraction opens itself: the archive, read through a C stream handed to the
// ZIP reader, and each new output file, created exclusively so that nothing already at its path
// (a link above all) is opened.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <span>

#include "utils/error.hpp"

namespace tarvin::utils::detail {

// Opens `path` for binary reading with a buffer of `buffer_size` bytes.
std::expected<std::FILE*, IoError> open_archive_file(const std::filesystem::path& path,
                                                     std::size_t buffer_size);

class NewFile {
 public:
  // Fails when anything exists at `path`.
  static std::expected<NewFile, IoError> create(const std::filesystem::path& path);

  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();  // closes a file that close() was not called for

  std::expected<void, IoError> write(std::span<const std::byte> bytes);
  // Hands every write to the system and closes the file, reporting a failure of either.
  std::expected<void, IoError> close();

 private:
  explicit NewFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

}  // namespace tarvin::utils::detail
