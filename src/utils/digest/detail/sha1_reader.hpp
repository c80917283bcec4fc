#pragma once

// The platform half of sha1_file: a file opened for one sequential read to its end.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "utils/error.hpp"

namespace tarvin::utils::detail {

class SequentialReader {
 public:
  // Opens for reading and tells the system the file will be read once, front to back. What is
  // not a regular file is refused (on Linux; the open never blocks).
  static std::expected<SequentialReader, IoError> open(const std::filesystem::path& path);

  SequentialReader(SequentialReader&& other) noexcept;
  SequentialReader& operator=(SequentialReader&&) = delete;
  SequentialReader(const SequentialReader&) = delete;
  SequentialReader& operator=(const SequentialReader&) = delete;
  ~SequentialReader();  // closes

  // The number of bytes read into `buffer`; 0 at the end of the file.
  std::expected<std::size_t, IoError> read(std::span<std::byte> buffer);

 private:
  explicit SequentialReader(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // a descriptor, or a HANDLE on Windows
};

}  // namespace tarvin::utils::detail
