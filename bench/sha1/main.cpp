// SHA-1 benchmark: one 2 GiB file and 2,000 files of 256 KiB (freshly written, so in the page
// cache), hashed by sha1_file, hash_files_concurrently and check_local_files, compared in the same
// run with coreutils `sha1sum` and with the 16 KiB block rate of `openssl speed -seconds 2 sha1`.
// Targets: one file at no less than 85% of the OpenSSL block rate; the many-file run at no less
// than 0.7 x logical processors x its own one-at-a-time rate; check_local_files (its metadata
// queries included) at least 12x the one-at-a-time rate. The small-file runs go in interleaved
// rounds (one at a time, all at once, the check), and each speed-up is the median of the rounds'
// ratios, so a busy machine moves both sides alike.
//
//   bench_sha1 [--big-mib N] [--files N] [--runs N] [--dir PARENT]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include "../interleave.hpp"
#include "../run_capture.hpp"
#include "utils/digest/sha1.hpp"
#include "utils/files/file_checks.hpp"
#include "utils/platform/processors.hpp"

namespace {

namespace fs = std::filesystem;
using tarvin::bench::run_capture;
using Clock = std::chrono::steady_clock;
using tarvin::utils::CheckTask;

constexpr double kMB = 1e6;

// Removes the scratch folder however main ends.
class ScratchDir {
 public:
  explicit ScratchDir(const fs::path& parent) {
    std::string pattern = (parent / "tarvin-bench-sha1-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool write_noise(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  bool ok = true;
  for (std::uint64_t left = size; left > 0 && ok;) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size() * 8));
    ok = ::write(fd, block.data(), n) == static_cast<ssize_t>(n);
    left -= n;
  }
  return ::close(fd) == 0 && ok;
}

// The last column (16384-byte blocks) of the "sha1" row, in bytes per second; with `processes`,
// the sum over that many processes hashing at once.
std::optional<double> openssl_block_rate(std::size_t processes = 1) {
  std::vector<std::string> args{"openssl", "speed", "-seconds", "2"};
  if (processes > 1) args.insert(args.end(), {"-multi", std::to_string(processes)});
  args.push_back("sha1");
  auto text = run_capture(args);
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  std::optional<double> rate;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("sha1 ", 0) != 0) continue;
    std::istringstream columns(line);
    std::string word, last;
    while (columns >> word) last = word;
    if (!last.empty() && last.back() == 'k') rate = std::strtod(last.c_str(), nullptr) * 1000.0;
  }
  return rate;
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Timing {
  double seconds = 1e300;  // wall time of the fastest run
  double cpu = 0;          // processor time of that run, all threads
};

