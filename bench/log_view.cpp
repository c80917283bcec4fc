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
//   bench_log_view [Google Benchmark options]

#include "frontend/pages/log_view/log_view.hpp"

#include <QApplication>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zlib.h>

#include "frontend/pages/log_view/log_loading.hpp"
#include "frontend/pages/log_view/log_text_view.hpp"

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

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(bench_dir());
  return 0;
}
