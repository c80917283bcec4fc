#pragma once

// URLs as the WHATWG URL Standard defines them: the basic URL parser (special and non-special
// schemes, file URLs, opaque paths, IPv4/IPv6 and IDNA hosts), relative resolution against a base,
// and the standard's serialisation. A `Url` holds its serialisation (the href) and the offsets of
// its components, so accessors are views into one string and equality is equality of hrefs.
//
// Also here: the application/x-www-form-urlencoded parser and serialiser of the same standard.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "utils/error.hpp"
#include "utils/url/detail/url_record.hpp"

namespace tarvin::utils {

// Why a text is not a URL.
class UrlParseError final : public Error {
 public:
  enum class Kind {
    EmptyHost,
    IdnaError,
    InvalidPort,
    InvalidIpv4Address,
    InvalidIpv6Address,
    InvalidDomainCharacter,
    RelativeUrlWithoutBase,
    RelativeUrlWithCannotBeABaseBase,
    Overflow,
  };

  UrlParseError(Kind kind) : kind_(kind) {}  // NOLINT: a kind converts to its error

  Kind kind() const noexcept { return kind_; }
  // "empty host", "relative URL without a base", ...
  std::string message() const override;
  // The kind's name: "EmptyHost", "RelativeUrlWithoutBase", ...
  std::string debug() const override;

  friend bool operator==(const UrlParseError& a, const UrlParseError& b) noexcept {
    return a.kind_ == b.kind_;
  }

 private:
  Kind kind_;
};

// What a URL's host is. `Empty` is the empty host of "file:///x" or "foo:///x"; `None` means the
// URL has no host at all ("mailto:x", "foo:/x").
using UrlHostKind = detail::UrlHostKind;

class Url {
 public:
  // Parses an absolute URL. Leading and trailing C0 controls and spaces are stripped, tabs and
  // newlines removed, and invalid UTF-8 read as U+FFFD, as the standard does for any input.
  static std::expected<Url, UrlParseError> parse(std::string_view input);
  // "about:blank": the value of a URL member of a record that has not been read yet.
  static const Url& blank();
  // Parses `input` as a URL reference resolved against `base`.
  static std::expected<Url, UrlParseError> parse(std::string_view input, const Url& base);
  // As above; a null base parses an absolute URL.
  static std::expected<Url, UrlParseError> parse(std::string_view input, const Url* base);

  // Resolves a reference against this URL (`parse(reference, *this)`): "a/b" lands beside the last
  // path segment, "/a" replaces the path, "../a" steps up, an absolute URL replaces everything.
  std::expected<Url, UrlParseError> join(std::string_view reference) const {
    return parse(reference, *this);
  }

  // The serialisation: the text this URL is stored, compared, hashed and written as.
  const std::string& href() const noexcept { return record_.serialization; }

  // The scheme in lower case, without ":".
  std::string_view scheme() const noexcept { return slice(0, record_.scheme_end); }
  // http, https, ws, wss, ftp and file.
  bool is_special() const noexcept;

  // The user name and password as the URL holds them (percent-encoded); empty when absent.
  std::string_view username() const noexcept;
  std::string_view password() const noexcept;

  bool has_host() const noexcept { return record_.host_kind != UrlHostKind::None; }
  UrlHostKind host_kind() const noexcept { return record_.host_kind; }
  // The serialised host: a domain in lower case (ASCII, IDNA applied), an IPv4 address in dotted
  // decimal, an IPv6 address in brackets in its compressed form, an opaque host as given. Empty
  // for no host and for the empty host.
  std::string_view host() const noexcept { return slice(record_.host_start, record_.host_end); }

  // The port when the URL names one that is not its scheme's default.
  std::optional<std::uint16_t> port() const noexcept {
    if (!record_.has_port) return std::nullopt;
    return record_.port;
  }
  // The port, or the scheme's default port when the URL names none.
  std::optional<std::uint16_t> port_or_default() const noexcept;

  // True for URLs like "mailto:x" or "data:,x", whose path is one text, not segments.
  bool has_opaque_path() const noexcept { return record_.opaque_path; }
  // The serialised path: "/a/b" for hierarchical paths ("" when the path is empty), the whole
  // text for an opaque path.
  std::string_view path() const noexcept { return slice(record_.path_start, path_end()); }
  // The segments of a hierarchical path, still percent-encoded: "/a/b/" gives "a", "b", "".
  // Empty for an empty path and for an opaque path.
  std::vector<std::string_view> path_segments() const;

  // The query without "?", when the URL has one (it may be empty: "http://h/?").
  std::optional<std::string_view> query() const noexcept;
  // The fragment without "#", when the URL has one.
  std::optional<std::string_view> fragment() const noexcept;

  // Replaces the path as the standard's pathname setter does: the text is read as a path
  // (percent-encoding what needs it, resolving "." and ".."). Does nothing on an opaque path.
  void set_path(std::string_view path);
  // Replaces the query (the text without "?", percent-encoded as the standard's query state
  // does); nullopt removes it. The fragment stays.
  void set_query(std::optional<std::string_view> query);

  friend bool operator==(const Url& a, const Url& b) noexcept { return a.href() == b.href(); }
  friend std::strong_ordering operator<=>(const Url& a, const Url& b) noexcept {
    return a.href() <=> b.href();
  }

 private:
  explicit Url(detail::UrlRecord record) : record_(std::move(record)) {}

  std::string_view slice(std::uint32_t begin, std::uint32_t end) const noexcept {
    return std::string_view(record_.serialization).substr(begin, end - begin);
  }
  std::uint32_t path_end() const noexcept;

  detail::UrlRecord record_;
};

// The default port of a scheme: 80 for http and ws, 443 for https and wss, 21 for ftp.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

// application/x-www-form-urlencoded: "a=b&c=d", "+" for a space, bytes outside the form's safe set
// percent-encoded.
using FormPairs = std::vector<std::pair<std::string, std::string>>;
// Reads a query or form body: pairs split at "&" (empty pairs skipped) and at the first "=",
// "+" read as a space, percent-escapes decoded (an invalid escape kept), invalid UTF-8 as U+FFFD.
FormPairs parse_form_urlencoded(std::string_view text);
// Writes the pairs in order.
std::string serialize_form_urlencoded(const FormPairs& pairs);
// Encodes one name or value.
std::string form_urlencode(std::string_view text);

// A text made into exactly one path segment, to be put between two "/": every byte of the
// component percent-encode set ("/", "\", "?", "#", "%", ...) percent-encoded, invalid UTF-8 as
// U+FFFD. Nothing for "", "." and "..", which a parser reads as no segment or as a step.
std::optional<std::string> encode_path_segment(std::string_view text);

// Every byte but ASCII letters, digits and "-._~" percent-encoded, byte by byte, whether or not
// the text is UTF-8 (stored keys are made with it, so it never repairs its input).
std::string percent_encode_unreserved(std::string_view text);

}  // namespace tarvin::utils

template <>
struct std::hash<tarvin::utils::Url> {
  std::size_t operator()(const tarvin::utils::Url& url) const noexcept {
    return std::hash<std::string>{}(url.href());
  }
};

// Formats as the href.
template <>
struct fmt::formatter<tarvin::utils::Url> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const tarvin::utils::Url& url, Context& context) const {
    return fmt::formatter<std::string_view>::format(std::string_view(url.href()), context);
  }
};
