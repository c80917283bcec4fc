#pragma once

// Whether this system lets the tests make symbolic links (Wine does not, Windows only with a
// privilege); tests of what links do are skipped without:
//
//   if (!test::can_make_symlinks()) GTEST_SKIP() << "this system makes no symbolic links";

namespace tarvin::test {

bool can_make_symlinks();

}  // namespace tarvin::test
