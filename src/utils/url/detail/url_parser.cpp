#include "utils/url/detail/url_parser.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "utils/text/utf8.hpp"
#include "utils/url/detail/url_encode.hpp"
#include "utils/url/detail/url_host.hpp"

// The states of the standard's state machine map onto the member functions below (scheme,
// no scheme, relative, relative slash, authority, host and port, file, file slash, file host,
// path start, path, opaque path, query, fragment). Rather than collecting a buffer and then
// copying it into a URL record, each state appends straight to the serialisation; the base URL's
// components are copied as slices of its serialisation.

namespace tarvin::utils::detail {
namespace {

using Kind = UrlParseError::Kind;
using Status = std::expected<void, Kind>;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr int kEof = -1;

enum class SchemeType { NotSpecial, Special, File };

SchemeType scheme_type(std::string_view scheme) {
  switch (scheme.size()) {
    case 2: return scheme == "ws" ? SchemeType::Special : SchemeType::NotSpecial;
    case 3:
      return scheme == "wss" || scheme == "ftp" ? SchemeType::Special : SchemeType::NotSpecial;
    case 4:
      if (scheme == "http") return SchemeType::Special;
      return scheme == "file" ? SchemeType::File : SchemeType::NotSpecial;
    case 5: return scheme == "https" ? SchemeType::Special : SchemeType::NotSpecial;
    default: return SchemeType::NotSpecial;
  }
}

constexpr bool is_scheme_char(char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

constexpr bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}

bool is_double_dot(std::string_view s) {
  auto dot_at = [&](std::size_t i) {
    return s[i] == '%' && s[i + 1] == '2' && (s[i + 2] | 0x20) == 'e';
  };
  switch (s.size()) {
    case 2: return s == "..";
    case 4: return (s[0] == '.' && dot_at(1)) || (dot_at(0) && s[3] == '.');
    case 6: return dot_at(0) && dot_at(3);
    default: return false;
  }
}

std::size_t path_end_of(const UrlRecord& r) {
  if (r.query_start != kNoUrlOffset) return r.query_start;
  if (r.fragment_start != kNoUrlOffset) return r.fragment_start;
  return r.serialization.size();
}

std::size_t query_end_of(const UrlRecord& r) {
  return r.fragment_start != kNoUrlOffset ? r.fragment_start : r.serialization.size();
}

// Where the authority of a record ends: after the port, or, with no host, before any "/.".
std::size_t authority_end_of(const UrlRecord& r) {
  return r.host_kind == UrlHostKind::None ? r.host_end : r.path_start;
}

// Strips what the standard strips from any input (leading and trailing C0 controls and spaces,
// only when `trim`), removes tabs and newlines and replaces invalid UTF-8. Returns a view of
// `input` when nothing changes, else of `storage`.
std::string_view clean_input(std::string_view input, bool trim, std::string& storage) {
  if (trim) {
    std::size_t begin = 0;
    std::size_t end = input.size();
    while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    input = input.substr(begin, end - begin);
  }
  bool has_tab_or_newline = false;
  bool has_non_ascii = false;
  for (char c : input) {
    has_tab_or_newline |= c == '\t' || c == '\n' || c == '\r';
    has_non_ascii |= static_cast<unsigned char>(c) >= 0x80;
  }
  const bool bad_utf8 = has_non_ascii && !is_valid_utf8(input);
  if (!has_tab_or_newline && !bad_utf8) return input;

  std::string kept;
  kept.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') kept += c;
  }
  if (bad_utf8) {
    storage.clear();
    append_utf8_replacing_invalid(storage, kept);
  } else {
    storage = std::move(kept);
  }
  return storage;
}

// ---- The common shape -------------------------------------------------------------------------

// The shape nearly every URL of the launcher has: a special scheme other than "file" followed by
// "//", a plain ASCII domain without credentials, an optional port, then a path, query and
// fragment that need no encoding and hold no dot segment. Such a URL serialises to its input
// with the scheme and host lower-cased and a default port dropped, so it is written in one pass;
// anything else goes through the state machine.
//
// Its input is read a block of bytes at a time. A block type classifies the bytes of one block
// into bit masks, one bit per byte: the scalar block is one byte, the vector blocks 16 (SSE2,
// always there on x86-64) and 32 (AVX2, when the processor has it).

// Bytes that stop the scan of a path, query or fragment: C0 controls, space and non-ASCII
// (cleaning, trimming, encoding), the backslash (a separator in special URLs), the characters
// that some component percent-encodes, and "?" and "#", which end the path. Only "?" and "#" let
// the shortcut go on.
constexpr std::array<bool, 256> make_stop_bytes() {
  std::array<bool, 256> set{};
  for (int c = 0; c < 256; ++c) set[c] = c <= 0x20 || c >= 0x7f;
  for (char c : std::string_view("\\\"<>^`{}'?#")) set[static_cast<unsigned char>(c)] = true;
  return set;
}
inline constexpr std::array<bool, 256> kStopBytes = make_stop_bytes();

// The bytes of a plain host: 1 for lower-case letters, digits and "-", 2 for ".", 1 | 4 for upper
// case.
constexpr std::array<std::uint8_t, 256> make_host_classes() {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    if (is_ascii_digit(ch) || ch == '-' || (c >= 'a' && c <= 'z')) classes[c] = 1;
    if (c >= 'A' && c <= 'Z') classes[c] = 1 | 4;
    if (ch == '.') classes[c] = 2;
  }
  return classes;
}
inline constexpr std::array<std::uint8_t, 256> kHostClasses = make_host_classes();

// What a block holds for the path, query and fragment.
struct PathMasks {
  std::uint32_t stop;
  std::uint32_t slash;
  std::uint32_t dot;  // "." and "%"
};

