// Log view speed, on Qt's offscreen platform.
//
// Show: 50,000 lines with traces read, marked, highlighted and folded, from the file to a
// painted viewport, against QPlainTextEdit::setPlainText of the same text without highlighter in
// the same run. Targets on 8 cores: under 0.5 s, and at most twice the bare text.
// Follow: 30 lines appended to the followed file and shown per tick; target under 5 ms. For
// scale, the same lines appended to a bare QPlainTextEdit and painted.
// Memory: a 1 GiB plain log and a gzip log inflating to 1 GiB loaded; peak RSS (reported as the
// process's maxrss_mb counter, run alone with --benchmark_filter=OneGiB) must stay under 200 MB.
//
// Table (--table): each row in a process of its own, so that its peak RSS is its own, from the
// view's creation to its last line painted. Growth: game logs of 20,000, 200,000, 700,000 and
// 1,000,000 lines; a load reads only the lines it keeps, so the time to show may grow with the
// file no faster than linearly, and the peak RSS stays under 200 MB.
// Lines without a line feed: a 200 MiB plain log, a gzip log of about 2 MB that inflates to
// 2 GiB, and a followed log that grows by 200 MiB in 8 MiB ticks; each under 200 MB peak RSS,
// the gzip log in time linear in what it inflates to. The load average is printed with it.
//
//   bench_log_view [Google Benchmark options]
//   bench_log_view --table [--runs N] [--only TEXT]   (rows whose name holds TEXT)

#include "frontend/pages/log_view/log_view.hpp"

#include <QApplication>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zlib.h>

#include "frontend/pages/log_view/log_loading.hpp"
#include "frontend/pages/log_view/log_text_view.hpp"
#include "interleave.hpp"
#include "run_capture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvin::frontend;

