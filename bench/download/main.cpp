// Download benchmark: N files of S bytes from a loopback server that holds every request for L ms,
// fetched by the adaptive downloader, by the same code held at concurrency 6 (and 1), and by
// `curl --parallel --parallel-max 50`; then one large file fetched by the downloader and by curl.
//
// Both sides do the same work on the same basis: each run is a process of its own, timed from its
// start to its exit (wall, CPU and peak RSS of the whole process), that reads a list of the files
// it must fetch (made beforehand by this program, outside the timing) and writes them to disk.
// Ours is this program's own download process: it builds the items from its list and downloads
// them with run_adaptive_download (a temporary file each, checked against the size and SHA-1,
// renamed into place, progress to a reporter that locks as the launcher's task list does). Curl
// reads the same URLs and output paths from a config file and writes each file in place,
// unchecked. The server is a third process. The variants run in interleaved rounds (adaptive,
// fixed 6, curl, adaptive, ...), and each comparison is the median of the rounds' ratios, so a
// busy machine moves both sides alike; every row shows the load average when it was taken.
//
//   bench_download [--shape small|tiny|mid] [--files N] [--size BYTES] [--latency MS]
//                  [--rounds R] [--big-mib M] [--fixed-1] [--slow-disk MBPS] [--growth]
//
// Shapes: small = 4,000 x 10 KiB at 20 ms (the default), tiny = 20,000 x 2 KiB at 50 ms, mid =
// 500 x 1 MiB at 5 ms (a modpack's mods); --files, --size and --latency override a shape's
// figures. Targets: adaptive at most 1.05x curl's wall time in every shape; in the small shape
// also at least 5x faster than fixed 6; the large file (1 GiB by default, with its SHA-1 checked;
// --big-mib 0 skips it) under 64 MB peak RSS at 80 % or more of curl's rate. BENCH_NO_DIGEST=1
// drops the large file's expected digest, to see the transfer alone.
//
// --slow-disk MBPS runs both programs on a slowed disk: a preloaded shim holds every write of a
// process to its files to MBPS MB/s in all, so the transfers outrun the disk and what waits in
// memory shows in the peak RSS (and in the peak our writers held, against their room).
// --growth times 1,000, 10,000 and 50,000 files of the shape (ours beside curl) instead, to show
// that time and memory grow linearly, and how near each side comes to the bound N x L / 50.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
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
#include "utils/download/adaptive_download.hpp"
#include "utils/download/detail/download_body.hpp"
#include "utils/progress.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tarvin::utils::DownloadItem;
using tarvin::utils::Url;

constexpr std::size_t kBigBlock = 1024 * 1024;
constexpr double kMiB = 1024.0 * 1024.0;

struct Settings {
  std::string shape = "small";
  std::size_t files = 4000;
  std::size_t size = 10 * 1024;
  int latency_ms = 20;
  std::size_t big_mib = 1024;
  int rounds = 3;
  bool fixed_1 = false;
  double slow_disk_mbps = 0;
  bool growth = false;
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

double load_average() {
  double load = -1;
  if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf", &load) != 1) load = -1;
    std::fclose(file);
  }
  return load;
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

// ---- The lists both sides read ------------------------------------------------------------------

// One file to fetch: its URL, its name below the run's folder, its size and digest.
struct ListedFile {
  std::string url;
  std::string name;
  std::uint64_t size = 0;
  std::string sha1;
};

std::vector<ListedFile> small_files(const std::string& base, const Settings& settings) {
  std::vector<ListedFile> files;
  files.reserve(settings.files);
  for (std::size_t i = 0; i < settings.files; ++i) {
    files.push_back({fmt::format("{}/f/{}", base, i), fmt::format("files/{}", i), settings.size,
                     sha1_of(file_body(i, settings.size))});
  }
  return files;
}

std::vector<ListedFile> big_file(const std::string& base, const Settings& settings) {
  std::string digest = std::getenv("BENCH_NO_DIGEST") == nullptr ? big_sha1(settings.big_mib) : "-";
  return {{base + "/big", "big.bin", settings.big_mib * kBigBlock, std::move(digest)}};
}

void write_item_list(const fs::path& path, const std::vector<ListedFile>& files) {
  std::ofstream out(path);
  for (const ListedFile& file : files) {
    out << file.url << ' ' << file.name << ' ' << file.size << ' ' << file.sha1 << '\n';
  }
}

void write_curl_config(const fs::path& path, const fs::path& dir,
                       const std::vector<ListedFile>& files) {
  std::ofstream out(path);
  for (const ListedFile& file : files) {
    out << "url = \"" << file.url << "\"\n";
    out << "output = \"" << (dir / file.name).string() << "\"\n";
  }
}

// ---- Our download process -----------------------------------------------------------------------

// Takes a lock for every call, as the launcher's task list does (which publishes at most every
// 33 ms, so the lock is what each call costs).
class LockedProgress final : public tarvin::utils::ProgressReporter {
 public:
  void set_total(std::uint64_t total) override {
    std::lock_guard lock(mutex_);
    total_ = total;
  }
  void advance(std::uint64_t amount) override {
    std::lock_guard lock(mutex_);
    current_ += amount;
  }
  void rewind(std::uint64_t amount) override {
    std::lock_guard lock(mutex_);
    current_ -= std::min(amount, current_);
  }
  void set_label(std::string_view) override {}
  void finish() override {}