// What a block holds for a host: letters, digits, "-" and "."; upper-case letters; dots.
struct HostMasks {
  std::uint32_t plain;
  std::uint32_t upper;
  std::uint32_t dot;
};

struct ScalarBlock {
  static constexpr std::size_t kWidth = 1;

  static PathMasks path(const char* at) {
    const char c = *at;
    return {kStopBytes[static_cast<unsigned char>(c)] ? 1u : 0u, c == '/' ? 1u : 0u,
            c == '.' || c == '%' ? 1u : 0u};
  }

  static HostMasks host(const char* at) {
    const std::uint8_t type = kHostClasses[static_cast<unsigned char>(*at)];
    return {type != 0 ? 1u : 0u, (type & 4) != 0 ? 1u : 0u, type == 2 ? 1u : 0u};
  }
};

#if defined(__SSE2__)
// Sixteen bytes by compares. A signed comparison takes C0, space and every byte from 0x80 at
// once; with bit 1 cleared, one compare takes each pair "}" DEL, "<" ">", "\" "^" and '"' space.
struct Sse2Block {
  static constexpr std::size_t kWidth = 16;

  static std::uint32_t bits(__m128i m) { return static_cast<std::uint32_t>(_mm_movemask_epi8(m)); }
  static __m128i is(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
  // Signed compares, so bytes from 0x80 are never in the range.
  static __m128i within(__m128i v, char low, char high) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(low - 1))),
                         _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(high + 1))));
  }

  static PathMasks path(const char* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i pairs = _mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xfd)));
    const __m128i a =
        _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x21)), is(pairs, 0x7d)),
                     _mm_or_si128(is(pairs, '<'), is(pairs, '\\')));
    const __m128i b = _mm_or_si128(_mm_or_si128(is(pairs, ' '), is(v, '{')),
                                   _mm_or_si128(is(v, '`'), is(v, '\'')));
    const __m128i stop = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(is(v, '?'), is(v, '#')));
    return {bits(stop), bits(is(v, '/')), bits(_mm_or_si128(is(v, '.'), is(v, '%')))};
  }

  static HostMasks host(const char* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i upper = within(v, 'A', 'Z');
    const __m128i dot = is(v, '.');
    const __m128i plain =
        _mm_or_si128(_mm_or_si128(within(v, 'a', 'z'), upper),
                     _mm_or_si128(_mm_or_si128(within(v, '0', '9'), is(v, '-')), dot));
    return {bits(plain), bits(upper), bits(dot)};
  }
};

// Thirty-two bytes. For the path, by a lookup on each nibble: a byte is in a class when both its
// nibbles' entries hold the class's bit. Bits 0-5 together are the stop bytes (0x00-0x1f and
// 0x80-0xff; space '"' "#" "'"; "<" ">" "\" "^"; "?"; "`"; "{" "}" DEL), bit 6 is "." and "%",
// bit 7 is "/".
// The classes of 32 bytes: each byte's entry in `low` for its low nibble and in `high` for its
// high nibble, and-ed.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i classes_by_nibbles(const char* at,
                                                                              __m256i low,
                                                                              __m256i high) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  return _mm256_and_si256(
      _mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble)),
      _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
}

struct Avx2Block {
  static constexpr std::size_t kWidth = 32;

  [[gnu::target("avx2")]] static PathMasks path(const char* at) {
#define TARVIN_URL_LOW_NIBBLES \
  19, 1, 3, 3, 1, 65, 1, 3, 1, 1, 1, 33, 5, 33, 69, static_cast<char>(169)
#define TARVIN_URL_HIGH_NIBBLES \
  1, 1, static_cast<char>(194), 12, 0, 4, 16, 32, 1, 1, 1, 1, 1, 1, 1, 1
    const __m256i classes =
        classes_by_nibbles(at, _mm256_setr_epi8(TARVIN_URL_LOW_NIBBLES, TARVIN_URL_LOW_NIBBLES),
                           _mm256_setr_epi8(TARVIN_URL_HIGH_NIBBLES, TARVIN_URL_HIGH_NIBBLES));
#undef TARVIN_URL_LOW_NIBBLES
#undef TARVIN_URL_HIGH_NIBBLES
    const __m256i plain = _mm256_cmpeq_epi8(_mm256_and_si256(classes, _mm256_set1_epi8(0x3f)),
                                            _mm256_setzero_si256());
    return {~static_cast<std::uint32_t>(_mm256_movemask_epi8(plain)),
            static_cast<std::uint32_t>(_mm256_movemask_epi8(classes)),
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_add_epi8(classes, classes)))};
  }

  // For a host, by a lookup on each nibble too: bits 0-3 are letters, digits, "-" and ".", bits
  // 4-5 upper-case letters, bit 7 ".".
  [[gnu::target("avx2")]] static HostMasks host(const char* at) {
#define TARVIN_URL_LOW_NIBBLES \
  38, 55, 55, 55, 55, 55, 55, 55, 55, 55, 51, 17, 17, 25, static_cast<char>(153), 17
#define TARVIN_URL_HIGH_NIBBLES \
  0, 0, static_cast<char>(136), 4, 17, 34, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0
    const __m256i classes =
        classes_by_nibbles(at, _mm256_setr_epi8(TARVIN_URL_LOW_NIBBLES, TARVIN_URL_LOW_NIBBLES),
                           _mm256_setr_epi8(TARVIN_URL_HIGH_NIBBLES, TARVIN_URL_HIGH_NIBBLES));
#undef TARVIN_URL_LOW_NIBBLES
#undef TARVIN_URL_HIGH_NIBBLES
    const __m256i zero = _mm256_setzero_si256();
    const __m256i other =
        _mm256_cmpeq_epi8(_mm256_and_si256(classes, _mm256_set1_epi8(0x0f)), zero);
    const __m256i lower =
        _mm256_cmpeq_epi8(_mm256_and_si256(classes, _mm256_set1_epi8(0x30)), zero);
    return {~static_cast<std::uint32_t>(_mm256_movemask_epi8(other)),
            ~static_cast<std::uint32_t>(_mm256_movemask_epi8(lower)),
            static_cast<std::uint32_t>(_mm256_movemask_epi8(classes))};
  }
};
#endif

