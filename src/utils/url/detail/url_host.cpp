/*
 * Turns the host text of a URL into its canonical spelling, appends it to the caller's string and
 * reports which kind it was. append_host chooses the path by the opening bracket and the scheme.
 * IP addresses are parsed into numbers and written afresh, so different spellings of one address
 * come out alike. The domain path instead writes its text first, checks what it wrote, and
 * replaces it when it reads as IPv4. On an error the string may already hold part of the host, so
 * the caller must drop it.
 */
#include "utils/url/detail/url_host.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include <unicode/uidna.h>

#include "utils/text/utf8.hpp"
#include "utils/url/detail/url_encode.hpp"

namespace tarvin::utils::detail {
namespace {

using Kind = UrlParseError::Kind;

constexpr bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// Applied after percent-decoding, so a "%" found here is a literal one, as left by "%25" or an
// incomplete escape.
constexpr bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7f;
}

// ---- IPv6 ------------------------------------------------------------------------------------

using Ipv6Address = std::array<std::uint16_t, 8>;

// Reads groups from left to right into consecutive slots. `compress` remembers the slot after the
// "::", and the groups read since then are moved to the end once their number is known. The text
// comes without brackets.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t group_index = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  // Gives -1 past the end, so looking ahead needs no bounds check.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" takes one slot itself, so it stands for at least one zero group.
    ++group_index;
    compress = group_index;
  }
  while (at(p) != -1) {
    if (group_index == 8) return std::nullopt;
    // The colon after a group is consumed with that group, so a colon here is the second of a
    // "::", and only one "::" may appear.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++group_index;
      compress = group_index;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    // At most four digits are taken, which keeps the value within 16 bits; a fifth digit is
    // refused below as an unexpected character.
    while (length < 4 && at(p) != -1 && is_hex_digit(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<std::uint32_t>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two groups.
      if (length == 0) return std::nullopt;
      // The digits were read as hexadecimal, so go back and read them again as decimal.
      p -= length;
      // The IPv4 part fills two groups, so the last slot it may start at is 6.
      if (group_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<std::uint32_t> ipv4_part;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          const auto number = static_cast<std::uint32_t>(at(p) - '0');
          // A missing value differs from 0 here: "0" is accepted, but a digit after a leading 0 is
          // refused, so "01" fails.
          if (!ipv4_part) {
            ipv4_part = number;
          } else if (*ipv4_part == 0) {
            return std::nullopt;
          } else {
            ipv4_part = *ipv4_part * 10 + number;
          }
          if (*ipv4_part > 255) return std::nullopt;
          ++p;
        }
        address[group_index] =
            static_cast<std::uint16_t>(address[group_index] * 0x100 + *ipv4_part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++group_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something: "1:" fails, while "1::" goes on to the
      // branch for "::".
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[group_index] = static_cast<std::uint16_t>(value);
    ++group_index;
  }
  // Moves the groups after "::" to the end, last one first. For "::1", `compress` is 1 and
  // group_index 2, so one swap exchanges slots 1 and 7 and leaves the 1 in slot 7.
  if (compress) {
    std::size_t swaps = group_index - *compress;
    group_index = 7;
    while (group_index != 0 && swaps > 0) {
      std::swap(address[group_index], address[*compress + swaps - 1]);
      --group_index;
      --swaps;
    }
  } else if (group_index != 8) {
    return std::nullopt;
  }
  return address;
}

void append_hex(std::string& out, std::uint16_t value) {
  char digits[4];
  int count = 0;
  // Digits come out lowest first and are reversed below; testing at the end makes 0 give "0".
  do {
    digits[count++] = "0123456789abcdef"[value & 15];
    value = static_cast<std::uint16_t>(value >> 4);
  } while (value != 0);
  while (count > 0) out += digits[--count];
}

void serialize_ipv6(std::string& out, const Ipv6Address& address) {
  // The first longest run of two or more zero groups is written as "::".
  std::optional<std::size_t> compress;
  // Starting at 1 keeps a single zero group from being shortened.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Strictly greater, so the first of two equally long runs wins.
    if (j - i > best_length) {
      best_length = j - i;
      compress = i;
    }
    i = j;
  }
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // The group before has already written one colon; only a run at the very start needs both.
      // 1:0:0:2:0:0:0:3 becomes "1:0:0:2::3".
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    append_hex(out, address[i]);
    if (i != 7) out += ':';
  }
}

// ---- IPv4 ------------------------------------------------------------------------------------

// Numbers beyond this are as invalid as any larger one; parsing stops growing them here.
constexpr std::uint64_t kIpv4NumberCap = std::uint64_t{1} << 40;

// The value of one dotted part ("0x" hexadecimal, "0" octal, else decimal), or nullopt.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" counts as 0.
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (radix == 16) {
      if (!is_hex_digit(c)) return std::nullopt;
      digit = hex_value(c);
    } else {
      if (!is_ascii_digit(c) || c - '0' >= radix) return std::nullopt;
      digit = c - '0';
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Capping at each digit prevents overflow on long input, and the cap still exceeds the largest
    // limit parse_ipv4 allows, 2^32.
    if (value > kIpv4NumberCap) value = kIpv4NumberCap;
  }
  return value;
}