 private:
  std::mutex mutex_;
  std::uint64_t total_ = 0;
  std::uint64_t current_ = 0;
};

// Reads the list, downloads every file into `dir` and writes what the run saw of itself to `out`.
int run_ours(const fs::path& list, const fs::path& dir, std::size_t concurrency,
             const fs::path& out) {
  std::vector<DownloadItem> items;
  {
    std::ifstream in(list);
    std::string url, name, sha1;
    std::uint64_t size = 0;
    while (in >> url >> name >> size >> sha1) {
      std::optional<std::string> digest;
      if (sha1 != "-") digest = sha1;
      items.push_back(DownloadItem{size, *Url::parse(url), dir / name, std::move(digest)});
    }
  }

  LockedProgress progress;
  tarvin::utils::AdaptiveDownloadOptions options;
  if (concurrency > 0) {
    options.start_concurrency = options.min_concurrency = options.max_concurrency = concurrency;
  }
  tarvin::utils::AdaptiveDownloadStats stats;
  const auto downloading = Clock::now();
  auto result = tarvin::utils::run_adaptive_download(std::move(items), progress, dir / ".tmp", {},
                                                     options, &stats);
  const double download_s = std::chrono::duration<double>(Clock::now() - downloading).count();
  if (!result) std::fprintf(stderr, "download failed: %s\n", result.error().message().c_str());

  const auto& room = tarvin::utils::detail::BodyWriters::shared().room();
  std::ofstream file(out);
  file << download_s << ' ' << stats.peak_in_flight << ' ' << stats.mean_in_flight << ' '
       << static_cast<double>(room.peak()) / kMiB << ' ' << room.refusals() << ' '
       << (result ? 1 : 0) << '\n';
  return result ? 0 : 1;
}

// ---- The orchestrator ---------------------------------------------------------------------------

struct RunResult {
  double wall_s = 0;  // the whole process
  double cpu_s = 0;
  double peak_rss_mb = 0;
  double load = 0;
  bool ok = false;
  // Ours only: what the process saw of itself.
  std::optional<double> download_s;
  double peak_in_flight = 0;
  double mean_in_flight = 0;
  double peak_held_mib = 0;
  std::uint64_t refusals = 0;
};

double cpu_seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double room_mib() {
  return static_cast<double>(tarvin::utils::detail::BodyWriters::shared().room().limit()) / kMiB;
}

double peak_held(const std::vector<RunResult>& runs) {
  double peak = 0;
  for (const RunResult& run : runs) peak = std::max(peak, run.peak_held_mib);
  return peak;
}

// What our writers held at most against their room, which must never be passed.
void print_held(const std::vector<RunResult>& runs) {
  const double held = peak_held(runs);
  std::printf("held in memory:      at most %.1f MiB in our writers, room %.0f MiB: %s\n", held,
              room_mib(), tarvin::bench::verdict(held <= room_mib()));
}

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

// The environment of a measured run: ours, with the slowed disk preloaded when asked.
std::vector<std::string> run_environment(const Settings& settings) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (text.starts_with("LD_PRELOAD=") || text.starts_with("TARVIN_BENCH_WRITE_MBPS=")) continue;
    env.emplace_back(text);
  }
  if (settings.slow_disk_mbps > 0) {
    env.push_back(std::string("LD_PRELOAD=") + TARVIN_SLOW_WRITE_LIB);
    env.push_back(fmt::format("TARVIN_BENCH_WRITE_MBPS={}", settings.slow_disk_mbps));
  }
  return env;
}

