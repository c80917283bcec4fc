// A child for the process tests; the first argument picks what it does. The modes here are the
// same everywhere; process_child_<system>.cpp adds the ones only that system has.

#include "process_child.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

void write_all(std::FILE* stream, const char* data, std::size_t size) {
  std::fwrite(data, 1, size, stream);
  std::fflush(stream);
}

void say(const std::string& text) { write_all(stdout, text.data(), text.size()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // Bytes go out as written, with no line-ending translation.
  process_child::use_binary_streams();
  std::string mode = argv[1];
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) say(std::string(argv[i]) + "\n");
    return 0;
  }
  if (mode == "env") {
    for (int i = 2; i < argc; ++i) {
      const char* value = std::getenv(argv[i]);
      say(std::string(argv[i]) + (value ? "=" + std::string(value) : " unset") + "\n");
    }
    return 0;
  }
  if (mode == "cwd") {
    std::error_code error;
    const std::filesystem::path cwd = std::filesystem::current_path(error);
    if (error) return 1;
    say(cwd.string() + "\n");
    return 0;
  }
  if (mode == "stdin") {
    char buffer[256];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, stdin);
    say("read " + std::to_string(n) + "\n");
    return 0;
  }
  if (mode == "flood" && argc > 2) {
    // Both streams at once, far beyond a pipe's buffer.
    std::size_t total = std::strtoull(argv[2], nullptr, 10);
    std::string out_chunk(4096, 'o');
    std::string err_chunk(4096, 'e');
    for (std::size_t done = 0; done < total; done += 4096) {
      write_all(stdout, out_chunk.data(), out_chunk.size());
      write_all(stderr, err_chunk.data(), err_chunk.size());
    }
    return 0;
  }
  if (mode == "lines") {
    const char text[] = "one\r\ntwo\n\nthree";
    write_all(stdout, text, sizeof text - 1);
    write_all(stderr, "err\n", 4);
    return 0;
  }
  // Exit codes beyond int's range (Windows crash codes) wrap as the system reads them.
  if (mode == "exit" && argc > 2) {
    return static_cast<int>(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
  }
  // The handler a test registers with the system's opener: writes the other arguments, one a
  // line, to the file the first names, which appears whole.
  if (mode == "record" && argc > 2) {
    const std::filesystem::path target = argv[2];
    std::filesystem::path part = target;
    part += ".part";
    std::FILE* out = std::fopen(part.string().c_str(), "wb");
    if (out == nullptr) return 1;
    for (int i = 3; i < argc; ++i) {
      write_all(out, argv[i], std::strlen(argv[i]));
      write_all(out, "\n", 1);
    }
    std::fclose(out);
    std::error_code error;
    std::filesystem::rename(part, target, error);
    return error ? 1 : 0;
  }
  if (mode == "sleep") {
    while (true) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  return process_child::run_system_mode(mode, argc, argv);
}
