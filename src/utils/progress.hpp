#pragma once

// Progress of one stage, as long-running work reports it. The backend's task handles implement it;
// utils code (the downloader, the file checks) reports through it without knowing who listens.

#include <cstdint>
#include <string_view>

namespace tarvin::utils {

class ProgressReporter {
 public:
  virtual ~ProgressReporter() = default;

  // Sets the expected amount and restarts the count.
  virtual void set_total(std::uint64_t total) = 0;
  virtual void advance(std::uint64_t amount) = 0;
  // Takes back an amount counted before (never below zero).
  virtual void rewind(std::uint64_t amount) = 0;
  virtual void set_label(std::string_view label) = 0;
  virtual void finish() = 0;
};

}  // namespace tarvin::utils