// The fastest of `runs` runs of `work` (a failing run ends the benchmark).
Timing best_of(int runs, const std::function<bool()>& work) {
  Timing best;
  for (int i = 0; i < runs; ++i) {
    double cpu_start = cpu_seconds();
    auto start = Clock::now();
    if (!work()) {
      std::fprintf(stderr, "a timed run failed\n");
      std::exit(1);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (seconds < best.seconds) best = Timing{seconds, cpu_seconds() - cpu_start};
  }
  return best;
}

double best_seconds(int runs, const std::function<bool()>& work) {
  return best_of(runs, work).seconds;
}

class CountingProgress final : public tarvin::utils::ProgressReporter {
 public:
  std::uint64_t advanced = 0;
  void set_total(std::uint64_t) override { advanced = 0; }
  void advance(std::uint64_t amount) override { advanced += amount; }
  void rewind(std::uint64_t) override {}
  void set_label(std::string_view) override {}
  void finish() override {}
};

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t big_mib = 2048;
  std::size_t file_count = 2000;
  int runs = 3;
  fs::path parent = fs::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--big-mib") == 0) big_mib = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--files") == 0) file_count = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--dir") == 0) parent = argv[i + 1];
  }
  const std::uint64_t big_size = big_mib << 20;
  constexpr std::uint64_t kSmallSize = 256 << 10;
  const std::size_t processors = tarvin::utils::platform::logical_processor_count();

  ScratchDir scratch(parent);
  if (scratch.path().empty()) {
    std::fprintf(stderr, "cannot create a folder in %s\n", parent.c_str());
    return 1;
  }
  const fs::path big = scratch.path() / "big.bin";
  std::vector<fs::path> small;
  std::printf("writing %llu MiB and %zu x 256 KiB under %s ...\n",
              static_cast<unsigned long long>(big_mib), file_count, scratch.path().c_str());
  if (!write_noise(big, big_size, 1)) return 1;
  for (std::size_t i = 0; i < file_count; ++i) {
    small.push_back(scratch.path() / fmt::format("f{}.bin", i));
    if (!write_noise(small.back(), kSmallSize, i + 2)) return 1;
  }

  auto openssl_rate = openssl_block_rate();
  if (!openssl_rate) {
    std::fprintf(stderr, "openssl speed gave no sha1 rate\n");
    return 1;
  }

  // One large file.
  std::string big_digest;
  double ours_big = best_seconds(runs, [&] {
    auto digest = tarvin::utils::sha1_file(big);
    if (digest) big_digest = *digest;
    return digest.has_value();
  });
  std::optional<std::string> sha1sum_big_text;
  double sha1sum_big = best_seconds(runs, [&] {
    sha1sum_big_text = run_capture({"sha1sum", big.string()});
    return sha1sum_big_text.has_value();
  });
  if (sha1sum_big_text->substr(0, 40) != big_digest) {
    std::fprintf(stderr, "digest of the large file differs from sha1sum's\n");
    return 1;
  }

  // Many small files, in interleaved rounds: one at a time, one per logical processor, and the
  // whole check.
  const double small_bytes = static_cast<double>(kSmallSize) * static_cast<double>(file_count);
  std::vector<std::string> digests;
  if (auto first = tarvin::utils::hash_files_concurrently(small, 1)) {
    digests = std::move(*first);
  } else {
    std::fprintf(stderr, "a timed run failed\n");
    return 1;
  }
  std::vector<CheckTask> tasks;
  for (std::size_t i = 0; i < file_count; ++i) {
    tasks.push_back(CheckTask{.size = kSmallSize,
                              .url = *tarvin::utils::Url::parse("http://127.0.0.1:1/x"),
                              .path = small[i],
                              .sha1 = digests[i]});
  }
  CountingProgress progress;
  auto timed = [](const std::function<bool()>& work) {
    return [work] {
      double seconds = 0;
      bool ok = true;
      seconds = tarvin::bench::seconds_of([&] { ok = work(); });
      if (!ok) {
        std::fprintf(stderr, "a timed run failed\n");
        std::exit(1);
      }
      return seconds;
    };
  };
  double all_cpu = 0;
  const std::vector<tarvin::bench::Variant> small_variants = {
      {"one at a time",
       timed([&] { return tarvin::utils::hash_files_concurrently(small, 1).has_value(); })},
      {"all at once", timed([&] {
         const double cpu_start = cpu_seconds();
         const bool ok = tarvin::utils::hash_files_concurrently(small).has_value();
         all_cpu = cpu_seconds() - cpu_start;
         return ok;
       })},
      // Callers hand their task list over, so its copy is made outside the timed call.
      {"check",
       [&] {
         std::vector<CheckTask> handed = tasks;
         bool ok = false;
         const double seconds = tarvin::bench::seconds_of([&] {
           auto items = tarvin::utils::check_local_files(std::move(handed), progress);
           ok = items && items->empty() && progress.advanced == file_count;
         });
         if (!ok) {
           std::fprintf(stderr, "a timed run failed\n");
           std::exit(1);
         }
         return seconds;
       }},
  };
  const auto small_figures = tarvin::bench::interleave(small_variants, std::max(runs, 3));
  const double ours_one = tarvin::bench::median(small_figures[0]);
  const double ours_all = tarvin::bench::median(small_figures[1]);
  const double check_all = tarvin::bench::median(small_figures[2]);
  const double all_speedup = tarvin::bench::median_ratio(small_figures[0], small_figures[1]);
  const double check_speedup = tarvin::bench::median_ratio(small_figures[0], small_figures[2]);
  Timing ours_all_timing{ours_all, all_cpu};
  // How the rate grows with the files in flight, to tell our limits from the machine's.
  std::vector<std::pair<std::size_t, double>> sweep;
  for (std::size_t limit = 2; limit < processors; limit *= 2) {
    sweep.emplace_back(limit,
                       small_bytes / best_seconds(runs, [&] {
                         return tarvin::utils::hash_files_concurrently(small, limit).has_value();
                       }));
  }
  auto openssl_multi_rate = openssl_block_rate(processors);
  std::vector<std::string> sha1sum_args{"sha1sum"};
  for (const auto& path : small) sha1sum_args.push_back(path.string());
  std::optional<std::string> sha1sum_small_text;
  double sha1sum_small = best_seconds(runs, [&] {
    sha1sum_small_text = run_capture(sha1sum_args);
    return sha1sum_small_text.has_value();
  });
  std::istringstream sums(*sha1sum_small_text);
  for (std::size_t i = 0; i < file_count; ++i) {
    std::string digest, name;
    if (!(sums >> digest >> name) || digest != digests[i]) {
      std::fprintf(stderr, "digest of %s differs from sha1sum's\n", small[i].c_str());
      return 1;
    }
  }

  const double big_bytes = static_cast<double>(big_size);
  const double big_rate = big_bytes / ours_big;
  const double one_rate = small_bytes / ours_one;
  const double all_rate = small_bytes / ours_all;
  const double check_rate = small_bytes / check_all;

  std::printf(
      "\nlogical processors: %zu; one file: best of %d runs; small files: medians of %d "
      "interleaved rounds\n",
      processors, runs, std::max(runs, 3));
  tarvin::bench::print_load();
  std::printf("openssl speed sha1, 16 KiB blocks:      %8.1f MB/s\n", *openssl_rate / kMB);
  std::printf("\none file of %llu MiB\n", static_cast<unsigned long long>(big_mib));
  std::printf("  sha1_file                             %8.1f MB/s  (%.1f%% of openssl)\n",
              big_rate / kMB, 100.0 * big_rate / *openssl_rate);
  std::printf("  sha1sum                               %8.1f MB/s  (%.1f%% of openssl)\n",
              big_bytes / sha1sum_big / kMB, 100.0 * big_bytes / sha1sum_big / *openssl_rate);
  std::printf("\n%zu files of 256 KiB (%.0f MB)\n", file_count, small_bytes / kMB);
  std::printf("  hash_files_concurrently, 1 at a time  %8.1f MB/s  (%.1f ms)\n", one_rate / kMB,
              ours_one * 1e3);
  std::printf(
      "  hash_files_concurrently, %2zu at a time %8.1f MB/s  (%.1f ms, %.2f x one at a time)\n",
      processors, all_rate / kMB, ours_all * 1e3, all_speedup);
  // Processors the run actually got, and its rate per processor-second against one at a time.
  std::printf(
      "    (processors busy on average %.1f; %.1f MB per processor-second, %.0f%% of one at a "
      "time)\n",
      ours_all_timing.cpu / ours_all, small_bytes / ours_all_timing.cpu / kMB,
      100.0 * small_bytes / ours_all_timing.cpu / one_rate);
  for (const auto& [limit, rate] : sweep) {
    std::printf("    (at most %2zu at a time              %8.1f MB/s, %.2f x)\n", limit, rate / kMB,
                rate / one_rate);
  }
  if (openssl_multi_rate) {
    std::printf("  openssl speed -multi %2zu, 16 KiB       %8.1f MB/s  (%.2f x openssl alone)\n",
                processors, *openssl_multi_rate / kMB, *openssl_multi_rate / *openssl_rate);
  }
  std::printf(
      "  check_local_files, size and digest    %8.1f MB/s  (%.1f ms, %.2f x one at a time)\n",
      check_rate / kMB, check_all * 1e3, check_speedup);
  std::printf("  sha1sum                               %8.1f MB/s  (%.1f ms)\n",
              small_bytes / sha1sum_small / kMB, sha1sum_small * 1e3);

  std::printf("\ntarget one file >= 85%% of openssl (%.1f MB/s): %s\n", 0.85 * *openssl_rate / kMB,
              verdict(big_rate >= 0.85 * *openssl_rate));
  std::printf("target many files >= 0.7 x %zu x one at a time (%.2f x): hashing %.2f x %s\n",
              processors, 0.7 * static_cast<double>(processors), all_speedup,
              verdict(all_speedup >= 0.7 * static_cast<double>(processors)));
  std::printf("target check_local_files >= 12 x one at a time: %.2f x %s\n", check_speedup,
              verdict(check_speedup >= 12));
  // What the check's metadata queries and progress cost on top of the hashing itself, and how
  // much of the machine the run could have had.
  std::printf("check_local_files / hashing alone: %.2f of its speed-up\n",
              check_speedup / all_speedup);
  if (openssl_multi_rate) {
    std::printf("hashing / openssl -multi: %.2f of the machine's rate\n",
                all_rate / *openssl_multi_rate);
  }
  return 0;
}
