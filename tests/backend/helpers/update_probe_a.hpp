#pragma once

// The part of the self-update tests' old launcher that differs by system.

namespace update_probe_a {

// Runs on as an ordinary user when started as root; false when that fails or this system has no
// such users.
bool drop_privileges();

}  // namespace update_probe_a
