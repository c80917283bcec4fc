/*
 * Moves the process into a network namespace of its own, routes every address to loopback, and
 * leaves detached threads listening on the DNS and web ports to report whoever dials out. The
 * namespace comes first, because the interface, routes and sockets made after it belong to the new
 * network. unshare moves only the calling thread, and threads started later inherit its network,
 * so this must run while the process has one thread.
 */
#include "support/loopback_only.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvin::test {
namespace {

using detail::report_outside_attempt;

// The reason comes from errno, so this must be called straight after the step that failed.
[[noreturn]] void cannot(const char* step) {
  std::fprintf(stderr,
               "test: cannot run in a loopback-only network (%s: %s); the tests need to make a "
               "network namespace (root, or unprivileged user namespaces)\n",
               step, std::strerror(errno));
  std::exit(1);
}

bool write_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The kernel takes an id map only as one single write, so a short write counts as failure and is
  // not continued.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

void enter_namespace() {
  if (::unshare(CLONE_NEWNET) == 0) return;
  // Without the privilege, a user namespace of our own grants it for a network of our own.
  const uid_t uid = ::getuid();
  // The ids are read before unshare: in a new user namespace without maps, getuid and getgid give
  // the overflow id instead.
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) cannot("unshare");
  // The order matters: without privilege the kernel refuses gid_map until setgroups is denied. For
  // uid 1000 the map reads "1000 1000 1", the same id inside and outside for a range of one, so
  // the process keeps its own identity.
  if (!write_text("/proc/self/setgroups", "deny") ||
      !write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
      !write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
    cannot("user namespace maps");
  }
}

void bring_up_loopback() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) cannot("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) cannot("loopback flags");
  // Loopback starts down in a new namespace. The flags were read first so that the others are kept
  // when these are added.
  request.ifr_flags |= IFF_UP | IFF_RUNNING;
  if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) cannot("loopback up");
  ::close(fd);
}

// "ip route add local <family default> dev lo table local": every address of the family is this
// host's, so a connection to any of them reaches the watchman instead of failing unheard.
bool route_everything_to_loopback(unsigned char family) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  struct {
    nlmsghdr header;
    rtmsg route;
    char attributes[RTA_SPACE(sizeof(int))];
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg)) + RTA_SPACE(sizeof(int));
  request.header.nlmsg_type = RTM_NEWROUTE;
  // NLM_F_ACK asks for an answer on success too; without it a successful request would be silent
  // and the recv below would wait for ever.
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
  request.header.nlmsg_seq = 1;
  // The destination length stays 0 from the initializer, and a prefix of length 0 matches every
  // address of the family.
  request.route.rtm_family = family;
  request.route.rtm_table = RT_TABLE_LOCAL;
  request.route.rtm_protocol = RTPROT_BOOT;
  request.route.rtm_scope = RT_SCOPE_HOST;
  request.route.rtm_type = RTN_LOCAL;
  auto* attribute = reinterpret_cast<rtattr*>(request.attributes);
  attribute->rta_type = RTA_OIF;
  attribute->rta_len = RTA_LENGTH(sizeof(int));
  const int loopback = static_cast<int>(::if_nametoindex("lo"));
  std::memcpy(RTA_DATA(attribute), &loopback, sizeof loopback);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool added = false;
  if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) >= 0) {
    char answer[512];
    const ssize_t length = ::recv(fd, answer, sizeof answer, 0);
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    // The kernel acknowledges with an NLMSG_ERROR message whose error is 0 on success and a
    // negative errno otherwise. The length is checked first, so the error field is read only when
    // it was received.
    added = length >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr))) &&
            header->nlmsg_type == NLMSG_ERROR &&
            reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(header))->error == 0;
  }
  ::close(fd);
  return added;
}

// A socket on every address of both families (IPv4 only where IPv6 is off).
int listen_everywhere(int type, std::uint16_t port) {
  int fd = ::socket(AF_INET6, type | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    // With IPV6_V6ONLY off, one IPv6 socket takes IPv4 traffic too. Its addresses then appear as
    // ::ffff:a.b.c.d, which address_text turns back.
    const int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_any;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
  }
  fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) cannot("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) cannot("bind");
  return fd;
}

