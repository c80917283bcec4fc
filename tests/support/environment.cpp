#include "support/environment.hpp"

#include <cstdlib>
#include <initializer_list>

#define TARVIN_LSAN_OPTIONS \
  "suppressions=" TARVIN_SOURCE_DIR "/tests/support/lsan.supp:print_suppressions=0"
#define TARVIN_ASAN_OPTIONS "detect_leaks=1:abort_on_error=0"
#define TARVIN_UBSAN_OPTIONS "print_stacktrace=1:halt_on_error=1"

// The sanitizers of the test executables themselves read these before main() runs.
extern "C" const char* __lsan_default_options() { return TARVIN_LSAN_OPTIONS; }
extern "C" const char* __asan_default_options() { return TARVIN_ASAN_OPTIONS; }
extern "C" const char* __ubsan_default_options() { return TARVIN_UBSAN_OPTIONS; }

namespace tarvin::test {

void set_test_environment() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // No launcher a test starts replaces itself with a release.
  ::setenv("TARVIN_LAUNCHER_DEV_RUN", "1", 1);
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    ::unsetenv(name);
  }
  ::setenv("LSAN_OPTIONS", TARVIN_LSAN_OPTIONS, 0);
  ::setenv("ASAN_OPTIONS", TARVIN_ASAN_OPTIONS, 0);
  ::setenv("UBSAN_OPTIONS", TARVIN_UBSAN_OPTIONS, 0);
}

}  // namespace tarvin::test