// The scans below read whole blocks while they lie inside the input, then the last bytes as one
// block that ends with the input and overlaps bytes already read, of which only the fresh ones
// count. The input holds at least one block.
template <class Block>
constexpr std::uint32_t kAllBits = ~std::uint32_t{0} >> (32 - Block::kWidth);

// The bits below the lowest set bit of `mask`, or all when it is 0.
constexpr std::uint32_t below_lowest(std::uint32_t mask) { return (mask & (0 - mask)) - 1; }

// Where a plain host starting at `start` ends (the first byte that is not a letter, digit, "-" or
// "."), where its last label starts, and whether it holds upper case.
struct PlainHost {
  std::size_t end;
  std::size_t last_label;
  bool upper;
};

template <class Block>
[[gnu::noinline]] PlainHost scan_long_plain_host(std::string_view in, std::size_t start) {
  constexpr std::size_t width = Block::kWidth;
  const std::size_t n = in.size();
  PlainHost host{n, start, false};
  std::size_t i = start;
  for (; i + width <= n; i += width) {
    const HostMasks m = Block::host(in.data() + i);
    const std::uint32_t stop = ~m.plain & kAllBits<Block>;
    const std::uint32_t taken = below_lowest(stop) & kAllBits<Block>;
    host.upper |= (m.upper & taken) != 0;
    if (const std::uint32_t dots = m.dot & taken; dots != 0) {
      host.last_label = i + static_cast<std::size_t>(std::bit_width(dots));
    }
    if (stop != 0) {
      host.end = i + static_cast<std::size_t>(std::countr_zero(stop));
      return host;
    }
  }
  if (i >= n) return host;
  const std::size_t at = n - width;
  const HostMasks m = Block::host(in.data() + at);
  const std::uint32_t fresh = kAllBits<Block> << (i - at) & kAllBits<Block>;
  const std::uint32_t stop = ~m.plain & fresh;
  const std::uint32_t taken = below_lowest(stop) & fresh;
  host.upper |= (m.upper & taken) != 0;
  if (const std::uint32_t dots = m.dot & taken; dots != 0) {
    host.last_label = at + static_cast<std::size_t>(std::bit_width(dots));
  }
  if (stop != 0) host.end = at + static_cast<std::size_t>(std::countr_zero(stop));
  return host;
}

// Most hosts end inside their first block.
template <class Block>
inline PlainHost scan_plain_host(std::string_view in, std::size_t start) {
  if (start + Block::kWidth > in.size()) return scan_long_plain_host<Block>(in, start);
  const HostMasks m = Block::host(in.data() + start);
  const std::uint32_t stop = ~m.plain & kAllBits<Block>;
  if (stop == 0) return scan_long_plain_host<Block>(in, start);
  const std::uint32_t taken = below_lowest(stop);
  const std::uint32_t dots = m.dot & taken;
  return {start + static_cast<std::size_t>(std::countr_zero(stop)),
          start + static_cast<std::size_t>(std::bit_width(dots)), (m.upper & taken) != 0};
}

struct PathScan {
  std::size_t stop;
  bool slash_dot;
};

// Where the first stop byte from `from` on stands (the size when there is none), and whether some
// "/" before it may be followed by "." or "%" (the only way a path can hold a dot segment; a
// false alarm only costs a closer look). No byte before `from` is a stop byte, so the last block,
// which ends with the input and may start before `from` or overlap the block before, needs no
// mask: what it reads again holds no stop byte, and its slashes and dots at most raise an alarm.
template <class Block>
inline PathScan scan_path(std::string_view in, std::size_t from) {
  constexpr std::size_t width = Block::kWidth;
  const std::size_t n = in.size();
  std::uint32_t slash_dots = 0;   // "." and "%" after a "/"
  std::uint32_t after_slash = 0;  // whether the byte before the block is "/"
  for (std::size_t i = from; i < n; i += width) {
    const PathMasks m = Block::path(in.data() + std::min(i, n - width));
    const std::uint32_t dots = (m.slash << 1 | after_slash) & m.dot;
    if (m.stop != 0) {
      return {std::min(i, n - width) + static_cast<std::size_t>(std::countr_zero(m.stop)),
              (slash_dots | (dots & below_lowest(m.stop))) != 0};
    }
    slash_dots |= dots;
    after_slash = m.slash >> (width - 1);
  }
  return {n, slash_dots != 0};
}

// Where the query and the fragment of a common URL start (the size for none), given its first
// stop byte: past it only "?" and "#" may stand, and a "?" after the first "#" belongs to the
// fragment. False for any other stop byte. Few URLs of the launcher have either, so this reads
// one byte at a time.
[[gnu::noinline]] bool find_query_and_fragment(std::string_view in, std::size_t stop,
                                               std::size_t& query, std::size_t& fragment) {
  const std::size_t n = in.size();
  query = fragment = n;
  for (std::size_t at = stop; at < n; ++at) {
    const char c = in[at];
    if (!kStopBytes[static_cast<unsigned char>(c)]) continue;
    if (c == '#') {
      if (fragment == n) fragment = at;
    } else if (c != '?') {
      return false;
    } else if (query == n && fragment == n) {
      query = at;
    }
  }
  return true;
}

