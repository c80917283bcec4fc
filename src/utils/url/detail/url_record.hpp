#pragma once

// The stored form of a URL: its serialisation and where each component lies in it.

#include <cstdint>
#include <string>

namespace tarvin::utils::detail {

enum class UrlHostKind : std::uint8_t { None, Empty, Domain, Ipv4, Ipv6, Opaque };

inline constexpr std::uint32_t kNoUrlOffset = UINT32_MAX;

// Layout of `serialization`:
//   scheme ":" [ "//" [ username [ ":" password ] "@" ] host [ ":" port ] ] [ "/." ] path
//   [ "?" query ] [ "#" fragment ]
// - scheme_end: the ":" after the scheme.
// - Without a host, username_end = host_start = host_end = scheme_end + 1.
// - With a host, the username starts at scheme_end + 3 and ends at username_end; a password
//   follows after ":" when username_end < host_start - 1, and "@" sits at host_start - 1 whenever
//   there are credentials.
// - path_start: after the port; a URL without a host whose path begins with an empty segment
//   carries "/." between host_end and path_start, so that it does not read as an authority.
// - query_start and fragment_start: the "?" and "#", or kNoUrlOffset.
struct UrlRecord {
  std::string serialization;
  std::uint32_t scheme_end = 0;
  std::uint32_t username_end = 0;
  std::uint32_t host_start = 0;
  std::uint32_t host_end = 0;
  std::uint32_t path_start = 0;
  std::uint32_t query_start = kNoUrlOffset;
  std::uint32_t fragment_start = kNoUrlOffset;
  std::uint16_t port = 0;
  bool has_port = false;
  bool opaque_path = false;
  UrlHostKind host_kind = UrlHostKind::None;
};

}  // namespace tarvin::utils::detail
