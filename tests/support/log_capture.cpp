/*
 * Installs one process-wide sink that hands each record to every LogCapture alive at that moment,
 * then echoes its line. Captures enter a global list when made and leave it when destroyed.
 * g_captures_mutex guards the list and each capture's mutex_ its records; the sink takes them in
 * that order.
 */
#include "support/log_capture.hpp"

#include <algorithm>
#include <cstdlib>

#include <unistd.h>

namespace tarvin::test {
namespace {

std::mutex g_captures_mutex;
std::vector<LogCapture*> g_captures;

class CaptureSink final : public utils::log::Sink {
 public:
  std::expected<void, utils::IoError> write(const utils::log::Record& record,
                                            std::string_view line) override {
    CapturedRecord captured{
        record.level,      std::string(record.target),  std::string(record.message),
        std::string(line), record.location.file_name(), record.location.line()};
    {
      // Held through every add(): the destructor needs the same lock, so no capture can go away
      // while a record is being put into it.
      std::lock_guard lock(g_captures_mutex);
      for (LogCapture* capture : g_captures) capture->add(captured);
    }
    // The line and its break go out in one call, so another thread's line cannot come between
    // them.
    std::string echoed = captured.line + "\n";
    (void)!::write(STDOUT_FILENO, echoed.data(), echoed.size());
    return {};
  }
};

}  // namespace

void install_capture_logger() {
  std::vector<std::unique_ptr<utils::log::Sink>> sinks;
  sinks.push_back(std::make_unique<CaptureSink>());
  auto installed = utils::log::install_logger(
      std::make_unique<utils::log::Logger>(utils::log::LevelFilter::Trace, std::move(sinks)));
  // Without the logger every capture would stay empty, and tests that expect no record would pass
  // for nothing.
  if (!installed) std::abort();
}

LogCapture::LogCapture() {
  std::lock_guard lock(g_captures_mutex);
  g_captures.push_back(this);
}

LogCapture::~LogCapture() {
  std::lock_guard lock(g_captures_mutex);
  std::erase(g_captures, this);
}

void LogCapture::add(const CapturedRecord& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
}

// Gives a copy, so the caller can walk through it while other threads go on logging.
std::vector<CapturedRecord> LogCapture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<CapturedRecord> LogCapture::with_target(std::string_view target) const {
  std::lock_guard lock(mutex_);
  std::vector<CapturedRecord> out;
  for (const auto& record : records_) {
    if (record.target == target) out.push_back(record);
  }
  return out;
}

bool LogCapture::contains(utils::log::Level level, std::string_view target,
                          std::string_view part) const {
  std::lock_guard lock(mutex_);
  return std::any_of(records_.begin(), records_.end(), [&](const CapturedRecord& record) {
    return record.level == level && record.target == target &&
           record.message.find(part) != std::string::npos;
  });
}

std::size_t LogCapture::size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

}  // namespace tarvin::test