// Whether a path (without query or fragment) has a segment that is "." or ".." in any spelling.
[[gnu::noinline]] bool has_dot_segment(std::string_view path) {
  for (std::size_t at = path.find('/'); at != std::string_view::npos; at = path.find('/', at + 1)) {
    if (at + 1 == path.size() || (path[at + 1] != '.' && path[at + 1] != '%')) continue;
    std::size_t end = path.find('/', at + 1);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(at + 1, end - at - 1);
    if (is_single_dot(segment) || is_double_dot(segment)) return true;
  }
  return false;
}

// The end of a special scheme other than "file" written in any case and followed by "//"; 0 for
// any other start.
[[gnu::noinline]] std::size_t special_scheme_end(std::string_view in) {
  std::size_t end = 0;
  while (end < in.size() && end < 6 && is_ascii_alpha(in[end])) ++end;
  char lowered[5];
  if (end > sizeof lowered || !in.substr(end).starts_with("://")) return 0;
  for (std::size_t i = 0; i < end; ++i) lowered[i] = ascii_lower(in[i]);
  return scheme_type(std::string_view(lowered, end)) == SchemeType::Special ? end : 0;
}

// Reads the port after the ":" at `p` (none when there are no digits or they name the scheme's
// default) and returns where it ends; kNone when it is out of range.
[[gnu::noinline]] std::size_t read_port(std::string_view in, std::size_t p, std::string_view scheme,
                                        std::optional<std::uint16_t>& port) {
  std::uint32_t value = 0;
  std::size_t digits = 0;
  for (++p; p < in.size() && is_ascii_digit(in[p]); ++p, ++digits) {
    value = value * 10 + static_cast<std::uint32_t>(in[p] - '0');
    if (value > 65535) return kNone;
  }
  if (digits > 0 && value != default_port(scheme)) port = static_cast<std::uint16_t>(value);
  return p;
}

// Where the components of a URL of the common shape stand in its input.
struct CommonShape {
  std::uint32_t scheme_end;
  std::uint32_t host_end;
  std::uint32_t path_start;           // after the port
  std::uint32_t query_start;          // the "?", or kNoUrlOffset
  std::uint32_t fragment_start;       // the "#", or kNoUrlOffset
  std::optional<std::uint16_t> port;  // unless absent or the scheme's default
  bool upper_host;
  bool as_written;  // the serialisation is the input itself
};

// Finds the shape of `in`; false when it does not have the common shape. The input holds at
// least one block. What most URLs of the launcher need is inline; the rest is called.
template <class Block>
inline bool find_common_shape(std::string_view in, CommonShape& shape) {
  const std::size_t n = in.size();
  std::size_t scheme_end = 5;
  bool lower_scheme = true;
  if (!in.starts_with("https://")) {
    if (in.starts_with("http://")) {
      scheme_end = 4;
    } else {
      scheme_end = special_scheme_end(in);
      if (scheme_end == 0) return false;
      for (std::size_t i = 0; i < scheme_end; ++i) lower_scheme &= ascii_lower(in[i]) == in[i];
    }
  }

  // The host: letters, digits, "-" and "."; its last label must not read as a number.
  const std::size_t host_start = scheme_end + 3;
  const PlainHost host = scan_plain_host<Block>(in, host_start);
  if (host.end == host_start || host.last_label == host.end ||
      is_ascii_digit(in[host.last_label])) {
    return false;
  }

  std::size_t p = host.end;
  shape.port.reset();
  if (p < n && in[p] == ':') {
    char scheme[5];
    for (std::size_t i = 0; i < scheme_end; ++i) scheme[i] = ascii_lower(in[i]);
    p = read_port(in, p, std::string_view(scheme, scheme_end), shape.port);
    if (p == kNone) return false;
  }
  if (p < n && in[p] != '/' && in[p] != '?' && in[p] != '#') return false;

  // Neither the scheme, the host nor the port holds a stop byte.
  const PathScan scan = scan_path<Block>(in, p);
  std::size_t query = n;
  std::size_t fragment = n;
  if (scan.stop < n && !find_query_and_fragment(in, scan.stop, query, fragment)) return false;
  const std::size_t path_end = std::min(query, fragment);
  if (scan.slash_dot && has_dot_segment(in.substr(p, path_end - p))) return false;

  shape.scheme_end = static_cast<std::uint32_t>(scheme_end);
  shape.host_end = static_cast<std::uint32_t>(host.end);
  shape.path_start = static_cast<std::uint32_t>(p);
  shape.query_start = query < n ? static_cast<std::uint32_t>(query) : kNoUrlOffset;
  shape.fragment_start = fragment < n ? static_cast<std::uint32_t>(fragment) : kNoUrlOffset;
  shape.upper_host = host.upper;
  shape.as_written = lower_scheme && !host.upper && p == host.end && p != path_end;
  return true;
}

bool find_common_shape_scalar(std::string_view in, CommonShape& shape) {
  return find_common_shape<ScalarBlock>(in, shape);
}

#if defined(__SSE2__)
bool find_common_shape_sse2(std::string_view in, CommonShape& shape) {
  if (in.size() < Sse2Block::kWidth) return find_common_shape_scalar(in, shape);
  return find_common_shape<Sse2Block>(in, shape);
}

// Flattened, so that the blocks' classification is inlined into code built for the same
// processor.
[[gnu::target("avx2"), gnu::flatten]] bool find_common_shape_avx2(std::string_view in,
                                                                  CommonShape& shape) {
  if (in.size() < Avx2Block::kWidth) return find_common_shape_sse2(in, shape);
  return find_common_shape<Avx2Block>(in, shape);
}
#endif

