#include "support/loopback_only.hpp"

namespace tarvin::test {

// Windows has no network of a process's own to move into. The tests and their fakes use
// loopback alone all the same; there is just no watchman to catch a slip.
void enter_loopback_only_network() {}

}  // namespace tarvin::test
