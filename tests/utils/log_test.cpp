/*
 * Drives logging from the level variable to the log file: how a threshold is chosen, how a record
 * becomes a line, and how one record reaches several sinks. Apart from the last test, the logger
 * tests build their own Logger, which takes over its sinks, so the test reads results through a
 * borrowed vector or from the file. Where exact lines are compared, a fixed clock replaces the
 * real one. The last test instead uses the process-wide logger, which must be installed before the
 * tests run, and reads it through LogCapture.
 */
#include "utils/log.hpp"

#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "support/environment.hpp"
#include "support/log_capture.hpp"
#include "support/os_error_text.hpp"
#include "support/temp_dir.hpp"
#include "utils/platform/target_platform.hpp"

namespace tarvin::utils::log {
namespace {

using std::chrono::system_clock;
using namespace std::chrono_literals;

// sys_days counts from midnight UTC, so the machine's time zone has no influence. Dates before
// 1970 give negative counts: 1969-12-31 23:59:59 is one second below zero.
system_clock::time_point utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

// The source location is taken here, not at the caller, so a test that compares file and line has
// to read them back from the record.
Record record(Level level, std::string_view target, std::string_view message) {
  return Record{level, target, message, std::source_location::current()};
}

// Remembers every line; fails with the given OS error when one is set.
class RecordingSink final : public Sink {
 public:
  // The vector is borrowed and must outlive the sink; a test can still read it after a Logger has
  // taken the sink. Zero for fail_with means that writes succeed.
  explicit RecordingSink(std::vector<std::string>* lines, int fail_with = 0)
      : lines_(lines), fail_with_(fail_with) {}
  std::expected<void, IoError> write(const Record&, std::string_view line) override {
    // Fails before the line is stored, so a failing sink leaves its vector untouched.
    if (fail_with_ != 0) return std::unexpected(IoError::from_os(fail_with_));
    lines_->emplace_back(line);
    return {};
  }

 private:
  std::vector<std::string>* lines_;
  int fail_with_;
};

TEST(LogLevel, ThresholdFromTheLevelVariable) {
  struct Case {
    std::optional<std::string_view> value;
    LevelFilter expected;
  };
  // A level name counts in upper, lower or mixed case, but has to be the whole value: spaces are
  // not trimmed and "warning" is no second name for "warn". Unset, empty, numeric and non-UTF-8
  // values fall back to Info instead of failing.
  const Case cases[] = {
      {std::nullopt, LevelFilter::Info},
      {"off", LevelFilter::Off},
      {"OFF", LevelFilter::Off},
      {"error", LevelFilter::Error},
      {"Warn", LevelFilter::Warn},
      {"info", LevelFilter::Info},
      {"DEBUG", LevelFilter::Debug},
      {"Debug", LevelFilter::Debug},
      {"debug", LevelFilter::Debug},
      {"tRaCe", LevelFilter::Trace},
      {"warning", LevelFilter::Info},
      {"", LevelFilter::Info},
      {" debug", LevelFilter::Info},
      {"debug ", LevelFilter::Info},
      {"launcher=debug", LevelFilter::Info},
      {"4", LevelFilter::Info},
      {"deb\xffug", LevelFilter::Info},
      {"\xc3\x28", LevelFilter::Info},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(level_filter_from_value(c.value), c.expected)
        << (c.value ? std::string(*c.value) : std::string("<unset>"));
  }
}

TEST(LogLevel, WhichLevelsPassEachThreshold) {
  const Level levels[] = {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace};
  // Each number says how many levels pass, counted from the most severe. With {Warn, 2}, indexes 0
  // and 1 (Error, Warn) pass and 2 to 4 do not, so the order of levels[] matters.
  const std::pair<LevelFilter, int> passing[] = {
      {LevelFilter::Off, 0},  {LevelFilter::Error, 1}, {LevelFilter::Warn, 2},
      {LevelFilter::Info, 3}, {LevelFilter::Debug, 4}, {LevelFilter::Trace, 5},
  };
  for (auto [filter, count] : passing) {
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(passes(levels[i], filter), i < count) << static_cast<int>(filter) << " " << i;
    }
  }
}

TEST(LogLine, FormatCutsToTheSecondInUtc) {
  // The extra 900 ms must be dropped; rounding would show 07:01:03.
  auto at = utc(2026, 12, 15, 7, 1, 2) + 900ms;
  EXPECT_EQ(format_log_line(record(Level::Info, "launcher", "M"), at),
            "2026-12-15T07:01:02Z INFO launcher - M");
  EXPECT_EQ(format_log_line(record(Level::Warn, "utils::files", "a\nb"), at),
            "2026-12-15T07:01:02Z WARN utils::files - a\nb");
  // An empty target keeps the spaces on both sides of it, hence two before the dash.
  EXPECT_EQ(format_log_line(record(Level::Trace, "", ""), utc(2000, 1, 2, 3, 4, 5)),
            "2000-01-02T03:04:05Z TRACE  - ");

  // The local time zone plays no part.
  const char* old_tz = std::getenv("TZ");
  // Copied because changing TZ may invalidate the pointer that getenv returned.
  std::string saved = old_tz ? old_tz : "";
  test::set_env("TZ", "Asia/Tokyo");
  ::tzset();
  // Tokyo is nine hours ahead, so a line in local time would say 16:01:02.
  EXPECT_EQ(format_log_line(record(Level::Error, "t", "m"), at),
            "2026-12-15T07:01:02Z ERROR t - m");
  // A variable that was unset is removed again, since an empty TZ is not the same as none.
  test::set_env("TZ", old_tz ? std::optional<std::string>(saved) : std::nullopt);
  ::tzset();
}

TEST(LogLine, TimesBeforeTheEpochAreCutDownToTheSecond) {
  // This is half a second before the epoch. Cutting toward zero would give 1970-01-01T00:00:00Z;
  // cutting down gives 23:59:59 of the day before.
  EXPECT_EQ(format_log_line(record(Level::Debug, "t", "m"), utc(1969, 12, 31, 23, 59, 59) + 500ms),
            "1969-12-31T23:59:59Z DEBUG t - m");
  EXPECT_EQ(format_log_line(record(Level::Debug, "t", "m"), utc(1900, 2, 28, 12, 0, 0)),
            "1900-02-28T12:00:00Z DEBUG t - m");
}

TEST(LogLogger, OneTimestampForEverySinkAndThresholdApplied) {
  std::vector<std::string> first, second;
  std::vector<std::unique_ptr<Sink>> sinks;
  sinks.push_back(std::make_unique<RecordingSink>(&first));
  sinks.push_back(std::make_unique<RecordingSink>(&second));
  int calls = 0;
  // The clock returns its own call count as the seconds, so an extra reading would show up in the
  // lines.
  Logger logger(LevelFilter::Warn, std::move(sinks), [&] {
    ++calls;
    return utc(2026, 1, 1, 0, 0, calls);
  });
  logger.write(record(Level::Info, "t", "dropped"));
  logger.write(record(Level::Warn, "t", "kept"));
  logger.write(record(Level::Error, "t", "also kept"));
  // Three records and two sinks need two readings: the dropped Info record takes none, and each
  // kept record shares one between both sinks.
  EXPECT_EQ(calls, 2);
  const std::vector<std::string> expected = {"2026-01-01T00:00:01Z WARN t - kept",
                                             "2026-01-01T00:00:02Z ERROR t - also kept"};
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second, expected);
}

