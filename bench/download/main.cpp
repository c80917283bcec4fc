// Download benchmark: N files of S bytes from a loopback server that holds every request for L ms,
// fetched by the adaptive downloader, by the same code held at concurrency 6 (and 1), and by
// `curl --parallel --parallel-max 50`; then one large file fetched by the downloader and by curl.
// Each run is a process of its own, so its CPU time and peak RSS are its own; the server is
// another. The variants run in interleaved rounds (adaptive, fixed 6, curl, adaptive, ...), and
// each comparison is the median of the rounds' ratios, so a busy machine moves both sides alike.
//
//   bench_download [--shape small|tiny|mid] [--files N] [--size BYTES] [--latency MS]
//                  [--rounds R] [--big-mib M] [--fixed-1]
//
// Shapes: small = 4,000 x 10 KiB at 20 ms (the default), tiny = 20,000 x 2 KiB at 50 ms, mid =
// 500 x 1 MiB at 5 ms (a modpack's mods); --files, --size and --latency override a shape's
// figures. Targets: adaptive at most 1.05x curl's wall time in every shape; in the small shape
// also at least 5x faster than fixed 6; the large file (1 GiB by default, with its SHA-1 checked;
// --big-mib 0 skips it) under 64 MB peak RSS at 80 % or more of curl's rate. BENCH_NO_DIGEST=1
// drops the large file's expected digest, to see the transfer alone.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../interleave.hpp"
#include "backend/task_message.hpp"
#include "backend/tasks.hpp"
#include "utils/download/adaptive_download.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tarvin::utils::DownloadItem;
using tarvin::utils::Url;

constexpr std::size_t kBigBlock = 1024 * 1024;

struct Settings {
  std::string shape = "small";
  std::size_t files = 4000;
  std::size_t size = 10 * 1024;
  int latency_ms = 20;
  std::size_t big_mib = 1024;
  int rounds = 3;
  bool fixed_1 = false;
};

bool apply_shape(Settings& settings, const std::string& shape) {
  settings.shape = shape;
  if (shape == "small") {
    settings.files = 4000;
    settings.size = 10 * 1024;
    settings.latency_ms = 20;
  } else if (shape == "tiny") {
    settings.files = 20000;
    settings.size = 2 * 1024;
    settings.latency_ms = 50;
  } else if (shape == "mid") {
    settings.files = 500;
    settings.size = 1024 * 1024;
    settings.latency_ms = 5;
  } else {
    return false;
  }
  return true;
}

// The content of small file `index`: a cheap pattern that differs from file to file.
std::string file_body(std::size_t index, std::size_t size) {
  std::string body(size, '\0');
  std::uint64_t state = index * 0x9E3779B97F4A7C15ull + 1;
  for (char& c : body) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state);
  }
  return body;
}

// One block repeated makes the large file.
const std::string& big_block() {
  static const std::string block = file_body(999'999, kBigBlock);
  return block;
}

std::string sha1_hex(const unsigned char* digest, unsigned int length) {
  std::string out;
  for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

std::string sha1_of(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr);
  return sha1_hex(digest, length);
}

std::string big_sha1(std::size_t mib) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
  for (std::size_t i = 0; i < mib; ++i) EVP_DigestUpdate(context, big_block().data(), kBigBlock);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  return sha1_hex(digest, length);
}

// ---- The server process -------------------------------------------------------------------------

// The packaged cpp-httplib listens with a backlog of 5; a burst of 50 connections needs more.
struct WideServer : httplib::Server {
  void widen_backlog() { ::listen(svr_sock_, 4096); }
};

