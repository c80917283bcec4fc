// Start-up benchmark: starts the launcher (offscreen, log level debug) several times and
// measures the time from process start to a record of its log, then the resident memory after a
// second of idling.
//  - A fresh data directory, to "Main window shown". Targets: median under 300 ms, idle RSS under
//    80 MB.
//  - A big library (library_data.hpp: 200 installed instances, one latest.log of 20,000 lines,
//    the backend's catalog served on loopback), to "Library shown" with every instance listed.
//    Targets: median under 500 ms, idle RSS under 150 MB; the same with 1,000 instances
//    (--packs 750 --locals 250), and under 2 s and 150 MB with 5,000 (--packs 3750
//    --locals 1250). The update check is skipped as under the developer tool: the released
//    program cannot be pointed at a loopback home server, and a round trip to the real one is no
//    part of what is measured.
//
// With --baseline PATH an older build runs in the same rounds, each round the baseline first.
//
//   bench_startup [--runs N] [--exe PATH] [--baseline PATH] [--packs N] [--locals N]
//                 [--log-lines N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../interleave.hpp"
#include "../run_capture.hpp"
#include "library_data.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Sample {
  std::vector<double> marks_ms;  // one per marker, the last one the start-up time
  double idle_rss_mb;
};

struct Scenario {
  fs::path data_dir;
  std::vector<std::string> markers;  // log records in the order they come; the last ends the timing
  std::vector<std::string> env{};    // added to the launcher's environment
};

std::optional<long> rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return std::nullopt;
}

std::optional<Sample> run_once(const std::string& exe, const Scenario& scenario) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.rfind("TARVIN_LAUNCHER_", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0)
      continue;
    env_text.push_back(entry);
  }
  env_text.push_back("TARVIN_LAUNCHER_DATA_DIR=" + scenario.data_dir.string());
  env_text.push_back("TARVIN_LAUNCHER_LOG=debug");
  env_text.push_back("QT_QPA_PLATFORM=offscreen");
  env_text.insert(env_text.end(), scenario.env.begin(), scenario.env.end());
  auto start = Clock::now();
  auto spawned = tarvin::bench::spawn_with_output({exe}, std::move(env_text));
  if (!spawned) {
    std::fprintf(stderr, "cannot start %s: %s\n", exe.c_str(), std::strerror(spawned.error()));
    return std::nullopt;
  }
  const pid_t pid = spawned->pid;
  const int output = spawned->output;

  std::string seen;
  std::vector<double> marks;
  char buffer[4096];
  const auto give_up = start + std::chrono::seconds(30);
  while (marks.size() < scenario.markers.size() && Clock::now() < give_up) {
    pollfd readable{.fd = output, .events = POLLIN, .revents = 0};
    if (::poll(&readable, 1, 100) == 0) continue;
    ssize_t n = ::read(output, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
    const double now = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    while (marks.size() < scenario.markers.size() &&
           seen.find(scenario.markers[marks.size()]) != std::string::npos) {
      marks.push_back(now);
    }
  }
  std::optional<Sample> sample;
  if (marks.size() == scenario.markers.size()) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (auto rss = rss_kib(pid)) sample = Sample{marks, static_cast<double>(*rss) / 1024.0};
  } else {
    std::fprintf(stderr, "the launcher wrote no \"%s\"; its last output:\n%s\n",
                 scenario.markers[marks.size()].c_str(),
                 seen.substr(seen.size() > 2000 ? seen.size() - 2000 : 0).c_str());
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(output);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "launcher did not exit cleanly (status %d)\n", status);
  }
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs the scenario `runs` times and prints each run, the medians and the verdicts. With a
// baseline (an older build), each round starts the baseline, then `exe`, so that both meet the
// same load; the verdicts are those of `exe`.
bool measure(const std::string& title, const std::string& exe, const std::string& baseline,
             int runs, const std::function<std::optional<Scenario>()>& make, double target_ms,
             double target_mb) {
  std::printf("\n%s\n", title.c_str());
  std::vector<std::string> exes;
  if (!baseline.empty()) exes.push_back(baseline);
  exes.push_back(exe);
  std::vector<std::vector<double>> startup(exes.size()), rss(exes.size());
  for (int i = 0; i < runs; ++i) {
    for (std::size_t e = 0; e < exes.size(); ++e) {
      auto scenario = make();
      auto sample = scenario ? run_once(exes[e], *scenario) : std::nullopt;
      if (!sample) {
        std::fprintf(stderr, "run %d failed\n", i + 1);
        return false;
      }
      std::printf("run %2d%s:", i + 1, exes.size() == 1 ? "" : e == 0 ? " baseline" : " this    ");
      for (std::size_t m = 0; m < sample->marks_ms.size(); ++m) {
        std::printf(" \"%s\" after %7.1f ms,", scenario->markers[m].c_str(), sample->marks_ms[m]);
      }
      std::printf(" idle RSS %6.1f MB\n", sample->idle_rss_mb);
      std::fflush(stdout);
      startup[e].push_back(sample->marks_ms.back());
      rss[e].push_back(sample->idle_rss_mb);
    }
  }
  tarvin::bench::print_load();
  if (exes.size() > 1) {
    std::printf("baseline %s: start median %.1f ms (min %.1f), idle RSS median %.1f MB\n",
                baseline.c_str(), median(startup[0]),
                *std::min_element(startup[0].begin(), startup[0].end()), median(rss[0]));
    std::printf("this build / baseline: %.2fx the start time (median of the rounds' ratios)\n",
                tarvin::bench::median_ratio(startup[1], startup[0]));
  }
  const std::vector<double>& times = startup.back();
  const std::vector<double>& memory = rss.back();
  const double startup_median = median(times);
  const double rss_max = *std::max_element(memory.begin(), memory.end());
  std::printf("start: median %.1f ms (min %.1f, max %.1f) over %d runs  [target < %.0f ms: %s]\n",
              startup_median, *std::min_element(times.begin(), times.end()),
              *std::max_element(times.begin(), times.end()), runs, target_ms,
              tarvin::bench::verdict(startup_median < target_ms));
  std::printf("idle resident memory: median %.1f MB (max %.1f)  [target < %.0f MB: %s]\n",
              median(memory), rss_max, target_mb, tarvin::bench::verdict(rss_max < target_mb));
  return true;
}

