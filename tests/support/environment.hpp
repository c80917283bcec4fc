#pragma once

// The environment every test runs in, set by the test main before any test starts and inherited
// by the programs whole-program tests start: Qt's offscreen platform, no proxies (loopback fakes
// must be reached directly), and the sanitizer options with the leak suppressions of
// tests/support/lsan.supp. A variable the caller already set is kept.

#include <optional>
#include <string>

namespace tarvin::test {

void set_test_environment();

// Sets a variable of this process's environment (which children inherit), or removes it when
// `value` is nothing. On Windows an empty value removes the variable too.
void set_env(const std::string& name, const std::optional<std::string>& value);
inline void unset_env(const std::string& name) { set_env(name, std::nullopt); }

}  // namespace tarvin::test
