#pragma once

// A fake xdg-open first on PATH for the length of a test: it writes its argument count and each
// argument on a line of its own, so a test sees exactly what the opener was handed.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tarvin::test {

class FakeXdgOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path ? std::optional<std::string>(path) : std::nullopt;
    std::filesystem::create_directories(bin());
  }
  void TearDown() override {
    if (saved_path_) {
      ::setenv("PATH", saved_path_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  std::filesystem::path bin() const { return dir_.path() / "bin"; }
  std::filesystem::path record() const { return dir_.path() / "record.txt"; }
  // A PATH with no xdg-open on it.
  void use_only_bin() { ::setenv("PATH", bin().c_str(), 1); }
  void install_recording_opener() {
    write_file(bin() / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" +
                                       record().string() + ".tmp\"\nmv \"" + record().string() +
                                       ".tmp\" \"" + record().string() + "\"\n");
    std::filesystem::permissions(bin() / "xdg-open", std::filesystem::perms::owner_all);
    ::setenv("PATH", (bin().string() + ":/usr/bin:/bin").c_str(), 1);
  }
  // What the opener recorded, once it has; empty after five seconds without.
  std::string wait_for_record() const {
    using namespace std::chrono_literals;
    for (int i = 0; i < 500 && !std::filesystem::exists(record()); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return std::filesystem::exists(record()) ? read_file(record()) : std::string();
  }
  const TempDir& temp() const { return dir_; }

 private:
  TempDir dir_;
  std::optional<std::string> saved_path_;
};

}  // namespace tarvin::test