[[gnu::always_inline]] inline bool find_common_shape(std::string_view in, UrlScan scan,
                                                     CommonShape& shape) {
#if defined(__SSE2__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (scan == UrlScan::Widest && avx2) return find_common_shape_avx2(in, shape);
  if (scan != UrlScan::Scalar) return find_common_shape_sse2(in, shape);
#else
  (void)scan;
#endif
  return find_common_shape_scalar(in, shape);
}

// The record of a URL of the common shape whose serialisation is not its input: the scheme and
// host lower-cased, the port written without leading zeros or dropped, "/" for an empty path.
[[gnu::noinline]] UrlRecord write_common_url(std::string_view in, const CommonShape& shape) {
  const std::size_t n = in.size();
  const std::size_t p = shape.path_start;
  UrlRecord r;
  r.scheme_end = shape.scheme_end;
  r.username_end = r.host_start = shape.scheme_end + 3;
  r.host_end = shape.host_end;
  r.host_kind = UrlHostKind::Domain;
  char port_text[5];
  std::size_t port_length = 0;
  if (shape.port) {
    for (std::uint32_t value = *shape.port; value != 0 || port_length == 0; value /= 10) {
      port_text[port_length++] = static_cast<char>('0' + value % 10);
    }
    std::reverse(port_text, port_text + port_length);
    r.port = *shape.port;
    r.has_port = true;
  }
  const std::size_t path_end =
      std::min({n, std::size_t{shape.query_start}, std::size_t{shape.fragment_start}});
  const std::size_t empty_path = p == path_end ? 1 : 0;
  r.path_start = static_cast<std::uint32_t>(r.host_end + (shape.port ? 1 + port_length : 0));
  // Every byte is written below, so none is cleared first.
  const std::size_t size = r.path_start + empty_path + (n - p);
  r.serialization.resize_and_overwrite(size, [&](char* out, std::size_t) {
    char* at = out;
    for (std::size_t i = 0; i < r.host_end; ++i) *at++ = ascii_lower(in[i]);
    if (shape.port) {
      *at++ = ':';
      at = std::copy(port_text, port_text + port_length, at);
    }
    if (empty_path != 0) *at++ = '/';
    std::copy(in.data() + p, in.data() + n, at);
    return size;
  });
  // Offsets after the path move by what the authority gained or lost.
  const auto moved = [&](std::uint32_t offset) {
    return offset == kNoUrlOffset
               ? kNoUrlOffset
               : static_cast<std::uint32_t>(offset + r.path_start + empty_path - p);
  };
  r.query_start = moved(shape.query_start);
  r.fragment_start = moved(shape.fragment_start);
  return r;
}

class Parser {
 public:
  Parser(std::string_view input, const UrlRecord* base, bool state_override)
      : in_(input), n_(input.size()), base_(base), override_(state_override) {
    out_.reserve(input.size() + 16);
  }

  Status parse() {
    if (n_ > 0 && is_ascii_alpha(in_[0])) {
      std::size_t i = 1;
      while (i < n_ && is_scheme_char(in_[i])) ++i;
      if (i < n_ && in_[i] == ':') return after_scheme(in_.substr(0, i), i + 1);
    }
    return no_scheme();
  }

  // Starts from `url` up to the end of its authority, for the pathname setter.
  void load_authority(const UrlRecord& url) {
    copy_base_prefix(url, authority_end_of(url));
    type_ = scheme_type(std::string_view(url.serialization).substr(0, url.scheme_end));
  }

  Status path_start(std::size_t p) {
    path_start_ = out_.size();
    const int c = at(p);
    if (type_ != SchemeType::NotSpecial) return path(c == '/' || c == '\\' ? p + 1 : p);
    if (!override_ && c == '?') return query(p + 1);
    if (!override_ && c == '#') return fragment(p + 1);
    if (c != kEof) return path(c == '/' ? p + 1 : p);
    if (override_ && host_kind_ == UrlHostKind::None) out_ += '/';
    return {};
  }

  std::string& out() { return out_; }
  void set_query_start(std::size_t at) { query_start_ = at; }
  void set_fragment_start(std::size_t at) { fragment_start_ = at; }

  // The record, once the path is known to need or not need the "/." guard.
  std::expected<UrlRecord, Kind> finish() {
    if (host_kind_ == UrlHostKind::None && !opaque_ && out_.size() >= path_start_ + 2 &&
        out_[path_start_] == '/' && out_[path_start_ + 1] == '/') {
      out_.insert(path_start_, "/.");
      path_start_ += 2;
      if (query_start_ != kNone) query_start_ += 2;
      if (fragment_start_ != kNone) fragment_start_ += 2;
    }
    if (out_.size() >= kNoUrlOffset) return std::unexpected(Kind::Overflow);
    UrlRecord r;
    r.serialization = std::move(out_);
    r.scheme_end = static_cast<std::uint32_t>(scheme_end_);
    r.username_end = static_cast<std::uint32_t>(username_end_);
    r.host_start = static_cast<std::uint32_t>(host_start_);
    r.host_end = static_cast<std::uint32_t>(host_end_);
    r.path_start = static_cast<std::uint32_t>(path_start_);
    r.query_start = query_start_ == kNone ? kNoUrlOffset : static_cast<std::uint32_t>(query_start_);
    r.fragment_start =
        fragment_start_ == kNone ? kNoUrlOffset : static_cast<std::uint32_t>(fragment_start_);
    r.port = port_;
    r.has_port = has_port_;
    r.opaque_path = opaque_;
    r.host_kind = host_kind_;
    return r;
  }

