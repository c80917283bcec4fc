/*
 * Implements the socket calls directly on POSIX descriptors, widened to RawSocket and narrowed
 * back for each system call. Both connect functions fill in an address and share connect_to.
 * Sockets are opened close-on-exec, so a program that a test starts does not inherit them and hold
 * a connection open.
 */
#include "support/raw_socket.hpp"

#include <cerrno>
#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvin::test {
namespace {

// A blocking connection to the address (a sockaddr_in or sockaddr_in6), or kNoSocket.
template <class Address>
RawSocket connect_to(const Address& address, bool& refused) {
  refused = false;
  const int fd =
      ::socket(reinterpret_cast<const sockaddr&>(address).sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Read before close(), which may overwrite errno.
    refused = errno == ECONNREFUSED;
    ::close(fd);
    return kNoSocket;
  }
  return fd;
}

}  // namespace

RawSocket listen_on_loopback(int& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Without a socket no test server can work, so the process ends here instead of returning
  // kNoSocket.
  if (listener < 0) std::abort();
  sockaddr_in address{};
  // The port stays 0 from the initialisation, which asks the system for a free one; getsockname
  // below reads back which it chose.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 16);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return listener;
}

RawSocket accept_connection(RawSocket listener) {
  const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? kNoSocket : fd;
}

RawSocket connect_to_loopback(int port, bool& refused) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect_to(address, refused);
}

RawSocket connect_to_ipv6_loopback(int port, bool& refused) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<std::uint16_t>(port));
  address.sin6_addr = in6addr_loopback;
  return connect_to(address, refused);
}

std::ptrdiff_t send_some(RawSocket socket, std::string_view bytes) {
  // MSG_NOSIGNAL turns a write to a closed peer into an error return; the default SIGPIPE would
  // end the test process.
  return ::send(static_cast<int>(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

std::ptrdiff_t receive_some(RawSocket socket, char* buffer, std::size_t size) {
  return ::recv(static_cast<int>(socket), buffer, size, 0);
}

void set_send_buffer(RawSocket socket, int bytes) {
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

void reset_on_close(RawSocket socket) {
  // Linger on with a timeout of 0 makes close() drop unsent data and send a reset.
  linger hard{1, 0};
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

// The descriptor stays open after this, so close_socket is still needed.
void shut_down(RawSocket socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

void shut_down_sending(RawSocket socket) { ::shutdown(static_cast<int>(socket), SHUT_WR); }

int local_port_of(RawSocket socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&address), &length) !=
      0) {
    // 0 stands for a socket whose address cannot be read.
    return 0;
  }
  return ntohs(address.sin_port);
}

void close_socket(RawSocket socket) { ::close(static_cast<int>(socket)); }

}  // namespace tarvin::test
