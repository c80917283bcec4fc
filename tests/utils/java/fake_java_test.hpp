#pragma once

// The fixture of the Java probe's tests: fake runtimes laid out as this system's, each in a
// folder of its own, and nothing along the command search.

#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "utils/java/probe.hpp"
#include "utils/platform/target_platform.hpp"

namespace tarvin::utils {

class FakeJavaTest : public ::testing::Test {
 protected:
  std::filesystem::path java_at(std::string_view home) const {
    return dir_.path() / home / "bin" / platform::TargetPlatform::host().java_executable;
  }
  JavaProbeOptions options() const {
    return JavaProbeOptions{.path_variable = (dir_.path() / "empty").string()};
  }
  test::TempDir dir_;
};

}  // namespace tarvin::utils
