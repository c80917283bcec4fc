#pragma once

// A file opened by path for writing: created new, emptied or appended to, with every byte written
// and the system's failure of each step, the close included. The standard streams are written
// through here too.
//
//   auto file = OutputFile::open(path, OutputFile::Mode::CreateNew, fs::perms(0644));
//   if (file) file->write(bytes) && file->sync() && file->close();

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "utils/error.hpp"

namespace tarvin::utils::platform {

class OutputFile {
 public:
  enum class Mode {
    // Fails when anything exists at the path, a link above all.
    CreateNew,
    // Created when missing, emptied otherwise; a link at the path is refused (Linux).
    Replace,
    // Created when missing; every write lands at the end, even with other writers.
    Append,
  };

  // `permissions` applies to a file it creates, narrowed by the umask (not used on Windows).
  static std::expected<OutputFile, IoError> open(const std::filesystem::path& path, Mode mode,
                                                 std::filesystem::perms permissions);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // closes a file that close() was not called for, ignoring its failure

  // Writes every byte, going on after a partial write.
  std::expected<void, IoError> write(std::span<const std::byte> bytes);
  std::expected<void, IoError> write(std::string_view text) {
    return write(std::as_bytes(std::span(text.data(), text.size())));
  }
  // Forces what was written to stable storage.
  std::expected<void, IoError> sync();
  // Closes the file, reporting a failure the system deferred to the close.
  std::expected<void, IoError> close();

 private:
  explicit OutputFile(std::intptr_t handle) noexcept : handle_(handle) {}
  std::intptr_t handle_;
};

// Writes every byte to the process's standard output or error. A process that has no such
// stream (a windowed one) succeeds without writing.
std::expected<void, IoError> write_standard_output(std::string_view text);
std::expected<void, IoError> write_standard_error(std::string_view text);

}  // namespace tarvin::utils::platform
