#pragma once

// Blocking TCP sockets on 127.0.0.1 for the bare servers of the tests, which write bytes no HTTP
// server would and close in ways no HTTP server does. The same calls on every system.
//
//   int port = 0;
//   RawSocket listener = listen_on_loopback(port);
//   RawSocket connection = accept_connection(listener);  // kNoSocket once shut down
//   send_some(connection, reply);

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarvin::test {

// A socket as the system names it (a descriptor, or a SOCKET on Windows).
using RawSocket = std::intptr_t;
inline constexpr RawSocket kNoSocket = -1;

// A socket listening on 127.0.0.1 at a port the system chose, which goes to `port`.
RawSocket listen_on_loopback(int& port);
// The next connection of the queue, waiting for one; kNoSocket once the listener was shut down
// or closed.
RawSocket accept_connection(RawSocket listener);
// A connection to 127.0.0.1 at `port`, or kNoSocket; `refused` then says whether nothing
// listened there.
RawSocket connect_to_loopback(int port, bool& refused);
// The same on the IPv6 loopback address, ::1.
RawSocket connect_to_ipv6_loopback(int port, bool& refused);

// What one call sent or received: the byte count, or 0 and less at the end of the connection or
// on a failure. Sending to a peer that went away fails; it never raises a signal.
std::ptrdiff_t send_some(RawSocket socket, std::string_view bytes);
std::ptrdiff_t receive_some(RawSocket socket, char* buffer, std::size_t size);
// Every byte, or false once the connection failed.
bool send_all(RawSocket socket, std::string_view bytes);

// The size of the system's send buffer, so that what was handed to it is close to what the
// peer read.
void set_send_buffer(RawSocket socket, int bytes);
// The close that follows resets the connection instead of ending it in order.
void reset_on_close(RawSocket socket);
// Ends both directions, which also wakes a thread blocked on the socket.
void shut_down(RawSocket socket);
// Tells the peer that nothing more will be sent.
void shut_down_sending(RawSocket socket);
// The socket's own port.
int local_port_of(RawSocket socket);
void close_socket(RawSocket socket);

}  // namespace tarvin::test
