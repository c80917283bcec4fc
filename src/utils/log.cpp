/*
 * Turns log records into text lines and hands them to the sinks of one process-wide logger. A
 * record passes the global threshold in enabled(), then write() loads the global logger pointer,
 * and Logger::write formats one line and gives it to its sinks in order. init_logging opens the
 * file, reads the threshold and calls install_logger, which sets both globals. Each sink locks its
 * own mutex, so lines from several threads do not mix within it.
 */
#include "utils/log.hpp"

#include <atomic>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "utils/platform/output_file.hpp"
#include "utils/text/text.hpp"
#include "utils/text/utf8.hpp"

namespace tarvin::utils::log {
namespace {

// Starts at Off, so enabled() is false and nothing gets formatted until install_logger stores the
// real threshold.
std::atomic<LevelFilter> g_filter{LevelFilter::Off};
// Goes from null to a logger once and is not freed or replaced afterwards, which lets write() use
// the pointer without a lock.
std::atomic<const Logger*> g_logger{nullptr};
// Makes the check for an earlier logger and the two stores one step for competing installers;
// writers of records do not take it.
std::mutex g_install_mutex;

// The folder and every missing parent; an existing folder is fine.
std::expected<void, IoError> create_dir_all(const std::filesystem::path& path) {
  std::error_code code;
  std::filesystem::create_directories(path, code);
  if (code) return std::unexpected(IoError::from_error_code(code));
  return {};
}

class StdoutSink final : public Sink {
 public:
  std::expected<void, IoError> write(const Record& /*record*/, std::string_view line) override {
    // The line and its break are joined before the lock is taken, so the mutex covers only the
    // output call.
    std::string buffer;
    buffer.reserve(line.size() + 1);
    buffer.append(line).push_back('\n');
    std::lock_guard lock(mutex_);
    // A windowed process may have no standard output at all; that is not a failure to report.
    return platform::write_standard_output(buffer);
  }

 private:
  std::mutex mutex_;
};

class FileSink final : public Sink {
 public:
  explicit FileSink(platform::OutputFile file) : file_(std::move(file)) {}
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  std::expected<void, IoError> write(const Record& /*record*/, std::string_view line) override {
    std::lock_guard lock(mutex_);
    // The buffer is shared and keeps its capacity between lines, so it may be touched only while
    // the mutex is held.
    buffer_.assign(line).push_back('\n');
    return file_.write(buffer_);
  }

 private:
  platform::OutputFile file_;
  std::mutex mutex_;
  std::string buffer_;
};

// What a sink failure leaves on standard error; the last line has no line break.
void report_failure(const Record& record, const IoError& error) {
  // Goes straight to standard error: reporting through the logger would run the failing sink
  // again. The result of that write is dropped because there is nowhere left to report it.
  std::string report = fmt::format(
      "Error performing logging.\n\tattempted to log: {}\n\trecord: {}\n\tlogging error: {}",
      record.message, record_debug(record), error.message());
  (void)platform::write_standard_error(report);
}

}  // namespace

std::string_view level_word(Level level) noexcept {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "INFO";
}

LevelFilter level_filter_from_value(std::optional<std::string_view> value) noexcept {
  if (!value || !is_valid_utf8(*value)) return LevelFilter::Info;
  static constexpr std::pair<std::string_view, LevelFilter> kNames[] = {
      {"off", LevelFilter::Off},   {"error", LevelFilter::Error}, {"warn", LevelFilter::Warn},
      {"info", LevelFilter::Info}, {"debug", LevelFilter::Debug}, {"trace", LevelFilter::Trace},
  };
  // A value such as "warning" matches no name and falls through to Info.
  for (const auto& [name, filter] : kNames) {
    if (ascii_iequals(*value, name)) return filter;
  }
  return LevelFilter::Info;
}

LevelFilter level_filter_from_env() noexcept {
  // getenv needs a null-terminated name, which a string_view does not promise, hence the temporary
  // string.
  const char* value = std::getenv(std::string(kLevelVariable).c_str());
  if (value == nullptr) return LevelFilter::Info;
  return level_filter_from_value(std::string_view(value));
}

std::string record_debug(const Record& record) {
  // Indexed by the level's number, so the order has to follow the Level enum: Warn is 1 and gives
  // "Warn".
  static constexpr std::string_view kLevelNames[] = {"Error", "Warn", "Info", "Debug", "Trace"};
  return fmt::format("Record {{ level: {}, target: {}, message: {}, file: {}, line: {} }}",
                     kLevelNames[static_cast<int>(record.level)], debug_quote(record.target),
                     debug_quote(record.message), debug_quote(record.location.file_name()),
                     record.location.line());
}

std::string format_log_line(const Record& record, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  // The bounds keep the year at four digits: a time in the year 10000 is printed as
  // 9999-12-31T23:59:59Z.
  static constexpr sys_seconds kEarliest = sys_days{year{0} / January / 1};
  static constexpr sys_seconds kLatest =
      sys_days{year{9999} / December / 31} + hours{23} + minutes{59} + seconds{59};
  // floor rounds towards the past before 1970 too: half a second before the epoch becomes 23:59:59
  // on 1969-12-31, not midnight of the next day.
  sys_seconds second = floor<seconds>(now);
  if (second < kEarliest) second = kEarliest;
  if (second > kLatest) second = kLatest;
  sys_days day = floor<days>(second);
  year_month_day date{day};
  // What is left after the day is 0 to 86399 seconds; 3661 gives 01:01:01.
  hh_mm_ss time{second - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z {} {} - {}",
                     static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), level_word(record.level),
                     record.target, record.message);
}