TEST(LogLogger, FailingSinkIsReportedAndTheOtherSinkStillWritten) {
  std::vector<std::string> unused, written;
  std::vector<std::unique_ptr<Sink>> sinks;
  // Going through the error code gives the platform's own number for a full disk, which
  // RecordingSink takes as an int.
  const IoError full =
      IoError::from_error_code(std::make_error_code(std::errc::no_space_on_device));
  // The failing sink comes first, so the second is written only if the logger carries on after an
  // error.
  sinks.push_back(std::make_unique<RecordingSink>(&unused, full.os_code()));
  sinks.push_back(std::make_unique<RecordingSink>(&written));
  Logger logger(LevelFilter::Info, std::move(sinks), [] { return utc(2026, 1, 1, 0, 0, 0); });
  Record r = record(Level::Warn, "utils::files", "disk \"full\"");

  testing::internal::CaptureStderr();
  logger.write(r);
  std::string report = testing::internal::GetCapturedStderr();

  EXPECT_EQ(written,
            std::vector<std::string>{"2026-01-01T00:00:00Z WARN utils::files - disk \"full\""});
  // The message appears twice: as it is after "attempted to log", and quoted with escapes inside
  // the record. The file name is quoted the same way, so the expected text uses debug_quote for it
  // too.
  EXPECT_EQ(report, fmt::format("Error performing logging.\n"
                                "\tattempted to log: disk \"full\"\n"
                                "\trecord: Record {{ level: Warn, target: \"utils::files\", "
                                "message: \"disk \\\"full\\\"\", file: {}, line: {} }}\n"
                                "\tlogging error: {}",
                                debug_quote(r.location.file_name()), r.location.line(),
                                test::os_error_text(std::errc::no_space_on_device)));
}

class LogFile : public test::TempDataDirTest {};

