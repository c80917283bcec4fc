#include <gmock/gmock.h>

#include "support/environment.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_only.hpp"

int main(int argc, char** argv) {
  // First, while the process has one thread: every thread and child it starts stays inside.
  tarvin::test::enter_loopback_only_network();
  tarvin::test::set_test_environment();
  tarvin::test::install_capture_logger();
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