fs::path bench_dir() {
  static const fs::path dir = [] {
    fs::path d =
        fs::temp_directory_path() / ("tarvin-bench-log-view-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// A game log of `lines` lines: levels mixed, a five-line trace every 40 lines, CR LF endings.
std::string game_log(std::size_t lines, std::size_t first = 0) {
  std::string text;
  for (std::size_t i = first; i < first + lines; ++i) {
    if (i % 40 == 39) {
      text += "java.lang.IllegalStateException: Failed to bake model " + std::to_string(i) + "\r\n";
      text +=
          "\tat net.minecraft.client.resources.model.ModelBakery.bake(ModelBakery.java:361)\r\n";
      text +=
          "\tat net.minecraft.client.resources.model.ModelManager.apply(ModelManager.java:88)\r\n";
      text += "\tat java.base/java.lang.Thread.run(Thread.java:833)\r\n";
      i += 3;
    } else if (i % 9 == 4) {
      text += "[12:34:56] [Worker-Main-7/WARN]: Missing texture for block " + std::to_string(i) +
              "\r\n";
    } else if (i % 13 == 2) {
      text += "[12:34:56] [Render thread/ERROR]: Shader compile failed, line " + std::to_string(i) +
              "\r\n";
    } else {
      text += "[12:34:56] [Render thread/INFO]: Loaded chunk section " + std::to_string(i) +
              " in dimension minecraft:overworld\r\n";
    }
  }
  return text;
}

const fs::path& fifty_thousand_lines() {
  static const fs::path path = [] {
    fs::path p = bench_dir() / "latest.log";
    std::ofstream(p, std::ios::binary) << game_log(50000);
    return p;
  }();
  return path;
}

// Paints what the widget's window has pending, as the event loop would: what changed, not the
// whole window.
void paint(QWidget& widget) {
  QCoreApplication::sendPostedEvents(widget.window(), QEvent::UpdateRequest);
  QCoreApplication::processEvents();
}

// Counts the pixels of a widget's paint events.
class PaintedArea final : public QObject {
 public:
  explicit PaintedArea(QWidget& widget) { widget.installEventFilter(this); }
  double pixels = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      for (const QRect& rect : static_cast<QPaintEvent*>(event)->region())
        pixels += static_cast<double>(rect.width()) * rect.height();
    }
    return false;
  }
};

void BM_ShowFiftyThousandLines(benchmark::State& state) {
  auto data = std::make_shared<LogLineData>();
  LogTextView view(data, log_colors_from_theme(), nullptr);
  view.resize(1200, 800);
  view.show();
  for (auto _ : state) {
    auto loaded = read_log_file(fifty_thousand_lines());
    const QString display = log_display_text(loaded->text);
    data->line_marks = std::move(loaded->line_marks);
    data->line_starts = std::move(loaded->line_starts);
    data->folds = loaded->folds;
    view.replace_text(display, std::move(loaded->folds), true);
    view.scroll_to_end();
    paint(view);
    benchmark::DoNotOptimize(view.document()->blockCount());
  }
  state.counters["lines"] = static_cast<double>(data->line_marks.size());
}
BENCHMARK(BM_ShowFiftyThousandLines)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_BarePlainText(benchmark::State& state) {
  QPlainTextEdit view;
  view.resize(1200, 800);
  view.show();
  std::ifstream in(fifty_thousand_lines(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    view.setPlainText(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(bar->maximum());
    paint(view);
    benchmark::DoNotOptimize(view.document()->blockCount());
  }
}
BENCHMARK(BM_BarePlainText)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FollowThirtyLinesPerTick(benchmark::State& state) {
  const fs::path data_dir = bench_dir() / "follow";
  fs::remove_all(data_dir);
  const LogViewPaths paths = *log_view_paths(data_dir, "pack");
  fs::create_directories(paths.launch_log.parent_path());
  std::ofstream(paths.launch_log, std::ios::binary) << game_log(20000);
  auto bridge = tarvin::bridge::make_bridge();
  NotificationEntries notifications;
  LogView view(
      paths, LogViewServices{.commands = bridge.frontend.commands, .notifications = &notifications},
      nullptr, std::chrono::hours(1));
  view.resize(1200, 800);
  view.show();
  while (view.loading()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  std::size_t next = 20000;
  std::ofstream out(paths.launch_log, std::ios::binary | std::ios::app);
  paint(view);
  PaintedArea painted(*view.text_view().viewport());
  for (auto _ : state) {
    state.PauseTiming();
    out << game_log(30, next);
    out.flush();
    next += 30;
    state.ResumeTiming();
    view.poll_followed_file();
    paint(view.text_view());
  }
  state.counters["shown_lines"] = static_cast<double>(view.line_data().line_marks.size());
  // The share of the viewport painted per tick.
  const QSize viewport = view.text_view().viewport()->size();
  state.counters["painted_share"] = painted.pixels / static_cast<double>(state.iterations()) /
                                    (static_cast<double>(viewport.width()) * viewport.height());
}
BENCHMARK(BM_FollowThirtyLinesPerTick)->Unit(benchmark::kMillisecond)->Iterations(3000);

// The same 30 lines a tick appended to a bare QPlainTextEdit, for scale.
void BM_BareAppendThirtyLines(benchmark::State& state) {
  QPlainTextEdit view;
  view.resize(1200, 800);
  view.show();
  view.setPlainText(QString::fromStdString(game_log(20000)));
  std::size_t next = 20000;
  paint(view);
  PaintedArea painted(*view.viewport());
  for (auto _ : state) {
    state.PauseTiming();
    std::string lines = game_log(30, next);
    lines.pop_back();
    lines.pop_back();
    next += 30;
    state.ResumeTiming();
    view.appendPlainText(QString::fromStdString(lines));
    paint(view);
  }
  const QSize viewport = view.viewport()->size();
  state.counters["painted_share"] = painted.pixels / static_cast<double>(state.iterations()) /
                                    (static_cast<double>(viewport.width()) * viewport.height());
}
BENCHMARK(BM_BareAppendThirtyLines)->Unit(benchmark::kMillisecond)->Iterations(3000);

double max_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

constexpr std::uint64_t kGiB = 1ull << 30;

const fs::path& one_gib_plain() {
  static const fs::path path = [] {
    fs::path p = bench_dir() / "huge.log";
    std::ofstream out(p, std::ios::binary);
    const std::string block = game_log(4000);
    for (std::uint64_t written = 0; written < kGiB; written += block.size()) out << block;
    return p;
  }();
  return path;
}

const fs::path& one_gib_gzip() {
  static const fs::path path = [] {
    fs::path p = bench_dir() / "huge.log.gz";
    gzFile out = gzopen(p.c_str(), "wb1");
    const std::string block = game_log(4000);
    for (std::uint64_t written = 0; written < kGiB; written += block.size())
      gzwrite(out, block.data(), static_cast<unsigned>(block.size()));
    gzclose(out);
    return p;
  }();
  return path;
}

void BM_LoadOneGiBPlain(benchmark::State& state) {
  const fs::path& path = one_gib_plain();
  for (auto _ : state) {
    auto loaded = read_log_file(path);
    benchmark::DoNotOptimize(loaded->line_marks.size());
  }
  state.counters["maxrss_mb"] = max_rss_mb();
}
BENCHMARK(BM_LoadOneGiBPlain)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LoadOneGiBGzip(benchmark::State& state) {
  const fs::path& path = one_gib_gzip();
  for (auto _ : state) {
    auto loaded = read_log_file(path);
    benchmark::DoNotOptimize(loaded->line_marks.size());
  }
  state.counters["maxrss_mb"] = max_rss_mb();
}
BENCHMARK(BM_LoadOneGiBGzip)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- The table: one process per row ----------------------------------------------------------

using Clock = std::chrono::steady_clock;

void write_game_log(const fs::path& path, std::size_t lines) {
  std::ofstream out(path, std::ios::binary);
  for (std::size_t first = 0; first < lines; first += 10000)
    out << game_log(std::min<std::size_t>(10000, lines - first), first);
}

// `size` bytes of one log line that does not end: a line start, then filler that deflates a
// thousandfold, as a stuck logger's output does.
std::string unbroken_text(std::size_t size) {
  std::string text = "[12:34:56] [Render thread/INFO]: ";
  text.resize(size, 'x');
  return text;
}

void write_unbroken_plain(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  const std::string block = unbroken_text(8 << 20);
  for (std::uint64_t written = 0; written < size; written += block.size())
    out.write(block.data(),
              static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - written)));
}

void write_unbroken_gzip(const fs::path& path, std::uint64_t size) {
  gzFile out = gzopen(path.c_str(), "wb9");
  const std::string block = unbroken_text(8 << 20);
  for (std::uint64_t written = 0; written < size; written += block.size())
    gzwrite(out, block.data(), static_cast<unsigned>(block.size()));
  gzclose(out);
}

struct RowFigures {
  double show_ms = 0;
  double rss_before_mb = 0;
  double peak_rss_mb = 0;
  std::size_t lines = 0;
};

// Runs inside the row's own process: opens a view on `path` the way a user does and waits until
// its text is painted. "follow" opens the view on a short launch log at `path`, then appends
// 200 MiB without a line feed in 8 MiB ticks, and a line feed.
RowFigures show_row(const std::string& kind, const fs::path& path) {
  RowFigures figures;
  figures.rss_before_mb = max_rss_mb();
  auto bridge = tarvin::bridge::make_bridge();
  NotificationEntries notifications;
  const bool gzip = kind == "gzip";
  // A gzip log is chosen from the select; the launch log beside it does not exist.
  LogViewPaths paths{gzip ? path.parent_path() / "launch-none.log" : path, path.parent_path()};
  auto wait_shown = [](LogView& view) {
    while (view.loading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    paint(view);
  };
  const auto start = Clock::now();
  LogView view(
      paths, LogViewServices{.commands = bridge.frontend.commands, .notifications = &notifications},
      nullptr, std::chrono::hours(1));
  view.resize(1200, 800);
  view.show();
  wait_shown(view);
  auto shown_at = Clock::now();
  if (gzip) {
    const auto chosen = Clock::now();
    view.choose_file(path);
    wait_shown(view);
    shown_at = Clock::now();
    figures.show_ms = std::chrono::duration<double, std::milli>(shown_at - chosen).count();
  } else if (kind == "follow") {
    const auto follow_start = Clock::now();
    const std::string tick = unbroken_text(8 << 20);
    for (int i = 0; i < 25; ++i) {
      std::ofstream(path, std::ios::binary | std::ios::app) << tick;
      view.poll_followed_file();
      wait_shown(view);
    }
    std::ofstream(path, std::ios::binary | std::ios::app) << "\n";
    view.poll_followed_file();
    wait_shown(view);
    figures.show_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - follow_start).count();
  } else {
    figures.show_ms = std::chrono::duration<double, std::milli>(shown_at - start).count();
  }
  figures.lines = view.line_data().line_marks.size();
  figures.peak_rss_mb = max_rss_mb();
  return figures;
}

std::optional<RowFigures> run_row(const std::string& kind, const fs::path& path) {
  const auto text = tarvin::bench::run_capture(
      {fs::read_symlink("/proc/self/exe").string(), "--row", kind, path.string()});
  RowFigures figures;
  if (!text || std::sscanf(text->c_str(), "%lf %lf %lf %zu", &figures.show_ms,
                           &figures.rss_before_mb, &figures.peak_rss_mb, &figures.lines) != 4)
    return std::nullopt;
  return figures;
}

struct Row {
  std::string name;
  std::string kind;  // plain, gzip or follow
  std::string file;
  std::function<void(const fs::path&)> write;
};

int print_table(int runs, const std::string& only) {
  constexpr std::uint64_t kMiB = 1ull << 20;
  const std::vector<Row> rows = {
      {"20,000 lines", "plain", "launch-20k.log",
       [](const fs::path& p) { write_game_log(p, 20000); }},
      {"200,000 lines", "plain", "launch-200k.log",
       [](const fs::path& p) { write_game_log(p, 200000); }},
      {"700,000 lines", "plain", "launch-700k.log",
       [](const fs::path& p) { write_game_log(p, 700000); }},
      {"1,000,000 lines", "plain", "launch-1m.log",
       [](const fs::path& p) { write_game_log(p, 1000000); }},
      {"200 MiB, no line feed", "plain", "launch-unbroken.log",
       [&](const fs::path& p) { write_unbroken_plain(p, 200 * kMiB); }},
      {"gzip to 2 GiB, no line feed", "gzip", "unbroken.log.gz",
       [&](const fs::path& p) { write_unbroken_gzip(p, 2048 * kMiB); }},
      {"followed +200 MiB, no line feed", "follow", "launch-follow.log",
       [](const fs::path& p) { write_game_log(p, 1000); }},
  };
  tarvin::bench::print_load();
  std::printf("%-32s %10s %10s %12s %12s %8s\n", "row", "file MB", "show ms", "peak RSS MB",
              "before MB", "lines");
  for (const Row& row : rows) {
    if (row.name.find(only) == std::string::npos) continue;
    const fs::path path = bench_dir() / row.file;
    std::vector<double> times;
    RowFigures worst;
    double file_mb = 0;
    for (int run = 0; run < runs; ++run) {
      row.write(path);  // afresh: the follow row grows its file
      file_mb = static_cast<double>(fs::file_size(path)) / 1e6;
      auto figures = run_row(row.kind, path);
      if (!figures) {
        std::fprintf(stderr, "%s: the row's process failed\n", row.name.c_str());
        return 1;
      }
      times.push_back(figures->show_ms);
      if (figures->peak_rss_mb >= worst.peak_rss_mb) worst = *figures;
    }
    fs::remove(path);
    std::printf("%-32s %10.1f %10.0f %12.0f %12.0f %8zu\n", row.name.c_str(), file_mb,
                tarvin::bench::median(times), worst.peak_rss_mb, worst.rss_before_mb, worst.lines);
    std::fflush(stdout);
  }
  tarvin::bench::print_load();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (argc == 4 && std::strcmp(argv[1], "--row") == 0) {
    QApplication app(argc, argv);
    const RowFigures figures = show_row(argv[2], argv[3]);
    std::printf("%f %f %f %zu\n", figures.show_ms, figures.rss_before_mb, figures.peak_rss_mb,
                figures.lines);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--table") == 0) {
    int runs = 3;
    std::string only;
    for (int i = 2; i + 1 < argc; i += 2) {
      if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
      if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    }
    const int status = print_table(runs, only);
    fs::remove_all(bench_dir());
    return status;
  }
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(bench_dir());
  return 0;
}
