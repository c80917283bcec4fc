/*
 * Answers questions about a parsed URL by cutting views out of one serialised string at stored
 * offsets, so an accessor costs a slice and not a new parse. The parse overloads meet in the one
 * taking a pointer, which hands the work to the detail parser and wraps its record or its error
 * kind. The setters also go through the detail parser, which changes the record in place. The free
 * functions below work on plain text: they split and join form pairs, and percent-encode path
 * segments and keys.
 */
#include "utils/url/url.hpp"

#include "utils/text/utf8.hpp"
#include "utils/url/detail/url_encode.hpp"
#include "utils/url/detail/url_parser.hpp"

namespace tarvin::utils {

// ---- UrlParseError ----------------------------------------------------------------------------

std::string UrlParseError::message() const {
  switch (kind_) {
    case Kind::EmptyHost: return "empty host";
    case Kind::IdnaError: return "invalid international domain name";
    case Kind::InvalidPort: return "invalid port number";
    case Kind::InvalidIpv4Address: return "invalid IPv4 address";
    case Kind::InvalidIpv6Address: return "invalid IPv6 address";
    case Kind::InvalidDomainCharacter: return "invalid domain character";
    case Kind::RelativeUrlWithoutBase: return "relative URL without a base";
    case Kind::RelativeUrlWithCannotBeABaseBase: return "relative URL with a cannot-be-a-base base";
    case Kind::Overflow: return "URLs more than 4 GB are not supported";
  }
  // Reached only if the kind holds a value outside the enumerators; the switch has no default, so
  // a compiler can warn when a new kind lacks its text.
  return "invalid URL";
}

std::string UrlParseError::debug() const {
  switch (kind_) {
    case Kind::EmptyHost: return "EmptyHost";
    case Kind::IdnaError: return "IdnaError";
    case Kind::InvalidPort: return "InvalidPort";
    case Kind::InvalidIpv4Address: return "InvalidIpv4Address";
    case Kind::InvalidIpv6Address: return "InvalidIpv6Address";
    case Kind::InvalidDomainCharacter: return "InvalidDomainCharacter";
    case Kind::RelativeUrlWithoutBase: return "RelativeUrlWithoutBase";
    case Kind::RelativeUrlWithCannotBeABaseBase: return "RelativeUrlWithCannotBeABaseBase";
    case Kind::Overflow: return "Overflow";
  }
  return "Unknown";
}

// ---- Url --------------------------------------------------------------------------------------

const Url& Url::blank() {
  // Built once, on the first call. The dereference has no error check, so the literal must stay a
  // URL that parses without a base.
  static const Url url = *parse("about:blank");
  return url;
}

std::expected<Url, UrlParseError> Url::parse(std::string_view input) {
  return parse(input, nullptr);
}

std::expected<Url, UrlParseError> Url::parse(std::string_view input, const Url& base) {
  return parse(input, &base);
}

std::expected<Url, UrlParseError> Url::parse(std::string_view input, const Url* base) {
  auto record = detail::parse_url(input, base != nullptr ? &base->record_ : nullptr);
  if (!record) return std::unexpected(UrlParseError(record.error()));
  return Url(std::move(*record));
}

// Exact comparison is enough because the stored scheme is already in lower case.
bool Url::is_special() const noexcept {
  const std::string_view s = scheme();
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::string_view Url::username() const noexcept {
  // Without a host there is no "//" to step over: for "mailto:x" the slice would begin at 9 and
  // end at 7, and its unsigned length would wrap.
  if (!has_host()) return {};
  return slice(record_.scheme_end + 3, record_.username_end);
}

std::string_view Url::password() const noexcept {
  if (!has_host() || record_.username_end >= record_.host_start ||
      record_.serialization[record_.username_end] != ':') {
    return {};
  }
  return slice(record_.username_end + 1, record_.host_start - 1);
}

std::optional<std::uint16_t> Url::port_or_default() const noexcept {
  // Presence is a separate flag, so an explicit port 0 is still returned as a port. A scheme
  // without a default, such as file, gives nullopt.
  if (record_.has_port) return record_.port;
  return default_port(scheme());
}

std::uint32_t Url::path_end() const noexcept {
  if (record_.query_start != detail::kNoUrlOffset) return record_.query_start;
  if (record_.fragment_start != detail::kNoUrlOffset) return record_.fragment_start;
  return static_cast<std::uint32_t>(record_.serialization.size());
}

std::vector<std::string_view> Url::path_segments() const {
  std::vector<std::string_view> segments;
  if (record_.opaque_path) return segments;
  std::string_view rest = path();
  // Each round starts on a "/". For "/a/b/" the last round has only "/" left, finds no further
  // slash and pushes the empty segment before it stops. The segments are views into this URL's
  // string and must not outlive it or a change to it.
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the "/" before each segment
    const std::size_t slash = rest.find('/');
    segments.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash);
  }
  return segments;
}