// Spawns argv with stdout to /dev/null and waits; fills wall time, CPU and peak RSS of the whole
// process.
RunResult spawn_and_measure(const std::vector<std::string>& args, const Settings& settings) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text = run_environment(settings);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (args.front() == "curl") {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  RunResult result;
  result.load = load_average();
  auto started = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) {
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

RunResult measure_ours(const fs::path& list, const fs::path& dir, std::size_t concurrency,
                       const Settings& settings) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path out = dir.parent_path() / (dir.filename().string() + ".result");
  RunResult result = spawn_and_measure({self_path(), "--run", list.string(), dir.string(),
                                        std::to_string(concurrency), out.string()},
                                       settings);
  std::ifstream file(out);
  double download_s = 0;
  int ok = 0;
  file >> download_s >> result.peak_in_flight >> result.mean_in_flight >> result.peak_held_mib >>
      result.refusals >> ok;
  result.download_s = download_s;
  result.ok = result.ok && ok == 1;
  fs::remove_all(dir);
  return result;
}

RunResult measure_curl(const std::vector<ListedFile>& files, const fs::path& dir,
                       const Settings& settings) {
  fs::remove_all(dir);
  fs::create_directories(dir / "files");
  const fs::path config = dir.parent_path() / (dir.filename().string() + ".config");
  write_curl_config(config, dir, files);
  std::vector<std::string> args{"curl", "--silent", "--fail"};
  if (files.size() > 1) {
    args.insert(args.end(), {"--parallel", "--parallel-max", "50"});
  }
  args.insert(args.end(), {"-K", config.string()});
  RunResult result = spawn_and_measure(args, settings);
  for (const ListedFile& file : files) {
    std::error_code code;
    if (fs::file_size(dir / file.name, code) != file.size) result.ok = false;
  }
  fs::remove_all(dir);
  return result;
}

std::vector<double> walls(const std::vector<RunResult>& runs) {
  std::vector<double> out;
  for (const RunResult& run : runs) out.push_back(run.wall_s);
  return out;
}

double peak_rss(const std::vector<RunResult>& runs) {
  double peak = 0;
  for (const RunResult& run : runs) peak = std::max(peak, run.peak_rss_mb);
  return peak;
}

void print_header() {
  std::printf("%-22s %8s %8s %10s %9s %5s %6s %7s %8s %8s %5s\n", "run", "wall s", "dl s",
              "files/s", "MB/s", "peak", "mean", "cpu s", "RSS MB", "held MiB", "load");
}

void print_row(const char* label, const RunResult& r, std::size_t files, std::size_t bytes_each) {
  double files_per_s = static_cast<double>(files) / r.wall_s;
  double mb_per_s = static_cast<double>(files * bytes_each) / 1e6 / r.wall_s;
  std::string ours =
      r.download_s ? fmt::format("{:>8.3f}", *r.download_s) : fmt::format("{:>8}", "-");
  std::string concurrency =
      r.download_s ? fmt::format("{:>5.0f} {:>6.1f}", r.peak_in_flight, r.mean_in_flight)
                   : fmt::format("{:>5} {:>6}", "-", "-");
  std::string held =
      r.download_s ? fmt::format("{:>8.1f}", r.peak_held_mib) : fmt::format("{:>8}", "-");
  std::printf("%-22s %8.3f %s %10.1f %9.1f %s %7.2f %8.1f %s %5.1f %s\n", label, r.wall_s,
              ours.c_str(), files_per_s, mb_per_s, concurrency.c_str(), r.cpu_s, r.peak_rss_mb,
              held.c_str(), r.load, r.ok ? "" : "FAILED");
}

void print_legend(const Settings& settings) {
  std::printf(
      "ours: one process that reads its list of files (URL, name, size, SHA-1), downloads them\n"
      "  with run_adaptive_download (temporary file, size and SHA-1 checked, rename into place,\n"
      "  progress to a locked reporter) and exits; curl: `curl --parallel --parallel-max 50 -K`\n"
      "  reads the same URLs and output names and writes each file in place, unchecked. Wall, CPU\n"
      "  and RSS are of the whole process on both sides; 'dl s' is our download alone, timed\n"
      "  inside; 'held MiB' the most our writers held in memory (their room is %.0f MiB); 'load'\n"
      "  the 1-minute load average.\n",
      room_mib());
  if (settings.slow_disk_mbps > 0) {
    std::printf(
        "slowed disk: every write of each process to its files is held to %.0f MB/s in all (a "
        "preloaded\n  shim on write(2) and fwrite(3)), on both sides.\n",
        settings.slow_disk_mbps);
  }
}

