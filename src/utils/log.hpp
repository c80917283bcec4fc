#pragma once

// The process-wide logger. Every module writes its diagnostics through the five level functions:
//
//   namespace log = tarvin::utils::log;
//   inline constexpr std::string_view kLogTarget = "utils::files";   // next to the module
//   log::warn(kLogTarget, "Failed to read {}: {}", path, error.message());
//
// A record below the threshold costs one comparison and is never formatted. Records written before
// the logger is installed are dropped. The threshold comes from TARVIN_LAUNCHER_LOG and is the same
// for every target.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "utils/error.hpp"

namespace tarvin::utils::log {

// From most to least severe.
enum class Level : std::uint8_t { Error, Warn, Info, Debug, Trace };

// The threshold: a record passes when its level is at least as severe. Off lets nothing pass.
enum class LevelFilter : std::uint8_t { Off, Error, Warn, Info, Debug, Trace };

inline constexpr std::string_view kLevelVariable = "TARVIN_LAUNCHER_LOG";
inline constexpr std::string_view kLogFolder = "logs";
inline constexpr std::string_view kLogFileName = "launcher.log";

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_word(Level level) noexcept;

// The threshold named by the level variable's value: one of off/error/warn/info/debug/trace in any
// ASCII case, compared whole; unset, not UTF-8 or anything else gives Info.
LevelFilter level_filter_from_value(std::optional<std::string_view> value) noexcept;
// The same, read from the environment.
LevelFilter level_filter_from_env() noexcept;

constexpr bool passes(Level level, LevelFilter filter) noexcept {
  return static_cast<int>(level) < static_cast<int>(filter);
}

struct Record {
  Level level = Level::Info;
  std::string_view target;
  std::string_view message;
  std::source_location location;
};

// `Record { level: Info, target: "launcher", message: "…", file: "…", line: N }`.
std::string record_debug(const Record& record);

// "2026-12-15T07:01:02Z INFO launcher - message": UTC, cut to the second, no line break. The
// timestamp always has twenty characters (years are clamped to 0000..9999).
std::string format_log_line(const Record& record, std::chrono::system_clock::time_point now);

// One destination of log lines: gets the record and its formatted line, adds the line break
// itself and serialises its writers.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual std::expected<void, IoError> write(const Record& record, std::string_view line) = 0;
};

// Standard output, written with one write call per line.
std::unique_ptr<Sink> make_stdout_sink();

// data_dir/logs/launcher.log opened for appending (created when missing, never truncated); the
// folder and every missing parent are created first.
std::expected<std::unique_ptr<Sink>, IoError> open_log_file(const std::filesystem::path& data_dir);

// A threshold, a line format and sinks in order. Each sink fails on its own: a failed write goes to
// standard error as a four-line report and the next sink is still written.
class Logger {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  Logger(LevelFilter filter, std::vector<std::unique_ptr<Sink>> sinks, Clock clock = {});

  LevelFilter filter() const noexcept { return filter_; }
  void write(const Record& record) const;

 private:
  LevelFilter filter_;
  std::vector<std::unique_ptr<Sink>> sinks_;
  Clock clock_;
};

namespace init_logging_error {

// The folder or the file could not be made; shows the OS error as it is.
struct Io {
  static constexpr std::string_view name = "Io";
  IoError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return fmt::format("Io({})", error.debug()); }
  const Error* source() const noexcept { return error.source(); }
};

}  // namespace init_logging_error

struct InitLoggingError
    : VariantError<
          init_logging_error::Io,
          ErrorText<"AlreadyInstalled",
                    "attempted to set a logger after the logging system was already initialized">> {
  TARVIN_ERROR_CASES(Io, AlreadyInstalled);
};

// Makes the logger the process-wide one. Succeeds once per process; later calls fail with
// AlreadyInstalled and leave the first logger in place. The test support installs its capturing
// logger through this call, so the rule holds there too.
std::expected<void, InitLoggingError> install_logger(std::unique_ptr<Logger> logger);

// Start-up: creates data_dir/logs, opens launcher.log, reads the threshold and installs the logger
// with standard output then the file as sinks.
std::expected<void, InitLoggingError> init_logging(const std::filesystem::path& data_dir);

// Whether a record of this level would be written (false before installation). The threshold is
// the same for every target; the target is taken for callers that want to ask per target.
bool enabled(Level level, std::string_view target = {}) noexcept;

// Writes a formatted record through the installed logger; used by the level functions.
void write(Level level, std::string_view target, std::string_view message,
           const std::source_location& location);

// A format string that remembers where it was written.
template <class... Args>
struct Format {
  fmt::format_string<Args...> text;
  std::source_location location;

  template <class S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval Format(const S& s,  // NOLINT: implicit, like fmt::format_string
                   std::source_location loc = std::source_location::current())
      : text(s), location(loc) {}
};

template <class... Args>
void log(Level level, std::string_view target, Format<std::type_identity_t<Args>...> format,
         Args&&... args) {
  if (!enabled(level, target)) return;
  write(level, target, fmt::vformat(format.text, fmt::make_format_args(args...)), format.location);
}

template <class... Args>
void error(std::string_view target, Format<std::type_identity_t<Args>...> format, Args&&... args) {
  log<Args...>(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, Format<std::type_identity_t<Args>...> format, Args&&... args) {
  log<Args...>(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, Format<std::type_identity_t<Args>...> format, Args&&... args) {
  log<Args...>(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, Format<std::type_identity_t<Args>...> format, Args&&... args) {
  log<Args...>(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, Format<std::type_identity_t<Args>...> format, Args&&... args) {
  log<Args...>(Level::Trace, target, format, std::forward<Args>(args)...);
}

}  // namespace tarvin::utils::log