std::unique_ptr<Sink> make_stdout_sink() { return std::make_unique<StdoutSink>(); }

std::expected<std::unique_ptr<Sink>, IoError> open_log_file(const std::filesystem::path& data_dir) {
  std::filesystem::path folder = data_dir / std::string(kLogFolder);
  if (auto made = create_dir_all(folder); !made) return std::unexpected(made.error());
  std::filesystem::path file = folder / std::string(kLogFileName);
  auto opened = platform::OutputFile::open(file, platform::OutputFile::Mode::Append,
                                           std::filesystem::perms(0666));
  if (!opened) return std::unexpected(std::move(opened).error());
  return std::make_unique<FileSink>(std::move(*opened));
}

Logger::Logger(LevelFilter filter, std::vector<std::unique_ptr<Sink>> sinks, Clock clock)
    : filter_(filter), sinks_(std::move(sinks)), clock_(std::move(clock)) {}

void Logger::write(const Record& record) const {
  // Checked here as well, because a Logger can be called directly without passing enabled().
  // Filters are numbered one above their levels, so with Info (3) a Warn (1) passes and a Debug
  // (3) does not.
  if (!passes(record.level, filter_)) return;
  // One timestamp for every sink.
  std::string line = format_log_line(record, clock_ ? clock_() : std::chrono::system_clock::now());
  for (const auto& sink : sinks_) {
    if (auto written = sink->write(record, line); !written) report_failure(record, written.error());
  }
}

std::expected<void, InitLoggingError> install_logger(std::unique_ptr<Logger> logger) {
  std::lock_guard lock(g_install_mutex);
  if (g_logger.load(std::memory_order_acquire) != nullptr) {
    return std::unexpected(InitLoggingError(InitLoggingError::AlreadyInstalled{}));
  }
  // Read before release() gives up the pointer below.
  LevelFilter filter = logger->filter();
  // Kept for the rest of the process: records may be written up to the very end.
  g_logger.store(logger.release(), std::memory_order_release);
  // Stored after the pointer. A thread that still sees the new threshold first, with no logger, is
  // stopped by the null check in write().
  g_filter.store(filter, std::memory_order_release);
  return {};
}

std::expected<void, InitLoggingError> init_logging(const std::filesystem::path& data_dir) {
  auto file = open_log_file(data_dir);
  // Returns before anything is installed, so a later call can still succeed.
  if (!file) return std::unexpected(InitLoggingError(InitLoggingError::Io{file.error()}));
  LevelFilter filter = level_filter_from_env();
  std::vector<std::unique_ptr<Sink>> sinks;
  // With Off nothing is ever written: the file was created, and is released here.
  if (filter != LevelFilter::Off) {
    sinks.push_back(make_stdout_sink());
    sinks.push_back(std::move(*file));
  }
  return install_logger(std::make_unique<Logger>(filter, std::move(sinks)));
}

bool enabled(Level level, std::string_view /*target*/) noexcept {
  // Relaxed is enough for a lone value: write() does its own acquire load before it touches the
  // logger.
  return passes(level, g_filter.load(std::memory_order_relaxed));
}

void write(Level level, std::string_view target, std::string_view message,
           const std::source_location& location) {
  // Pairs with the release store in install_logger, so the logger's fields are complete when seen
  // through this pointer.
  const Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr) return;
  // The record only borrows the target and message for the length of this call; a sink that wants
  // to keep them has to copy them.
  logger->write(Record{level, target, message, location});
}

}  // namespace tarvin::utils::log