TEST_F(LogFile, CreatedWithItsFoldersAndAppendedAcrossRuns) {
  const auto at = [] { return utc(2026, 3, 4, 5, 6, 7); };
  // Each round opens the file anew and destroys its Logger at the end, like a separate run. The
  // second round must add to the first one's line, not replace it.
  for (std::string_view run : {"first", "second"}) {
    auto sink = open_log_file(data_dir() / "nested");
    ASSERT_TRUE(sink) << sink.error().message();
    std::vector<std::unique_ptr<Sink>> sinks;
    sinks.push_back(std::move(*sink));
    Logger logger(LevelFilter::Info, std::move(sinks), at);
    logger.write(record(Level::Info, "launcher", run));
    // Each line is in the file when the call returns.
    EXPECT_TRUE(test::read_file(data_dir() / "nested/logs/launcher.log")
                    .ends_with(std::string(run) + "\n"));
  }
  {
    auto sink = open_log_file(data_dir() / "nested");
    ASSERT_TRUE(sink);
    std::vector<std::unique_ptr<Sink>> sinks;
    sinks.push_back(std::move(*sink));
    // The temporary Logger and its sink are gone when this statement ends, before the whole file
    // is compared.
    Logger(LevelFilter::Info, std::move(sinks), at).write(record(Level::Error, "x", "one\ntwo"));
  }
  EXPECT_EQ(test::read_file(data_dir() / "nested/logs/launcher.log"),
            "2026-03-04T05:06:07Z INFO launcher - first\n"
            "2026-03-04T05:06:07Z INFO launcher - second\n"
            "2026-03-04T05:06:07Z ERROR x - one\ntwo\n");
}

TEST_F(LogFile, DataDirThatIsARegularFileFails) {
  // A regular file now sits at the data folder's path, so the logs folder cannot be created below
  // it.
  test::write_file(data_dir(), "not a folder");
  auto sink = open_log_file(data_dir());
  ASSERT_FALSE(sink);
  EXPECT_EQ(sink.error().message(), test::os_error_text(std::errc::not_a_directory));
  EXPECT_EQ(sink.error().kind(), IoError::Kind::NotADirectory);

  // A folder where the file must go.
  std::filesystem::create_directories(temp_root() / "other/logs/launcher.log");
  auto blocked = open_log_file(temp_root() / "other");
  ASSERT_FALSE(blocked);
  // Windows refuses to open a folder as a file as access denied.
  EXPECT_EQ(blocked.error().message(),
            test::os_error_text(platform::TargetPlatform::host().os == "windows"
                                    ? std::errc::permission_denied
                                    : std::errc::is_a_directory));
}

TEST_F(LogFile, LinesFromManyThreadsNeverMix) {
  auto sink = open_log_file(data_dir());
  ASSERT_TRUE(sink);
  std::vector<std::unique_ptr<Sink>> sinks;
  sinks.push_back(std::move(*sink));
  Logger logger(LevelFilter::Trace, std::move(sinks));
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still running.
    threads.emplace_back([&, t] {
      // Each thread repeats its own letter 200 times, so a piece of another thread's line would
      // break the run.
      std::string message = fmt::format("thread {} {}", t, std::string(200, 'a' + t));
      for (int i = 0; i < 200; ++i) logger.write(record(Level::Debug, "load", message));
    });
  }
  // Destroying a jthread joins it, so all writes are done before the file is read.
  threads.clear();
  std::istringstream lines(test::read_file(data_dir() / "logs/launcher.log"));
  // The group takes one letter and \2{199} demands 199 more of the same. The clock is the real one
  // here, so just the timestamp's shape is checked.
  const std::regex well_formed(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ DEBUG load - thread (\d) ([a-h])\2{199})");
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, well_formed)) << line;
    EXPECT_EQ(match[2].str()[0], 'a' + std::stoi(match[1].str()));
  }
  // 8 threads with 200 lines each; a lost or split line changes the count.
  EXPECT_EQ(count, 1600);
}

TEST_F(LogFile, SecondInstallationIsRefusedAndTheFirstLoggerStays) {
  // The test main installed the capturing logger already; init_logging still made its folder.
  auto second = init_logging(data_dir());
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is<InitLoggingError::AlreadyInstalled>());
  EXPECT_EQ(error_report(second.error()),
            "attempted to set a logger after the logging system was already initialized");
  EXPECT_TRUE(std::filesystem::is_regular_file(data_dir() / "logs/launcher.log"));

  test::LogCapture logs;
  info("launcher", "still {} {}", "captured", 42);
  auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "still captured 42");
  EXPECT_EQ(records[0].target, "launcher");
  EXPECT_EQ(records[0].level, Level::Info);
  // The recorded file must be the one that called info(), not the header that declares it.
  EXPECT_TRUE(records[0].file.ends_with("log_test.cpp")) << records[0].file;
  EXPECT_TRUE(std::regex_match(
      records[0].line,
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ INFO launcher - still captured 42)")));
}

}  // namespace
}  // namespace tarvin::utils::log
