/*
 * Repeats send_some on the unsent rest, since one call may accept only part of the bytes.
 */
#include "support/raw_socket.hpp"

namespace tarvin::test {

bool send_all(RawSocket socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::ptrdiff_t sent = send_some(socket, bytes);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace tarvin::test
