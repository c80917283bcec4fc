#pragma once

// Log records as tests see them. The test main installs a capturing logger (threshold Trace) as the
// process-wide logger, so a LogCapture sees every record any thread writes while it exists:
//
//   tarvin::test::LogCapture logs;
//   run_the_thing();
//   EXPECT_TRUE(logs.contains(Level::Error, "launcher", "Launcher backend stopped"));
//
// Records are also echoed to standard output, which ctest shows when a test fails.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "utils/log.hpp"

namespace tarvin::test {

struct CapturedRecord {
  utils::log::Level level;
  std::string target;
  std::string message;
  std::string line;  // the formatted line, without line break
  std::string file;
  unsigned line_number;
};

// Installs the capturing logger; main() of every test executable calls it once.
void install_capture_logger();

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedRecord> records() const;
  std::vector<CapturedRecord> with_target(std::string_view target) const;
  // Whether a record of this level and target has a message containing `part`.
  bool contains(utils::log::Level level, std::string_view target, std::string_view part) const;
  std::size_t size() const;
  void clear();

  // Called by the capturing sink.
  void add(const CapturedRecord& record);

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
};

}  // namespace tarvin::test