 private:
  int at(std::size_t i) const { return i < n_ ? static_cast<unsigned char>(in_[i]) : kEof; }
  bool special() const { return type_ != SchemeType::NotSpecial; }
  std::string_view scheme() const { return std::string_view(out_).substr(0, scheme_end_); }

  void no_host() {
    username_end_ = host_start_ = host_end_ = scheme_end_ + 1;
    host_kind_ = UrlHostKind::None;
  }

  // Copies `base` up to `end` (an offset at or after its authority), leaving out any "/.", and
  // takes over the offsets of what was copied.
  void copy_base_prefix(const UrlRecord& base, std::size_t end) {
    const std::size_t authority_end = authority_end_of(base);
    const std::string_view text = base.serialization;
    out_.assign(text.substr(0, std::min(end, authority_end)));
    scheme_end_ = base.scheme_end;
    username_end_ = base.username_end;
    host_start_ = base.host_start;
    host_end_ = base.host_end;
    host_kind_ = base.host_kind;
    port_ = base.port;
    has_port_ = base.has_port;
    path_start_ = authority_end;
    if (end <= authority_end) return;
    out_.append(text.substr(base.path_start, end - base.path_start));
    const std::size_t shift = base.path_start - authority_end;
    if (base.query_start != kNoUrlOffset && base.query_start < end) {
      query_start_ = base.query_start - shift;
    }
  }

  void copy_base_scheme() {
    out_.assign(std::string_view(base_->serialization).substr(0, base_->scheme_end + 1));
    scheme_end_ = base_->scheme_end;
  }

  bool base_is_file() const {
    return base_ != nullptr &&
           std::string_view(base_->serialization).substr(0, base_->scheme_end) == "file";
  }

  // ---- scheme ---------------------------------------------------------------------------------

  Status after_scheme(std::string_view raw_scheme, std::size_t p) {
    for (char c : raw_scheme) out_ += ascii_lower(c);
    scheme_end_ = out_.size();
    out_ += ':';
    type_ = scheme_type(scheme());
    if (type_ == SchemeType::File) return file(p);
    if (type_ == SchemeType::Special) {
      if (base_ != nullptr &&
          std::string_view(base_->serialization).substr(0, base_->scheme_end) == scheme()) {
        if (at(p) == '/' && at(p + 1) == '/') return special_authority(p + 2);
        return relative(p);
      }
      return special_authority(p);
    }
    if (at(p) == '/') {
      if (at(p + 1) == '/') return authority(p + 2);
      no_host();
      path_start_ = out_.size();
      return path(p + 1);
    }
    return opaque_path(p);
  }

  Status no_scheme() {
    if (base_ == nullptr) return std::unexpected(Kind::RelativeUrlWithoutBase);
    if (base_->opaque_path) {
      if (at(0) != '#') return std::unexpected(Kind::RelativeUrlWithCannotBeABaseBase);
      copy_base_prefix(*base_, query_end_of(*base_));
      type_ = scheme_type(scheme());
      opaque_ = true;
      return fragment(1);
    }
    if (!base_is_file()) {
      type_ = scheme_type(std::string_view(base_->serialization).substr(0, base_->scheme_end));
      return relative(0);
    }
    out_.assign("file:");
    scheme_end_ = 4;
    type_ = SchemeType::File;
    return file(0);
  }

  // ---- relative references --------------------------------------------------------------------

  Status relative(std::size_t p) {
    type_ = scheme_type(std::string_view(base_->serialization).substr(0, base_->scheme_end));
    const int c = at(p);
    if (c == '/' || (special() && c == '\\')) return relative_slash(p + 1);
    if (c == kEof) {
      copy_base_prefix(*base_, query_end_of(*base_));
      return {};
    }
    if (c == '?') {
      copy_base_prefix(*base_, path_end_of(*base_));
      return query(p + 1);
    }
    if (c == '#') {
      copy_base_prefix(*base_, query_end_of(*base_));
      return fragment(p + 1);
    }
    copy_base_prefix(*base_, path_end_of(*base_));
    shorten_path();
    return path(p);
  }

  Status relative_slash(std::size_t p) {
    const int c = at(p);
    if (special() && (c == '/' || c == '\\')) {
      copy_base_scheme();
      return special_authority(p);
    }
    if (c == '/') {
      copy_base_scheme();
      return authority(p + 1);
    }
    copy_base_prefix(*base_, authority_end_of(*base_));
    path_start_ = out_.size();
    return path(p);
  }

  // ---- authority ------------------------------------------------------------------------------

  Status special_authority(std::size_t p) {
    while (at(p) == '/' || at(p) == '\\') ++p;
    return authority(p);
  }

  bool ends_authority(int c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
  }

  Status authority(std::size_t p) {
    out_ += "//";
    const std::size_t username_start = out_.size();
    std::size_t end = p;
    std::size_t last_at = kNone;
    while (!ends_authority(at(end))) {
      if (in_[end] == '@') last_at = end;
      ++end;
    }

    username_end_ = username_start;
    if (last_at != kNone) {
      const std::string_view userinfo = in_.substr(p, last_at - p);
      const std::size_t colon = userinfo.find(':');
      append_encoded(out_, userinfo.substr(0, colon), kUserinfoSet);
      username_end_ = out_.size();
      if (colon != std::string_view::npos && colon + 1 < userinfo.size()) {
        out_ += ':';
        append_encoded(out_, userinfo.substr(colon + 1), kUserinfoSet);
      }
      if (out_.size() > username_start) out_ += '@';
      p = last_at + 1;
      if (p == end) return std::unexpected(Kind::EmptyHost);
    }

    host_start_ = out_.size();
    std::size_t host_stop = p;
    bool inside_brackets = false;
    for (; host_stop < end; ++host_stop) {
      const char c = in_[host_stop];
      if (c == ':' && !inside_brackets) break;
      if (c == '[') inside_brackets = true;
      if (c == ']') inside_brackets = false;
    }
    const std::string_view host = in_.substr(p, host_stop - p);
    if (host.empty() && (host_stop < end || special())) return std::unexpected(Kind::EmptyHost);
    const auto kind = append_host(out_, host, special());
    if (!kind) return std::unexpected(kind.error());
    host_kind_ = *kind;
    host_end_ = out_.size();

    if (host_stop < end) {
      const auto status = port(in_.substr(host_stop + 1, end - host_stop - 1));
      if (!status) return status;
    }
    return path_start(end);
  }