struct Server {
  pid_t pid = 0;
  int stdin_fd = -1;
  std::string base;
};

std::optional<Server> start_server(const Settings& settings) {
  int pipe_fds[2];
  int stdin_pipe[2];
  if (::pipe(pipe_fds) != 0 || ::pipe(stdin_pipe) != 0) return std::nullopt;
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
  ::close(pipe_fds[0]);
  if (got <= 0) return std::nullopt;
  return Server{server_pid, stdin_pipe[1], fmt::format("http://127.0.0.1:{}", std::atoi(buffer))};
}

void stop_server(const Server& server) {
  ::close(server.stdin_fd);  // ends the server
  int status = 0;
  ::waitpid(server.pid, &status, 0);
}

bool run_shape(const Settings& settings, const std::string& base, const fs::path& root) {
  const std::vector<ListedFile> files = small_files(base, settings);
  const fs::path list = root / "small.list";
  write_item_list(list, files);

  std::printf("\nshape %s: N=%zu files of %zu bytes, latency %d ms per request; %d rounds\n",
              settings.shape.c_str(), settings.files, settings.size, settings.latency_ms,
              settings.rounds);
  print_header();
  std::vector<RunResult> adaptive, fixed6, curl;
  bool all_ok = true;
  auto note = [&](const char* label, const RunResult& run) {
    print_row(label, run, settings.files, settings.size);
    all_ok = all_ok && run.ok;
  };
  for (int round = 0; round < settings.rounds; ++round) {
    adaptive.push_back(measure_ours(list, root / "adaptive", 0, settings));
    note("adaptive", adaptive.back());
    fixed6.push_back(measure_ours(list, root / "fixed6", 6, settings));
    note("fixed 6", fixed6.back());
    curl.push_back(measure_curl(files, root / "curl", settings));
    note("curl --parallel-max 50", curl.back());
  }
  if (settings.fixed_1) note("fixed 1", measure_ours(list, root / "fixed1", 1, settings));

  const double vs_curl = tarvin::bench::median_ratio(walls(adaptive), walls(curl));
  const double vs_fixed6 = tarvin::bench::median_ratio(walls(fixed6), walls(adaptive));
  std::printf("\nmedians (whole processes): adaptive %.3f s, fixed 6 %.3f s, curl %.3f s\n",
              tarvin::bench::median(walls(adaptive)), tarvin::bench::median(walls(fixed6)),
              tarvin::bench::median(walls(curl)));
  std::printf(
      "adaptive vs curl:    %.3fx curl's wall time, whole process against whole process (median of "
      "the\n                     rounds' ratios; target <= 1.05): %s; load %.1f\n",
      vs_curl, tarvin::bench::verdict(vs_curl <= 1.05), load_average());
  if (settings.shape == "small" && settings.slow_disk_mbps == 0) {
    std::printf("adaptive vs fixed 6: %.2fx faster (target >= 5): %s\n", vs_fixed6,
                tarvin::bench::verdict(vs_fixed6 >= 5));
  } else {
    std::printf("adaptive vs fixed 6: %.2fx faster\n", vs_fixed6);
  }
  std::printf("peak RSS:            adaptive %.1f MB, curl %.1f MB\n", peak_rss(adaptive),
              peak_rss(curl));
  print_held(adaptive);
  std::printf("limit N*L/50:        %.2f s\n",
              static_cast<double>(settings.files) * settings.latency_ms / 1000.0 / 50.0);
  return all_ok;
}

