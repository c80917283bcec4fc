#include "utils/platform/restarter.hpp"

#include <gtest/gtest.h>

#include "utils/process/process.hpp"

namespace tarvin::utils::platform {
namespace {

using namespace std::chrono_literals;

// The restart ends the old launcher this way while its interface thread still runs: what was
// written comes out, the code is the one asked for, and no library's unload code runs (on Windows
// the C library's _Exit would still run it, which under Wine can end the process by a signal).
TEST(EndProcessNow, FlushesOutputAndEndsWithTheCodeWithoutUnloadingLibraries) {
  auto finished = process::run(process::Command{.program = TARVIN_END_PROCESS_CHILD,
                                                .stdout_to = process::output::Capture{},
                                                .stderr_to = process::output::Capture{}},
                               {}, process::Clock::now() + 60s);
  ASSERT_TRUE(finished) << finished.error().message();
  EXPECT_EQ(finished->status, process::ExitStatus{.code = 3}) << finished->stderr_text;
  EXPECT_EQ(finished->stdout_text, "ending");
}

}  // namespace
}  // namespace tarvin::utils::platform
