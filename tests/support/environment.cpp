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

namespace {

void set_env_default(const char* name, const char* value) {
  if (std::getenv(name) == nullptr) set_env(name, value);
}

}  // namespace

void set_test_environment() {
  set_env_default("QT_QPA_PLATFORM", "offscreen");
  // Qt's own messages on standard error, where Windows would hand them to a debugger.
  set_env("QT_FORCE_STDERR_LOGGING", "1");
  // No launcher a test starts replaces itself with a release.
  set_env("TARVIN_LAUNCHER_DEV_RUN", "1");
  // Without a session bus address, Qt's accessibility bridge on an X server has libdbus launch a
  // bus of its own, forking from a process with many threads; now and then that never answers
  // and holds the interface thread before the first paint. Tests have no session bus: an address
  // that nothing listens on makes the question fail at once.
  set_env_default("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarvin-test-session-bus");
  set_env("NO_PROXY", "127.0.0.1,localhost");
  set_env("no_proxy", "127.0.0.1,localhost");
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    unset_env(name);
  }
  set_env_default("LSAN_OPTIONS", TARVIN_LSAN_OPTIONS);
  set_env_default("ASAN_OPTIONS", TARVIN_ASAN_OPTIONS);
  set_env_default("UBSAN_OPTIONS", TARVIN_UBSAN_OPTIONS);
}

}  // namespace tarvin::test
