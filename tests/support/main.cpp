#include <gmock/gmock.h>

#include "support/environment.hpp"
#include "support/log_capture.hpp"

int main(int argc, char** argv) {
  tarvin::test::set_test_environment();
  tarvin::test::install_capture_logger();
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
