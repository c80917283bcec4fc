#include "update_probe_a.hpp"

#include <unistd.h>

namespace update_probe_a {

bool drop_privileges() {
  if (::geteuid() != 0) return true;
  // An ordinary user in a folder owned by root.
  return ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

}  // namespace update_probe_a