  Status port(std::string_view digits) {
    std::uint32_t value = 0;
    for (char c : digits) {
      if (!is_ascii_digit(c)) return std::unexpected(Kind::InvalidPort);
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) return std::unexpected(Kind::InvalidPort);
    }
    if (digits.empty()) return {};
    const auto scheme_default = default_port(scheme());
    if (scheme_default && *scheme_default == value) return {};
    port_ = static_cast<std::uint16_t>(value);
    has_port_ = true;
    out_ += ':';
    out_ += std::to_string(value);
    return {};
  }

  // ---- file URLs ------------------------------------------------------------------------------

  bool starts_with_windows_drive_letter(std::size_t p) const {
    if (p + 2 > n_ || !is_windows_drive_letter(in_.substr(p, 2))) return false;
    const int c = at(p + 2);
    return c == kEof || c == '/' || c == '\\' || c == '?' || c == '#';
  }

  static bool starts_with_normalized_drive_letter(const UrlRecord& r) {
    const std::string_view path =
        std::string_view(r.serialization).substr(r.path_start, path_end_of(r) - r.path_start);
    return path.size() >= 3 && path[0] == '/' && is_ascii_alpha(path[1]) && path[2] == ':' &&
           (path.size() == 3 || path[3] == '/');
  }

  Status file(std::size_t p) {
    type_ = SchemeType::File;
    out_ += "//";
    username_end_ = host_start_ = host_end_ = out_.size();
    host_kind_ = UrlHostKind::Empty;
    const bool base_file = base_is_file();
    const int c = at(p);
    if (c == '/' || c == '\\') {
      const int next = at(p + 1);
      if (next == '/' || next == '\\') return file_host(p + 2);
      if (base_file) {
        copy_base_prefix(*base_, base_->host_end);
        path_start_ = out_.size();
        if (!starts_with_windows_drive_letter(p + 1) &&
            starts_with_normalized_drive_letter(*base_)) {
          out_.append(std::string_view(base_->serialization).substr(base_->path_start, 3));
        }
      } else {
        path_start_ = out_.size();
      }
      return path(p + 1);
    }
    if (!base_file) {
      path_start_ = out_.size();
      return path(p);
    }
    if (c == kEof) {
      copy_base_prefix(*base_, query_end_of(*base_));
      return {};
    }
    if (c == '?') {
      copy_base_prefix(*base_, path_end_of(*base_));
      return query(p + 1);
    }
    if (c == '#') {
      copy_base_prefix(*base_, query_end_of(*base_));
      return fragment(p + 1);
    }
    copy_base_prefix(*base_, path_end_of(*base_));
    if (!starts_with_windows_drive_letter(p)) {
      shorten_path();
    } else {
      out_.resize(path_start_);
    }
    return path(p);
  }

  Status file_host(std::size_t p) {
    std::size_t end = p;
    while (true) {
      const int c = at(end);
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') break;
      ++end;
    }
    const std::string_view host = in_.substr(p, end - p);
    if (is_windows_drive_letter(host)) {
      // "file://C:/x": the drive letter is the first path segment, not a host.
      path_start_ = out_.size();
      return path(p);
    }
    if (!host.empty()) {
      const auto kind = append_host(out_, host, true);
      if (!kind) return std::unexpected(kind.error());
      host_kind_ = *kind;
      if (std::string_view(out_).substr(host_start_) == "localhost") {
        out_.resize(host_start_);
        host_kind_ = UrlHostKind::Empty;
      }
      host_end_ = out_.size();
    }
    return path_start(end);
  }

  // ---- paths ----------------------------------------------------------------------------------

  void shorten_path() {
    const std::string_view path = std::string_view(out_).substr(path_start_);
    if (type_ == SchemeType::File && path.size() == 3 && is_ascii_alpha(path[1]) &&
        path[2] == ':') {
      return;
    }
    if (path.empty()) return;
    out_.resize(out_.rfind('/'));
  }

  Status path(std::size_t p) {
    const bool backslash_separates = special();
    std::size_t i = p;
    while (true) {
      const std::size_t segment_start = out_.size();
      out_ += '/';
      std::size_t run = i;
      for (; i < n_; ++i) {
        const auto c = static_cast<unsigned char>(in_[i]);
        if (c == '/' || (backslash_separates && c == '\\') ||
            (!override_ && (c == '?' || c == '#'))) {
          break;
        }
        if (kPathSet[c]) {
          out_.append(in_.data() + run, i - run);
          append_percent_encoded_byte(out_, c);
          run = i + 1;
        }
      }
      out_.append(in_.data() + run, i - run);

      const int terminator = at(i);
      const bool slash = terminator == '/' || (backslash_separates && terminator == '\\');
      const std::string_view segment = std::string_view(out_).substr(segment_start + 1);
      if (is_double_dot(segment)) {
        out_.resize(segment_start);
        shorten_path();
        if (!slash) out_ += '/';
      } else if (is_single_dot(segment)) {
        out_.resize(segment_start);
        if (!slash) out_ += '/';
      } else if (type_ == SchemeType::File && segment_start == path_start_ &&
                 is_windows_drive_letter(segment)) {
        out_[segment_start + 2] = ':';
      }
      if (!slash) break;
      ++i;
    }
    if (i < n_ && in_[i] == '?') return query(i + 1);
    if (i < n_ && in_[i] == '#') return fragment(i + 1);
    return {};
  }

  Status opaque_path(std::size_t p) {
    opaque_ = true;
    no_host();
    path_start_ = out_.size();
    std::size_t i = p;
    for (; i < n_; ++i) {
      const auto c = static_cast<unsigned char>(in_[i]);
      if (c == '?' || c == '#') break;
      if (c == ' ') {
        // A space before a query or fragment would be lost if they were removed later.
        const int next = at(i + 1);
        if (next == '?' || next == '#') {
          out_ += "%20";
        } else {
          out_ += ' ';
        }
      } else if (kC0ControlSet[c]) {
        append_percent_encoded_byte(out_, c);
      } else {
        out_ += static_cast<char>(c);
      }
    }
    if (i < n_ && in_[i] == '?') return query(i + 1);
    if (i < n_ && in_[i] == '#') return fragment(i + 1);
    return {};
  }

  // ---- query and fragment ---------------------------------------------------------------------

  Status query(std::size_t p) {
    query_start_ = out_.size();
    out_ += '?';
    std::size_t end = override_ ? n_ : in_.find('#', p);
    if (end == std::string_view::npos) end = n_;
    append_encoded(out_, in_.substr(p, end - p), special() ? kSpecialQuerySet : kQuerySet);
    if (end < n_) return fragment(end + 1);
    return {};
  }

  Status fragment(std::size_t p) {
    fragment_start_ = out_.size();
    out_ += '#';
    append_encoded(out_, in_.substr(std::min(p, n_)), kFragmentSet);
    return {};
  }

  std::string_view in_;
  std::size_t n_;
  const UrlRecord* base_;
  bool override_;

  std::string out_;
  SchemeType type_ = SchemeType::NotSpecial;
  std::size_t scheme_end_ = 0;
  std::size_t username_end_ = 0;
  std::size_t host_start_ = 0;
  std::size_t host_end_ = 0;
  std::size_t path_start_ = 0;
  std::size_t query_start_ = kNone;
  std::size_t fragment_start_ = kNone;
  std::uint16_t port_ = 0;
  bool has_port_ = false;
  bool opaque_ = false;
  UrlHostKind host_kind_ = UrlHostKind::None;
};

}  // namespace