std::optional<std::string_view> Url::query() const noexcept {
  if (record_.query_start == detail::kNoUrlOffset) return std::nullopt;
  const std::uint32_t end = record_.fragment_start != detail::kNoUrlOffset
                                ? record_.fragment_start
                                : static_cast<std::uint32_t>(record_.serialization.size());
  return slice(record_.query_start + 1, end);
}

std::optional<std::string_view> Url::fragment() const noexcept {
  if (record_.fragment_start == detail::kNoUrlOffset) return std::nullopt;
  return slice(record_.fragment_start + 1,
               static_cast<std::uint32_t>(record_.serialization.size()));
}

// Changes the serialisation in place, so views taken earlier from this URL may dangle afterwards;
// the same holds for set_query.
void Url::set_path(std::string_view path) { detail::set_url_path(record_, path); }

void Url::set_query(std::optional<std::string_view> query) {
  detail::set_url_query(record_, query);
}

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// ---- application/x-www-form-urlencoded ------------------------------------------------------

namespace {

std::string form_decode(std::string_view text) {
  std::string plus_as_space(text);
  // Must come before percent-decoding, or an escaped plus would turn into a space as well:
  // "a+b%2Bc" has to read as "a b+c".
  for (char& c : plus_as_space) {
    if (c == '+') c = ' ';
  }
  std::string bytes;
  detail::append_percent_decoded(bytes, plus_as_space);
  // Checked after decoding, since escapes can produce invalid bytes from pure ASCII text.
  if (is_valid_utf8(bytes)) return bytes;
  std::string repaired;
  append_utf8_replacing_invalid(repaired, bytes);
  return repaired;
}

}  // namespace

FormPairs parse_form_urlencoded(std::string_view text) {
  FormPairs pairs;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    // Advances before the empty-pair check, so that the continue below cannot loop forever.
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first "=" splits: "a=b=c" gives "a" and "b=c". Without one, the whole pair is the
    // name and the value is empty.
    const std::size_t eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    pairs.emplace_back(form_decode(name), form_decode(value));
  }
  return pairs;
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Declared outside the if because `text` may be pointed at it and is read until the end of the
  // function.
  std::string repaired;
  if (!is_valid_utf8(text)) {
    append_utf8_replacing_invalid(repaired, text);
    text = repaired;
  }
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ' ') {
      out += '+';
    } else if (detail::kFormSet[byte]) {
      detail::append_percent_encoded_byte(out, byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> encode_path_segment(std::string_view text) {
  // Only the literal dots need refusing: "%2e" has its "%" encoded, so it cannot come out as a dot
  // segment.
  if (text.empty() || text == "." || text == "..") return std::nullopt;
  std::string repaired;
  if (!is_valid_utf8(text)) {
    append_utf8_replacing_invalid(repaired, text);
    text = repaired;
  }
  std::string out;
  out.reserve(text.size());
  detail::append_encoded(out, text, detail::kComponentSet);
  return out;
}

std::string serialize_form_urlencoded(const FormPairs& pairs) {
  std::string out;
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) out += '&';
    first = false;
    out += form_urlencode(name);
    // Written even for an empty value, so a pair of two empty strings becomes "=", which the
    // parser reads back as a pair and does not skip.
    out += '=';
    out += form_urlencode(value);
  }
  return out;
}

std::string percent_encode_unreserved(std::string_view text) {
  static constexpr detail::EncodeSet kReservedSet = [] {
    detail::EncodeSet set{};
    // The counter is an int because an 8-bit one could never reach 256 and the loop would not end.
    for (int c = 0; c < 256; ++c) {
      const auto ch = static_cast<char>(c);
      set[c] = !(detail::is_ascii_alpha(ch) || detail::is_ascii_digit(ch) || ch == '-' ||
                 ch == '.' || ch == '_' || ch == '~');
    }
    return set;
  }();
  std::string out;
  out.reserve(text.size());
  detail::append_encoded(out, text, kReservedSet);
  return out;
}

}  // namespace tarvin::utils