// The large file: rounds taken in turn, each after the dirty pages of the one before reached the
// disk.
bool run_big(const Settings& settings, const std::string& base, const fs::path& root) {
  const std::vector<ListedFile> files = big_file(base, settings);
  const fs::path list = root / "big.list";
  write_item_list(list, files);
  std::printf("\nlarge file: %zu MiB%s\n", settings.big_mib,
              files.front().sha1 == "-" ? "" : ", SHA-1 checked by ours");
  print_header();
  std::vector<RunResult> ours, curls;
  bool all_ok = true;
  for (int round = 0; round < settings.rounds; ++round) {
    ::sync();
    ours.push_back(measure_ours(list, root / "big", 0, settings));
    print_row("large file: ours", ours.back(), 1, settings.big_mib * kBigBlock);
    ::sync();
    curls.push_back(measure_curl(files, root / "curl-big", settings));
    print_row("large file: curl", curls.back(), 1, settings.big_mib * kBigBlock);
    all_ok = all_ok && ours.back().ok && curls.back().ok;
  }
  const double rate = tarvin::bench::median_ratio(walls(curls), walls(ours));
  const double rss = peak_rss(ours);
  std::printf(
      "large file rate:     %.0f%% of curl's, whole processes (target >= 80%%): %s; peak RSS %.1f "
      "MB (target < 64): %s, curl %.1f MB; load %.1f\n",
      100.0 * rate, tarvin::bench::verdict(rate >= 0.8), rss, tarvin::bench::verdict(rss < 64),
      peak_rss(curls), load_average());
  print_held(ours);
  return all_ok;
}

// Time and peak RSS at 1,000, 10,000 and 50,000 files, ours beside curl.
bool run_growth(Settings settings, const std::string& base, const fs::path& root) {
  std::printf("\ngrowth: files of %zu bytes, latency %d ms; %d rounds each\n", settings.size,
              settings.latency_ms, settings.rounds);
  std::printf("%8s %9s %9s %8s %8s %9s %9s %8s %8s %9s %9s %5s\n", "files", "ours s", "ours us/f",
              "ours MB", "held MiB", "curl s", "curl us/f", "curl MB", "bound s", "ours/bnd",
              "ours/curl", "load");
  bool all_ok = true;
  for (std::size_t count : {std::size_t{1000}, std::size_t{10000}, std::size_t{50000}}) {
    settings.files = count;
    const std::vector<ListedFile> files = small_files(base, settings);
    const fs::path list = root / "growth.list";
    write_item_list(list, files);
    std::vector<RunResult> ours, curls;
    for (int round = 0; round < settings.rounds; ++round) {
      ours.push_back(measure_ours(list, root / "growth-ours", 0, settings));
      curls.push_back(measure_curl(files, root / "growth-curl", settings));
      all_ok = all_ok && ours.back().ok && curls.back().ok;
    }
    const double ours_s = tarvin::bench::median(walls(ours));
    const double curl_s = tarvin::bench::median(walls(curls));
    const double bound = static_cast<double>(count) * settings.latency_ms / 1000.0 / 50.0;
    std::printf("%8zu %9.3f %9.1f %8.1f %8.1f %9.3f %9.1f %8.1f %8.2f %9.3f %9.3f %5.1f\n", count,
                ours_s, ours_s / static_cast<double>(count) * 1e6, peak_rss(ours), peak_held(ours),
                curl_s, curl_s / static_cast<double>(count) * 1e6, peak_rss(curls), bound,
                ours_s / bound, tarvin::bench::median_ratio(walls(ours), walls(curls)),
                load_average());
  }
  return all_ok;
}

int orchestrate(const Settings& settings) {
  std::optional<Server> server = start_server(settings);
  if (!server) return 1;
  char pattern[] = "/tmp/tarvin-bench-download-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;

  print_legend(settings);
  tarvin::bench::print_load();
  bool all_ok = true;
  if (settings.growth) {
    all_ok = run_growth(settings, server->base, root);
  } else {
    all_ok = run_shape(settings, server->base, root);
    if (settings.big_mib > 0) all_ok = run_big(settings, server->base, root) && all_ok;
  }
  stop_server(*server);
  fs::remove_all(root);
  return all_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  Settings settings;
  if (!args.empty() && args[0] == "--run" && args.size() == 5) {
    return run_ours(args[1], args[2], std::stoul(args[3]), args[4]);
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
    } else if (args[i] == "--slow-disk") {
      settings.slow_disk_mbps = std::stod(value());
    } else if (args[i] == "--growth") {
      settings.growth = true;
    } else {
      std::fprintf(stderr,
                   "usage: bench_download [--shape small|tiny|mid] [--files N] [--size BYTES] "
                   "[--latency MS] [--rounds R] [--big-mib M] [--fixed-1] [--slow-disk MBPS] "
                   "[--growth]\n");
      return 2;
    }
  }
  return orchestrate(settings);
}