// The dotted parts, without the one empty part a trailing "." leaves.
std::size_t split_dotted(std::string_view input, std::array<std::string_view, 5>& parts,
                         bool* too_many) {
  std::size_t count = 0;
  *too_many = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    const std::string_view part =
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Five slots hold four numbers and the empty part after a trailing dot, as in "1.2.3.4."; a
    // sixth part can't belong to an address.
    if (count == parts.size()) {
      *too_many = true;
      return count;
    }
    parts[count++] = part;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // At least one part is kept, so parse_ipv4 can rely on a last element.
  if (count > 1 && parts[count - 1].empty()) --count;
  return count;
}

// Decides whether a domain must be an IPv4 address. Once this says yes, a failed parse is an error
// and the text does not fall back to being a domain.
bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') {
    input.remove_suffix(1);
    if (input.empty()) return false;
  }
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty()) {
    // Plain digits count even when they are no valid number: "09" is bad octal, yet a host ending
    // in it must be refused as an address.
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  // Catches hexadecimal endings such as "0x1f".
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::array<std::string_view, 5> parts;
  bool too_many = false;
  const std::size_t count = split_dotted(input, parts, &too_many);
  if (too_many || count > 4) return std::nullopt;
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < count; ++i) {
    const auto number = parse_ipv4_number(parts[i]);
    if (!number) return std::nullopt;
    numbers[i] = *number;
  }
  // Parts before the last stand for one byte.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills all remaining bytes: with two parts it must be below 2^24, so "1.256" is
  // 1.0.1.0.
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

void serialize_ipv4(std::string& out, std::uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xff);
    if (shift != 0) out += '.';
  }
}

// ---- Domains ---------------------------------------------------------------------------------

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

const UIDNA* uts46() {
  // Created once, on first use, and shared for the life of the process; a failed creation stays
  // null. The nontransitional options keep characters such as "ß" instead of turning them into
  // "ss".
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* created =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? created : nullptr;
  }();
  return idna;
}

// Errors that the standard's options switch off: hyphen rules (CheckHyphens) and DNS lengths and
// empty labels (VerifyDnsLength).
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// UTS #46 ToASCII of a well-formed UTF-8 domain, appended to `out`.
bool append_idna_to_ascii(std::string& out, std::string_view domain) {
  const UIDNA* idna = uts46();
  // ICU takes int32_t sizes; the bound keeps both the input and the doubled buffer below within
  // that range.
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return false;
  std::string result(domain.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                               result.data(), static_cast<int32_t>(result.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      // The first call reported the length needed, so the second attempt has room for it and a
      // terminator.
      result.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    // Problems with the domain itself are reported in info.errors while the status can still be a
    // success, so both are checked.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return false;
    out.append(result.data(), static_cast<std::size_t>(length));
    return true;
  }
  return false;
}

std::expected<UrlHostKind, Kind> append_domain(std::string& out, std::string_view input) {
  // `domain` may come to view this string or `repaired`, so both must live as long as it does.
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    append_percent_decoded(decoded, input);
    domain = decoded;
  }
  std::string repaired;
  // Decoding can produce ill-formed bytes, such as a lone 0xFF from "%ff", but the IDNA step needs
  // well-formed UTF-8.
  if (!is_valid_utf8(domain)) {
    append_utf8_replacing_invalid(repaired, domain);
    domain = repaired;
  }

  // Marks where the host begins, since `out` already holds the earlier parts of the URL.
  const std::size_t start = out.size();
  if (is_ascii(domain)) {
    // ASCII domains are only lower-cased, "xn--" labels included: UTS #46 is not run on them.
    for (char c : domain) out += ascii_lower(c);
  } else if (!append_idna_to_ascii(out, domain)) {
    return std::unexpected(Kind::IdnaError);
  }
  const std::string_view ascii = std::string_view(out).substr(start);
  // Input that isn't empty can still map to nothing: IDNA drops the soft hyphen.
  if (ascii.empty()) return std::unexpected(Kind::IdnaError);
  // Checked on the final text because decoding can introduce such characters: "%2F" becomes "/".
  for (char c : ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return std::unexpected(Kind::InvalidDomainCharacter);
    }
  }
  // Reading the mapped text lets every accepted spelling reach the IPv4 parser: "0X7F.1" is
  // lower-cased, then becomes 127.0.0.1.
  if (!ends_in_a_number(ascii)) return UrlHostKind::Domain;
  const auto address = parse_ipv4(ascii);
  if (!address) return std::unexpected(Kind::InvalidIpv4Address);
  // This ends the use of `ascii`, which views `out`; the address was already copied out as a
  // number.
  out.resize(start);
  serialize_ipv4(out, *address);
  return UrlHostKind::Ipv4;
}

// Opaque hosts are neither decoded, lower-cased nor read as IPv4. "%" is allowed and existing
// escapes stay as written; controls and non-ASCII bytes are percent-encoded.
std::expected<UrlHostKind, Kind> append_opaque_host(std::string& out, std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      return std::unexpected(Kind::InvalidDomainCharacter);
    }
  }
  append_encoded(out, input, kC0ControlSet);
  return input.empty() ? UrlHostKind::Empty : UrlHostKind::Opaque;
}

}  // namespace

std::expected<UrlHostKind, Kind> append_host(std::string& out, std::string_view input,
                                             bool special) {
  // Brackets mean IPv6 for any scheme, so they are tested before `special`.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::unexpected(Kind::InvalidIpv6Address);
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(Kind::InvalidIpv6Address);
    out += '[';
    serialize_ipv6(out, *address);
    out += ']';
    return UrlHostKind::Ipv6;
  }
  if (!special) return append_opaque_host(out, input);
  return append_domain(out, input);
}

}  // namespace tarvin::utils::detail