std::expected<UrlRecord, Kind> parse_url(std::string_view input, const UrlRecord* base,
                                         UrlScan scan) {
  CommonShape shape;
  if (input.size() < kNoUrlOffset && find_common_shape(input, scan, shape)) {
    if (!shape.as_written) return write_common_url(input, shape);
    const std::uint32_t host_start = shape.scheme_end + 3;
    return std::expected<UrlRecord, Kind>(std::in_place, std::string(input), shape.scheme_end,
                                          host_start, host_start, shape.host_end, shape.path_start,
                                          shape.query_start, shape.fragment_start, std::uint16_t{0},
                                          false, false, UrlHostKind::Domain);
  }
  return parse_url_general(input, base);
}

std::expected<UrlRecord, Kind> parse_url_general(std::string_view input, const UrlRecord* base) {
  if (input.size() >= kNoUrlOffset) return std::unexpected(Kind::Overflow);
  std::string storage;
  const std::string_view cleaned = clean_input(input, true, storage);
  Parser parser(cleaned, base, false);
  const auto status = parser.parse();
  if (!status) return std::unexpected(status.error());
  return parser.finish();
}

void set_url_path(UrlRecord& url, std::string_view path) {
  if (url.opaque_path || path.size() >= kNoUrlOffset) return;
  std::string storage;
  const std::string_view cleaned = clean_input(path, false, storage);
  Parser parser(cleaned, nullptr, true);
  parser.load_authority(url);
  if (!parser.path_start(0)) return;
  const std::string_view text = url.serialization;
  const std::size_t old_path_end = path_end_of(url);
  std::string& out = parser.out();
  const std::size_t new_path_end = out.size();
  if (url.query_start != kNoUrlOffset) {
    parser.set_query_start(new_path_end + (url.query_start - old_path_end));
  }
  if (url.fragment_start != kNoUrlOffset) {
    parser.set_fragment_start(new_path_end + (url.fragment_start - old_path_end));
  }
  out.append(text.substr(old_path_end));
  if (auto record = parser.finish()) url = std::move(*record);
}

void set_url_query(UrlRecord& url, std::optional<std::string_view> query) {
  const std::string_view text = url.serialization;
  const std::size_t path_end = path_end_of(url);
  std::string out(text.substr(0, path_end));
  std::uint32_t query_start = kNoUrlOffset;
  if (query) {
    std::string storage;
    const std::string_view cleaned = clean_input(*query, false, storage);
    const bool special = scheme_type(text.substr(0, url.scheme_end)) != SchemeType::NotSpecial;
    query_start = static_cast<std::uint32_t>(out.size());
    out += '?';
    append_encoded(out, cleaned, special ? kSpecialQuerySet : kQuerySet);
  }
  std::uint32_t fragment_start = kNoUrlOffset;
  if (url.fragment_start != kNoUrlOffset) {
    fragment_start = static_cast<std::uint32_t>(out.size());
    out.append(text.substr(url.fragment_start));
  }
  if (out.size() >= kNoUrlOffset) return;
  url.serialization = std::move(out);
  url.query_start = query_start;
  url.fragment_start = fragment_start;
}

}  // namespace tarvin::utils::detail