struct TempDir {
  fs::path path;
  TempDir() {
    char pattern[] = "/tmp/tarvin-bench-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~TempDir() {
    std::error_code error;
    if (!path.empty()) fs::remove_all(path, error);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  std::string exe = TARVIN_LAUNCHER_EXE;
  std::string baseline;
  tarvin::bench::LibraryShape shape;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--exe") exe = argv[i + 1];
    if (flag == "--baseline") baseline = argv[i + 1];
    if (flag == "--packs") shape.catalog_packs = std::stoul(argv[i + 1]);
    if (flag == "--locals") shape.local_instances = std::stoul(argv[i + 1]);
    if (flag == "--log-lines") shape.log_lines = std::stoul(argv[i + 1]);
  }

  // A fresh data directory for every run.
  std::vector<std::unique_ptr<TempDir>> fresh;
  const bool empty_ok = measure(
      "fresh data directory", exe, baseline, runs,
      [&]() -> std::optional<Scenario> {
        fresh.push_back(std::make_unique<TempDir>());
        if (fresh.back()->path.empty()) return std::nullopt;
        return Scenario{.data_dir = fresh.back()->path / "data", .markers = {"Main window shown"}};
      },
      300, 80);
  fresh.clear();
  if (!empty_ok) return 1;

  // The big library, written once and started again and again, as a user restarts.
  httplib::Server server;
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "cannot listen on loopback\n");
    return 1;
  }
  const std::string catalog_url =
      "http://127.0.0.1:" + std::to_string(port) + "/backend/instance_manifest.json";
  TempDir library;
  const fs::path data_dir = library.path / "data";
  std::printf("\nwriting %zu catalog packs and %zu local instances ...\n", shape.catalog_packs,
              shape.local_instances);
  std::fflush(stdout);
  const auto written = tarvin::bench::write_library_data(data_dir, catalog_url, shape);
  if (library.path.empty() || !written) return 1;
  server.Get("/backend/instance_manifest.json",
             [&](const httplib::Request&, httplib::Response& res) {
               res.set_content(written->catalog_body, "application/json");
             });
  std::thread serving([&] { server.listen_after_bind(); });
  const std::size_t instances = shape.catalog_packs + shape.local_instances;
  std::printf("%zu instances, %.1f MB of meta.json, %zu log lines in %s\n", instances,
              static_cast<double>(written->meta_bytes) / 1e6, shape.log_lines,
              written->log_file.c_str());
  std::fflush(stdout);
  const bool library_ok = measure(
      fmt::format("{} installed instances", instances), exe, baseline, runs,
      [&]() -> std::optional<Scenario> {
        return Scenario{.data_dir = data_dir,
                        .markers = {"Main window shown",
                                    fmt::format("Library shown with {} instances", instances)},
                        .env = {"TARVIN_LAUNCHER_DEV_RUN=1"}};
      },
      instances <= 1000 ? 500 : 2000, 150);
  server.stop();
  serving.join();
  return library_ok ? 0 : 1;
}
