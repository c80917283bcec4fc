// A slow disk for the download benchmark, preloaded into both programs it compares: every write
// of a process to a regular file, through write(2) or fwrite(3), waits its turn on one process-wide
// clock held to TARVIN_BENCH_WRITE_MBPS megabytes (10^6 bytes) per second, as if all of them went
// to one disk of that speed. Without the variable it changes nothing.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double bytes_per_second() {
  static const double rate = [] {
    const char* text = std::getenv("TARVIN_BENCH_WRITE_MBPS");
    return text != nullptr ? std::atof(text) * 1e6 : 0.0;
  }();
  return rate;
}

bool is_regular_file(int fd) {
  struct stat info {};
  return fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

void take_turn(int fd, std::size_t bytes) {
  const double rate = bytes_per_second();
  if (rate <= 0 || bytes == 0 || !is_regular_file(fd)) return;
  static std::mutex mutex;
  static Clock::time_point free_at{};
  Clock::time_point done;
  {
    std::lock_guard lock(mutex);
    // A disk that sat idle gains no speed, but a writer woken late by the scheduler loses no
    // turn: up to this much of the disk's time may be made up, as a device's own buffer would.
    constexpr auto kSlack = std::chrono::milliseconds(10);
    const auto now = Clock::now();
    if (free_at < now - kSlack) free_at = now - kSlack;
    free_at += std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / rate));
    done = free_at;
  }
  std::this_thread::sleep_until(done);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, std::size_t size) {
  using Write = ssize_t (*)(int, const void*, std::size_t);
  static const auto real = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));
  take_turn(fd, size);
  return real(fd, data, size);
}

extern "C" std::size_t fwrite(const void* data, std::size_t size, std::size_t count,
                              std::FILE* stream) {
  using Fwrite = std::size_t (*)(const void*, std::size_t, std::size_t, std::FILE*);
  static const auto real = reinterpret_cast<Fwrite>(::dlsym(RTLD_NEXT, "fwrite"));
  take_turn(::fileno(stream), size * count);
  return real(data, size, count, stream);
}
