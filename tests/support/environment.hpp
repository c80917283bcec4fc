#pragma once

// The environment every test runs in, set by the test main before any test starts and inherited
// by the programs whole-program tests start: Qt's offscreen platform, no proxies (loopback fakes
// must be reached directly), and the sanitizer options with the leak suppressions of
// tests/support/lsan.supp. A variable the caller already set is kept.

namespace tarvin::test {

void set_test_environment();

}  // namespace tarvin::test
