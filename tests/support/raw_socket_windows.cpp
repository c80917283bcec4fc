/*
 * Blocking TCP over Winsock for tests, with sockets handed out as RawSocket and cast back to
 * SOCKET for each call. Winsock has to be running before a socket is made, so listening and
 * connecting both start it first; the remaining functions expect a socket that came from one of
 * these or from accept_connection. The caller owns every socket returned and ends it with
 * close_socket.
 */
#include "support/raw_socket.hpp"

#include <algorithm>
#include <cstdlib>

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

namespace tarvin::test {
namespace {

SOCKET native(RawSocket socket) { return static_cast<SOCKET>(socket); }

// The static's initialiser runs once even if threads race here. Nothing calls WSACleanup, so
// Winsock stays up until the process ends.
void start_winsock() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) std::abort();
}

SOCKET new_socket(int family = AF_INET) {
  // Without the no-inherit flag a child process could hold a copy and keep the connection open
  // after it is closed here.
  return ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

// A blocking connection to the address (a sockaddr_in or sockaddr_in6), or kNoSocket.
template <class Address>
RawSocket connect_to(const Address& address, bool& refused) {
  refused = false;
  start_winsock();
  const SOCKET connection = new_socket(reinterpret_cast<const sockaddr&>(address).sa_family);
  if (connection == INVALID_SOCKET) return kNoSocket;
  if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Read before closesocket, which may replace the last error.
    refused = ::WSAGetLastError() == WSAECONNREFUSED;
    ::closesocket(connection);
    return kNoSocket;
  }
  return static_cast<RawSocket>(connection);
}

// Winsock takes lengths as int, so one call is capped at 2^30 bytes: a size of 3 GiB becomes 1
// GiB, and the caller has to loop for the rest.
int chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, 1 << 30)); }

}  // namespace

RawSocket listen_on_loopback(int& port) {
  start_winsock();
  const SOCKET listener = new_socket();
  if (listener == INVALID_SOCKET) std::abort();
  // The port stays 0, so bind picks a free one, which getsockname then reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 16);
  int length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return static_cast<RawSocket>(listener);
}

RawSocket accept_connection(RawSocket listener) {
  const SOCKET connection = ::accept(native(listener), nullptr, nullptr);
  return connection == INVALID_SOCKET ? kNoSocket : static_cast<RawSocket>(connection);
}

RawSocket connect_to_loopback(int port, bool& refused) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect_to(address, refused);
}

RawSocket connect_to_ipv6_loopback(int port, bool& refused) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<u_short>(port));
  address.sin6_addr = in6addr_loopback;
  return connect_to(address, refused);
}

std::ptrdiff_t send_some(RawSocket socket, std::string_view bytes) {
  return ::send(native(socket), bytes.data(), chunk(bytes.size()), 0);
}

// Gives 0 once the peer has closed its sending side in order, and -1 on failure.
std::ptrdiff_t receive_some(RawSocket socket, char* buffer, std::size_t size) {
  return ::recv(native(socket), buffer, chunk(size), 0);
}

void set_send_buffer(RawSocket socket, int bytes) {
  ::setsockopt(native(socket), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes),
               sizeof bytes);
}

void reset_on_close(RawSocket socket) {
  // Lingering on with a timeout of zero makes closesocket drop unsent data and reset the
  // connection.
  linger hard{1, 0};
  ::setsockopt(native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
               sizeof hard);
}

void shut_down(RawSocket socket) { ::shutdown(native(socket), SD_BOTH); }

void shut_down_sending(RawSocket socket) { ::shutdown(native(socket), SD_SEND); }

int local_port_of(RawSocket socket) {
  sockaddr_in address{};
  int length = sizeof address;
  if (::getsockname(native(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

void close_socket(RawSocket socket) { ::closesocket(native(socket)); }

}  // namespace tarvin::test