int serve(const Settings& settings, int report_fd) {
  WideServer server;
  // Every open keep-alive connection holds a worker: room for far more than 64 delayed requests.
  server.new_task_queue = [] { return new httplib::ThreadPool(160); };
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1'000'000);
  server.set_keep_alive_timeout(30);
  const auto latency = std::chrono::milliseconds(settings.latency_ms);
  const std::size_t size = settings.size;
  server.Get(R"(/f/(\d+))",
             [latency, size](const httplib::Request& request, httplib::Response& response) {
               std::this_thread::sleep_for(latency);
               response.set_content(file_body(std::stoul(request.matches[1]), size),
                                    "application/octet-stream");
             });
  const std::size_t big_bytes = settings.big_mib * kBigBlock;
  server.Get("/big", [latency, big_bytes](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(latency);
    response.set_content_provider(
        big_bytes, "application/octet-stream",
        [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          std::size_t within = offset % kBigBlock;
          std::size_t n = std::min(length, kBigBlock - within);
          return sink.write(big_block().data() + within, n);
        });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  server.widen_backlog();
  std::string line = fmt::format("{}\n", port);
  if (::write(report_fd, line.data(), line.size()) < 0) return 1;
  ::close(report_fd);
  std::thread stopper([&server] {
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    server.stop();
  });
  server.listen_after_bind();
  stopper.join();
  return 0;
}

// ---- One measured run (a process of its own) ----------------------------------------------------

struct RunResult {
  double wall_s = 0;
  double cpu_s = 0;
  double peak_rss_mb = 0;
  double peak_in_flight = 0;
  double mean_in_flight = 0;
  bool ok = false;
};

double cpu_seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Downloads the small files (or the large one) with our code and writes a result line.
int run_ours(const std::string& base, const fs::path& dir, std::size_t concurrency,
             const Settings& settings, bool big, const fs::path& out) {
  std::vector<DownloadItem> items;
  if (big) {
    std::optional<std::string> digest;
    if (std::getenv("BENCH_NO_DIGEST") == nullptr) digest = big_sha1(settings.big_mib);
    items.push_back(DownloadItem{settings.big_mib * kBigBlock, *Url::parse(base + "/big"),
                                 dir / "big.bin", digest});
  } else {
    items.reserve(settings.files);
    for (std::size_t i = 0; i < settings.files; ++i) {
      items.push_back(DownloadItem{settings.size, *Url::parse(fmt::format("{}/f/{}", base, i)),
                                   dir / "files" / fmt::format("{}", i),
                                   sha1_of(file_body(i, settings.size))});
    }
  }

  // Progress goes to a real task list whose messages a reader drains, as in the launcher.
  auto [sender, receiver] = tarvin::utils::runtime::channel<tarvin::backend::BackendTaskMessage>();
  std::atomic<bool> done{false};
  std::thread reader([&receiver, &done] {
    while (!done) {
      auto message = receiver.recv_until(Clock::now() + 50ms);
      (void)message;
    }
  });
  tarvin::backend::TaskList list("bench", std::move(sender));
  auto stage =
      tarvin::backend::add_task(list, tarvin::bridge::TaskKind::DownloadingFiles,
                                tarvin::bridge::TaskUnit::Bytes, "Downloading install files");

  tarvin::utils::AdaptiveDownloadOptions options;
  if (concurrency > 0) {
    options.start_concurrency = options.min_concurrency = options.max_concurrency = concurrency;
  }
  tarvin::utils::AdaptiveDownloadStats stats;
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  auto started = Clock::now();
  auto result = tarvin::utils::run_adaptive_download(std::move(items), stage, dir / ".tmp", {},
                                                     options, &stats);
  double wall = std::chrono::duration<double>(Clock::now() - started).count();
  done = true;
  reader.join();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  if (!result) std::fprintf(stderr, "download failed: %s\n", result.error().message().c_str());
  std::ofstream file(out);
  file << wall << ' ' << cpu_seconds(usage) - cpu_seconds(before) << ' '
       << static_cast<double>(usage.ru_maxrss) / 1024.0 << ' ' << stats.peak_in_flight << ' '
       << stats.mean_in_flight << ' ' << (result ? 1 : 0) << '\n';
  return result ? 0 : 1;
}

// ---- The orchestrator ---------------------------------------------------------------------------

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

// Spawns argv with stdout to /dev/null and waits; fills wall time, CPU and peak RSS.
RunResult spawn_and_measure(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (args.front() == "curl") {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  RunResult result;
  auto started = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return result;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  result.wall_s = std::chrono::duration<double>(Clock::now() - started).count();
  result.cpu_s = cpu_seconds(usage);
  result.peak_rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

RunResult measure_ours(const std::string& base, const fs::path& dir, std::size_t concurrency,
                       const Settings& settings, bool big) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path out = dir.parent_path() / (dir.filename().string() + ".result");
  std::vector<std::string> args{self_path(),
                                "--run",
                                base,
                                dir.string(),
                                std::to_string(concurrency),
                                big ? "big" : "small",
                                out.string(),
                                std::to_string(settings.files),
                                std::to_string(settings.size),
                                std::to_string(settings.big_mib)};
  RunResult outer = spawn_and_measure(args);
  RunResult inner;
  std::ifstream file(out);
  int ok = 0;
  file >> inner.wall_s >> inner.cpu_s >> inner.peak_rss_mb >> inner.peak_in_flight >>
      inner.mean_in_flight >> ok;
  inner.ok = ok == 1 && outer.ok;
  // Wall time and CPU of the download itself (not of preparing the items and their digests);
  // peak RSS of the whole process.
  inner.peak_rss_mb = outer.peak_rss_mb;
  fs::remove_all(dir);
  return inner;
}

RunResult measure_curl_small(const std::string& base, const fs::path& dir,
                             const Settings& settings) {
  fs::remove_all(dir);
  fs::create_directories(dir / "files");
  fs::path config = dir / "curl.config";
  {
    std::ofstream out(config);
    for (std::size_t i = 0; i < settings.files; ++i) {
      out << "url = \"" << base << "/f/" << i << "\"\n";
      out << "output = \"" << (dir / "files" / std::to_string(i)).string() << "\"\n";
    }
  }
  RunResult result = spawn_and_measure(
      {"curl", "--parallel", "--parallel-max", "50", "--silent", "--fail", "-K", config.string()});
  std::size_t placed = 0;
  for (const auto& entry : fs::directory_iterator(dir / "files")) placed += entry.is_regular_file();
  result.ok = result.ok && placed == settings.files;
  fs::remove_all(dir);
  return result;
}

RunResult measure_curl_big(const std::string& base, const fs::path& dir, const Settings& settings) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  RunResult result = spawn_and_measure(
      {"curl", "--silent", "--fail", "-o", (dir / "big.bin").string(), base + "/big"});
  std::error_code code;
  result.ok = result.ok && fs::file_size(dir / "big.bin", code) == settings.big_mib * kBigBlock;
  fs::remove_all(dir);
  return result;
}

void print_row(const char* label, const RunResult& r, std::size_t files, std::size_t bytes_each,
               bool with_concurrency) {
  double files_per_s = static_cast<double>(files) / r.wall_s;
  double mb_per_s = static_cast<double>(files * bytes_each) / 1e6 / r.wall_s;
  std::string concurrency =
      with_concurrency ? fmt::format("{:>5.0f} {:>6.1f}", r.peak_in_flight, r.mean_in_flight)
                       : fmt::format("{:>5} {:>6}", "-", "-");
  std::printf("%-22s %8.3f %10.1f %9.1f %s %7.2f %8.1f %s\n", label, r.wall_s, files_per_s,
              mb_per_s, concurrency.c_str(), r.cpu_s, r.peak_rss_mb, r.ok ? "" : "FAILED");
}

int orchestrate(const Settings& settings) {
  int pipe_fds[2];
  int stdin_pipe[2];
  if (::pipe(pipe_fds) != 0 || ::pipe(stdin_pipe) != 0) return 1;
  pid_t server_pid = ::fork();
  if (server_pid == 0) {
    ::close(pipe_fds[0]);
    ::close(stdin_pipe[1]);
    ::dup2(stdin_pipe[0], STDIN_FILENO);
    std::_Exit(serve(settings, pipe_fds[1]));
  }
  ::close(pipe_fds[1]);
  ::close(stdin_pipe[0]);
  char buffer[32] = {};
  ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer - 1);
  if (got <= 0) return 1;
  std::string base = fmt::format("http://127.0.0.1:{}", std::atoi(buffer));

  char pattern[] = "/tmp/tarvin-bench-download-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  fs::path root = pattern;

  std::printf(
      "shape %s: N=%zu files of %zu bytes, latency %d ms per request; %d rounds; large "
      "file %zu MiB\n",
      settings.shape.c_str(), settings.files, settings.size, settings.latency_ms, settings.rounds,
      settings.big_mib);
  tarvin::bench::print_load();
  std::printf("%-22s %8s %10s %9s %5s %6s %7s %8s\n", "run", "wall s", "files/s", "MB/s", "peak",
              "mean", "cpu s", "RSS MB");
  std::vector<RunResult> adaptive, fixed6, curl;
  std::optional<RunResult> fixed1;
  bool all_ok = true;
  auto note = [&](const char* label, const RunResult& run, bool ours) {
    print_row(label, run, settings.files, settings.size, ours);
    all_ok = all_ok && run.ok;
  };
  for (int round = 0; round < settings.rounds; ++round) {
    adaptive.push_back(measure_ours(base, root / "adaptive", 0, settings, false));
    note("adaptive", adaptive.back(), true);
    fixed6.push_back(measure_ours(base, root / "fixed6", 6, settings, false));
    note("fixed 6", fixed6.back(), true);
    curl.push_back(measure_curl_small(base, root / "curl", settings));
    note("curl --parallel-max 50", curl.back(), false);
  }
  if (settings.fixed_1) {
    fixed1 = measure_ours(base, root / "fixed1", 1, settings, false);
    note("fixed 1", *fixed1, true);
  }
  auto walls = [](const std::vector<RunResult>& runs) {
    std::vector<double> out;
    for (const RunResult& run : runs) out.push_back(run.wall_s);
    return out;
  };
  const double vs_curl = tarvin::bench::median_ratio(walls(adaptive), walls(curl));
  const double vs_fixed6 = tarvin::bench::median_ratio(walls(fixed6), walls(adaptive));
  std::printf("\nmedians: adaptive %.3f s, fixed 6 %.3f s, curl %.3f s\n",
              tarvin::bench::median(walls(adaptive)), tarvin::bench::median(walls(fixed6)),
              tarvin::bench::median(walls(curl)));
  std::printf(
      "adaptive vs curl:    %.3fx curl's wall time (median of the rounds' ratios; target "
      "<= 1.05): %s\n",
      vs_curl, tarvin::bench::verdict(vs_curl <= 1.05));
  if (settings.shape == "small") {
    std::printf("adaptive vs fixed 6: %.2fx faster (target >= 5): %s\n", vs_fixed6,
                tarvin::bench::verdict(vs_fixed6 >= 5));
  } else {
    std::printf("adaptive vs fixed 6: %.2fx faster\n", vs_fixed6);
  }
  std::printf("limit N*L/50:        %.2f s\n",
              static_cast<double>(settings.files) * settings.latency_ms / 1000.0 / 50.0);

  // The large file: rounds taken in turn, each after the dirty pages of the one before reached
  // the disk.
  if (settings.big_mib > 0) {
    std::vector<RunResult> ours_big, curls_big;
    for (int round = 0; round < settings.rounds; ++round) {
      ::sync();
      ours_big.push_back(measure_ours(base, root / "big", 0, settings, true));
      ::sync();
      curls_big.push_back(measure_curl_big(base, root / "curl-big", settings));
    }
    double peak_rss = 0;
    for (const RunResult& run : ours_big) {
      peak_rss = std::max(peak_rss, run.peak_rss_mb);
      all_ok = all_ok && run.ok;
    }
    for (const RunResult& run : curls_big) all_ok = all_ok && run.ok;
    RunResult big = ours_big.front();
    big.wall_s = tarvin::bench::median(walls(ours_big));
    big.peak_rss_mb = peak_rss;
    RunResult curl_big = curls_big.front();
    curl_big.wall_s = tarvin::bench::median(walls(curls_big));
    print_row("large file: ours", big, 1, settings.big_mib * kBigBlock, true);
    print_row("large file: curl", curl_big, 1, settings.big_mib * kBigBlock, false);
    const double rate = tarvin::bench::median_ratio(walls(curls_big), walls(ours_big));
    std::printf(
        "large file rate:     %.0f%% of curl's (target >= 80%%): %s; peak RSS %.1f MB (target < "
        "64): %s\n",
        100.0 * rate, tarvin::bench::verdict(rate >= 0.8), peak_rss,
        tarvin::bench::verdict(peak_rss < 64));
  }

  ::close(stdin_pipe[1]);  // ends the server
  int status = 0;
  ::waitpid(server_pid, &status, 0);
  fs::remove_all(root);
  return all_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  Settings settings;
  if (!args.empty() && args[0] == "--run" && args.size() == 9) {
    settings.files = std::stoul(args[6]);
    settings.size = std::stoul(args[7]);
    settings.big_mib = std::stoul(args[8]);
    return run_ours(args[1], args[2], std::stoul(args[3]), settings, args[4] == "big", args[5]);
  }
  // The shape first, so that the other options override its figures wherever they stand.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--shape" && !apply_shape(settings, args[i + 1])) {
      std::fprintf(stderr, "bench_download: unknown shape (small, tiny or mid)\n");
      return 2;
    }
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto value = [&] { return i + 1 < args.size() ? args[++i] : std::string("0"); };
    if (args[i] == "--shape") {
      value();
    } else if (args[i] == "--files") {
      settings.files = std::stoul(value());
    } else if (args[i] == "--size") {
      settings.size = std::stoul(value());
    } else if (args[i] == "--latency") {
      settings.latency_ms = std::stoi(value());
    } else if (args[i] == "--rounds") {
      settings.rounds = std::max(1, std::stoi(value()));
    } else if (args[i] == "--big-mib") {
      settings.big_mib = std::stoul(value());
    } else if (args[i] == "--fixed-1") {
      settings.fixed_1 = true;
    } else {
      std::fprintf(stderr,
                   "usage: bench_download [--shape small|tiny|mid] [--files N] [--size BYTES] "
                   "[--latency MS] [--rounds R] [--big-mib M] [--fixed-1]\n");
      return 2;
    }
  }
  return orchestrate(settings);
}
