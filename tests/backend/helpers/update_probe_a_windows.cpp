/*
 * Reports failure without trying, so a probe asked to drop privileges exits with code 4.
 */
#include "update_probe_a.hpp"

namespace update_probe_a {

bool drop_privileges() { return false; }

}  // namespace update_probe_a