// "a.b.c.d" (an IPv4-mapped IPv6 address as IPv4), or the IPv6 text; whether it is loopback.
std::pair<std::string, bool> address_text(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return {text, (ntohl(v4.sin_addr.s_addr) >> 24) == 127};
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  // The last four of the 16 bytes hold the IPv4 address, so byte 12 is its first number.
  if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
    ::inet_ntop(AF_INET, v6.sin6_addr.s6_addr + 12, text, sizeof text);
    return {text, v6.sin6_addr.s6_addr[12] == 127};
  }
  ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
  return {std::string("[") + text + "]", IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr)};
}

void watch_connections(int fd, std::uint16_t port) {
  if (::listen(fd, 128) != 0) cannot("listen");
  for (;;) {
    const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // Every address is local here, so the accepted socket's own address is the one the client
    // dialled. It has to be read before the socket is closed.
    sockaddr_storage dialled{};
    socklen_t length = sizeof dialled;
    ::getsockname(connection, reinterpret_cast<sockaddr*>(&dialled), &length);
    ::close(connection);
    auto [address, loopback] = address_text(dialled);
    if (!loopback) report_outside_attempt("connection to " + address + ":" + std::to_string(port));
  }
}

// The question's name of a DNS query, dotted; none when the packet holds no readable one.
std::optional<std::string> queried_name(const unsigned char* packet, std::size_t length,
                                        std::size_t& end) {
  std::string name;
  // The question follows the 12-byte header as labels, each behind its length, up to a zero byte.
  // For "foo.test" the labels start at 12 and 16, the zero byte is at 21 and end becomes 26.
  std::size_t at = 12;
  while (at < length && packet[at] != 0) {
    const std::size_t label = packet[at];
    // A label has at most 63 bytes; larger values mark other forms, such as compression pointers.
    // The second test keeps the label inside the packet.
    if (label > 63 || at + 1 + label > length) return std::nullopt;
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(packet + at + 1), label);
    at += 1 + label;
  }
  end = at + 1 + 4;  // the root label, then type and class
  // This also catches a name that ran to the end of the packet without its zero byte.
  if (end > length) return std::nullopt;
  return name;
}

void watch_lookups(int fd) {
  for (;;) {
    unsigned char packet[1500];
    sockaddr_storage from{};
    socklen_t from_length = sizeof from;
    const ssize_t length =
        ::recvfrom(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    // Covers a failed recvfrom (-1) as well as a packet too short to hold the header that is
    // rewritten below.
    if (length < 12) continue;
    std::size_t end = 0;
    const auto name = queried_name(packet, static_cast<std::size_t>(length), end);
    if (!name) continue;
    std::string lower = *name;
    // DNS names ignore case, so one spelling lets report_outside_attempt recognise a repeated
    // lookup.
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // Names under localhost are not reported, but they get the same negative answer as the rest.
    if (lower != "localhost" && !lower.ends_with(".localhost"))
      report_outside_attempt("DNS lookup of " + lower);
    // The name does not exist: the asker gives up at once rather than waiting to retry.
    packet[2] = static_cast<unsigned char>(0x80 | (packet[2] & 0x01));  // an answer, RD kept
    packet[3] = 0x80 | 3;                                               // RA, NXDOMAIN
    packet[4] = 0;
    // The reply declares one question and no records. The query's id and question go back
    // unchanged, as the asker needs them to match the reply, and whatever followed the question is
    // cut off at end.
    packet[5] = 1;
    std::memset(packet + 6, 0, 6);
    ::sendto(fd, packet, end, 0, reinterpret_cast<sockaddr*>(&from), from_length);
  }
}

}  // namespace

void enter_loopback_only_network() {
  enter_namespace();
  bring_up_loopback();
  // Without this route a dial to an outside IPv4 address would fail without the watchman hearing
  // of it, so its failure ends the program.
  if (!route_everything_to_loopback(AF_INET)) cannot("route");
  // IPv6 may be off in this kernel; then there is no IPv6 to leave by either.
  route_everything_to_loopback(AF_INET6);
  const int lookups = listen_everywhere(SOCK_DGRAM, 53);
  std::thread(watch_lookups, lookups).detach();
  // The sockets are bound here, before the threads start, so a port that cannot be had ends the
  // program before this function returns.
  for (const std::uint16_t port : {80, 443}) {
    const int connections = listen_everywhere(SOCK_STREAM, port);
    std::thread(watch_connections, connections, port).detach();
  }
}

}  // namespace tarvin::test
