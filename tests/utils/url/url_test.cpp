// What the rest of the program relies on from the URL type, beyond the conformance data:
// failure texts, reference resolution as the path and download code uses it, ports, components,
// the setters, normalisation of typed text and the form encoding.

#include "utils/url/url.hpp"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tarvin::utils {
namespace {

// Gives the other tests a Url without a check at each call. A text that does not parse is recorded
// as a failure and about:blank stands in for it, since reading the value of a failed result would
// be undefined; the calling test then carries on.
Url parsed(std::string_view text) {
  auto url = Url::parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url ? *url : *Url::parse("about:blank");
}

TEST(Url, FailureTexts) {
  using Kind = UrlParseError::Kind;
  struct Case {
    std::string input;
    std::string base;  // empty: no base
    Kind kind;
    std::string text;
  };
  // Some rows sit right at a limit: 65536 is one past the largest port, 256 one past the largest
  // IPv4 part, and 0x100000000 one past the largest 32-bit address. "%C2%AD" decodes to a soft
  // hyphen, which the domain mapping removes, and the emptied name is reported as IdnaError, not
  // EmptyHost.
  const std::vector<Case> cases = {
      {"http://", "", Kind::EmptyHost, "empty host"},
      {"https://user:pw@/x", "", Kind::EmptyHost, "empty host"},
      {"http://\xFF/", "", Kind::IdnaError, "invalid international domain name"},
      {"http://%C2%AD/", "", Kind::IdnaError, "invalid international domain name"},
      {"http://h:65536/", "", Kind::InvalidPort, "invalid port number"},
      {"http://h:8o/", "", Kind::InvalidPort, "invalid port number"},
      {"http://1.2.3.256/", "", Kind::InvalidIpv4Address, "invalid IPv4 address"},
      {"http://0x100000000/", "", Kind::InvalidIpv4Address, "invalid IPv4 address"},
      {"http://[::1/", "", Kind::InvalidIpv6Address, "invalid IPv6 address"},
      {"http://[1:2:3]/", "", Kind::InvalidIpv6Address, "invalid IPv6 address"},
      {"http://exa mple.com/", "", Kind::InvalidDomainCharacter, "invalid domain character"},
      {"foo://a<b/", "", Kind::InvalidDomainCharacter, "invalid domain character"},
      {"", "", Kind::RelativeUrlWithoutBase, "relative URL without a base"},
      {"libraries.minecraft.net/x.jar", "", Kind::RelativeUrlWithoutBase,
       "relative URL without a base"},
      {"org/lwjgl/lwjgl.jar", "mailto:someone@example.com", Kind::RelativeUrlWithCannotBeABaseBase,
       "relative URL with a cannot-be-a-base base"},
  };
  for (const auto& c : cases) {
    // An empty base text selects the call without a base, so no row can stand for an empty base
    // URL.
    const auto url = c.base.empty() ? Url::parse(c.input) : Url::parse(c.input, parsed(c.base));
    // Has to stop the test, because the checks below read error(), which a successful result does
    // not have.
    ASSERT_FALSE(url.has_value()) << c.input << " parsed as " << url->href();
    EXPECT_EQ(url.error().kind(), c.kind) << c.input;
    EXPECT_EQ(url.error().message(), c.text) << c.input;
    EXPECT_EQ(url.error().source(), nullptr);
  }
  // The kind is constructed directly, which checks its text without an input of that size.
  EXPECT_EQ(UrlParseError(Kind::Overflow).message(), "URLs more than 4 GB are not supported");
  EXPECT_EQ(UrlParseError(Kind::RelativeUrlWithoutBase).debug(), "RelativeUrlWithoutBase");
}

// A reference replaces the base from the first component it names. "x" drops the base's query and
// fragment, "?other" keeps the path, "#frag" keeps path and query, and "//cdn.example/z" keeps
// only the scheme. Each ".." removes one segment and stops at the root: "../../x" on "/a/b/c/"
// leaves "/a/x", while the surplus one in "../../../x" on "/files/" has no effect.
TEST(Url, JoinResolvesReferencesAgainstTheBase) {
  struct Case {
    std::string base;
    std::string reference;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // A base whose path ends in "/" takes the reference below it; otherwise the last segment
      // is replaced.
      {"https://h/files/", "x/y.jar", "https://h/files/x/y.jar"},
      {"https://h/files", "x/y.jar", "https://h/x/y.jar"},
      {"https://h", "x/y.jar", "https://h/x/y.jar"},
      {"https://h/files/", "/x", "https://h/x"},
      {"https://h/files/", "../x", "https://h/x"},
      {"https://h/a/b/c/", "../../x", "https://h/a/x"},
      {"https://h/files/", "../../../x", "https://h/x"},
      {"https://h/files/?q=1#f", "x", "https://h/files/x"},
      {"https://h/files/?q=1", "?other", "https://h/files/?other"},
      {"https://h/files/?q=1", "#frag", "https://h/files/?q=1#frag"},
      {"https://h/files/", "https://other.example/y", "https://other.example/y"},
      {"https://h/files/", "//cdn.example/z", "https://cdn.example/z"},
      {"https://libraries.minecraft.net/", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar",
       "https://libraries.minecraft.net/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar"},
      {"https://resources.download.minecraft.net/", "ab/ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12",
       "https://resources.download.minecraft.net/ab/ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12"},
      // File names are encoded; "?" and "#" in them start the query and fragment.
      {"https://h/pack/", "mods/my mod.jar", "https://h/pack/mods/my%20mod.jar"},
      {"https://h/pack/", "a?b#c", "https://h/pack/a?b#c"},
      {"http://127.0.0.1:8080/pack/", "instances/x/minecraft/config/a.cfg",
       "http://127.0.0.1:8080/pack/instances/x/minecraft/config/a.cfg"},
  };
  for (const auto& c : cases) {
    const auto joined = parsed(c.base).join(c.reference);
    ASSERT_TRUE(joined.has_value()) << c.base << " + " << c.reference;
    EXPECT_EQ(joined->href(), c.expected) << c.base << " + " << c.reference;
  }
  // An absolute reference is parsed in its own right, so join can fail even on a good base; 99999
  // is above 65535.
  const auto bad = parsed("https://h/").join("http://h:99999/");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "invalid port number");
}

TEST(Url, PortsAndDefaultPorts) {
  struct Case {
    std::string input;
    std::optional<std::uint16_t> port;
    std::optional<std::uint16_t> port_or_default;
    std::string href;
  };
  const std::vector<Case> cases = {
      {"http://h/", std::nullopt, 80, "http://h/"},
      {"http://h:80/", std::nullopt, 80, "http://h/"},
      {"https://h:443/", std::nullopt, 443, "https://h/"},
      {"ws://h/", std::nullopt, 80, "ws://h/"},
      {"wss://h/", std::nullopt, 443, "wss://h/"},
      {"ftp://h/", std::nullopt, 21, "ftp://h/"},
      {"http://h:0443/", 443, 443, "http://h:443/"},
      {"https://h:8080/", 8080, 8080, "https://h:8080/"},
      {"socks5://proxy:1080", 1080, 1080, "socks5://proxy:1080"},
      {"socks5://proxy", std::nullopt, std::nullopt, "socks5://proxy"},
      {"file:///x", std::nullopt, std::nullopt, "file:///x"},
  };
  for (const auto& c : cases) {
    const Url url = parsed(c.input);
    EXPECT_EQ(url.port(), c.port) << c.input;
    EXPECT_EQ(url.port_or_default(), c.port_or_default) << c.input;
    EXPECT_EQ(url.href(), c.href) << c.input;
  }
  EXPECT_EQ(default_port("https"), 443);
  // A scheme may be known and still have no default port, so callers of port_or_default must
  // handle an empty answer even for "file".
  EXPECT_EQ(default_port("file"), std::nullopt);
}

// Components are returned in their encoded form: "us%65r" is not decoded to "user". The user name
// ends at the first ":", so the second one belongs to the password and is written as "%3A". The
// slash at the end of the path yields a last, empty segment.
TEST(Url, Components) {
  const Url url = parsed("HTTPS://us%65r:p%40ss:w@Example.COM:8443/a/b%20c/?q=1&r#frag");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_TRUE(url.is_special());
  EXPECT_EQ(url.username(), "us%65r");
  EXPECT_EQ(url.password(), "p%40ss%3Aw");
  EXPECT_EQ(url.host_kind(), UrlHostKind::Domain);
  EXPECT_EQ(url.host(), "example.com");
  EXPECT_EQ(url.port(), 8443);
  EXPECT_EQ(url.path(), "/a/b%20c/");
  EXPECT_EQ(url.path_segments(), (std::vector<std::string_view>{"a", "b%20c", ""}));
  EXPECT_EQ(url.query(), "q=1&r");
  EXPECT_EQ(url.fragment(), "frag");

  struct HostCase {
    std::string input;
    UrlHostKind kind;
    std::string host;
  };
  const std::vector<HostCase> hosts = {
      {"http://0x7f.1/", UrlHostKind::Ipv4, "127.0.0.1"},
      {"http://[0:0:0:0:0:0:0:1]:8080/", UrlHostKind::Ipv6, "[::1]"},
      {"http://b\xC3\xBC"
       "cher.example/",
       UrlHostKind::Domain, "xn--bcher-kva.example"},
      {"foo://Host.Example/", UrlHostKind::Opaque, "Host.Example"},
      {"file:///C:/x", UrlHostKind::Empty, ""},
      {"file://localhost/etc", UrlHostKind::Empty, ""},
      {"mailto:someone@example.com", UrlHostKind::None, ""},
  };
  for (const auto& c : hosts) {
    const Url host_url = parsed(c.input);
    EXPECT_EQ(host_url.host_kind(), c.kind) << c.input;
    EXPECT_EQ(host_url.host(), c.host) << c.input;
    EXPECT_EQ(host_url.has_host(), c.kind != UrlHostKind::None) << c.input;
  }

  const Url mailto = parsed("mailto:someone@example.com");
  EXPECT_TRUE(mailto.has_opaque_path());
  EXPECT_EQ(mailto.path(), "someone@example.com");
  EXPECT_TRUE(mailto.path_segments().empty());
  EXPECT_EQ(mailto.query(), std::nullopt);
  // A lone "?" gives an empty query, which is distinct from the absent query of the mailto URL
  // above.
  EXPECT_EQ(parsed("http://h/?").query(), "");
  EXPECT_EQ(parsed("foo://h").path_segments().size(), 0u);
}

TEST(Url, EmptyDownloadMarkerKeepsItsExactText) {
  const Url url = parsed("launcher-empty://download");
  EXPECT_EQ(url.href(), "launcher-empty://download");
  EXPECT_EQ(url.href().size(), 25u);
  EXPECT_EQ(url.host(), "download");
  EXPECT_EQ(url.path(), "");
  EXPECT_TRUE(url.path_segments().empty());
}

TEST(Url, TypedTextIsNormalised) {
  // Spellings of one URL share one serialisation, and so one cache file name and one backend.
  const std::vector<std::string> spellings = {
      "https://example.com", "HTTPS://EXAMPLE.COM/", "  https://example.com/\n",
      "https://exa\tmple.com:443/", "https://EXAMPLE.com./"};
  std::unordered_set<Url> distinct;
  for (const auto& text : spellings) distinct.insert(parsed(text));
  EXPECT_EQ(distinct.size(), 2u);  // the trailing dot names another host
  EXPECT_EQ(parsed("https://example.com"), parsed("HTTPS://EXAMPLE.COM/"));
  // Case is folded in the scheme and host only; paths differing in case are different URLs.
  EXPECT_NE(parsed("https://example.com/A"), parsed("https://example.com/a"));
  EXPECT_EQ(fmt::format("<{}>", parsed("HTTPS://EXAMPLE.COM")), "<https://example.com/>");
  // Invalid UTF-8 reads as U+FFFD rather than failing.
  EXPECT_EQ(parsed("https://h/\xFF").path(), "/%EF%BF%BD");
}

TEST(Url, SetPathKeepsQueryAndFragment) {
  Url url = parsed("https://h/files?x=1#top");
  // The new path is built as a separate string first, so the argument does not refer to text
  // inside the URL being changed.
  url.set_path(std::string(url.path()) + "/");
  EXPECT_EQ(url.href(), "https://h/files/?x=1#top");
  // The setter takes a path and nothing else, so "?" and "#" are encoded instead of starting a
  // query or fragment. The missing leading "/" is added, and ".." removes "a b", leaving
  // "/c%3Fd%23e".
  url.set_path("a b/../c?d#e");
  EXPECT_EQ(url.href(), "https://h/c%3Fd%23e?x=1#top");

  Url empty_path = parsed("foo://h");
  empty_path.set_path("/");
  EXPECT_EQ(empty_path.href(), "foo://h/");

  // An opaque path has no segments to replace, so the call leaves the URL as it was.
  Url opaque = parsed("mailto:a@b");
  opaque.set_path("/x");
  EXPECT_EQ(opaque.href(), "mailto:a@b");

  // Without a host, a path starting with an empty segment keeps "/." so it does not read as a host.
  Url no_host = parsed("foo:/x");
  no_host.set_path("//y");
  EXPECT_EQ(no_host.href(), "foo:/.//y");
  EXPECT_EQ(no_host.path(), "//y");
  EXPECT_EQ(parsed(no_host.href()), no_host);
}

TEST(Url, SetQueryAppendsAndRemoves) {
  Url url = parsed("https://login.example/device#anchor");
  // The value is form-encoded by the caller, which turns the space into "+"; set_query leaves that
  // "+" as it is.
  url.set_query("otc=" + form_urlencode("AB CD"));
  EXPECT_EQ(url.href(), "https://login.example/device?otc=AB+CD#anchor");
  // Dereferencing is valid only because a query was set above. The old part is not encoded a
  // second time, while the new quotes become "%27".
  url.set_query(std::string(*url.query()) + "&x='y'");
  EXPECT_EQ(url.query(), "otc=AB+CD&x=%27y%27");
  // No value removes the query together with its "?", whereas the empty text further down keeps a
  // bare "?". The fragment survives both.
  url.set_query(std::nullopt);
  EXPECT_EQ(url.href(), "https://login.example/device#anchor");
  EXPECT_EQ(url.query(), std::nullopt);
  url.set_query("");
  EXPECT_EQ(url.href(), "https://login.example/device?#anchor");
}

// Each text stays one segment below the base it is joined onto, whatever it holds.
TEST(Url, PathSegmentEncoding) {
  struct Case {
    std::string_view text;
    // No value means the text cannot be a segment. Joining "" would give the base itself, and "."
    // or ".." would be resolved away; encoding the dots would not help, since "%2e" is read as a
    // dot too.
    std::optional<std::string> encoded;
    std::string joined;  // onto "https://meta.example/v2/loader/"
  };
  // The percent sign is itself encoded, so "%2e%2e" becomes "%252e%252e"; passed on unchanged, it
  // would be taken for ".." and climb out of "loader".
  const Case cases[] = {
      {"1.20.1", "1.20.1", "https://meta.example/v2/loader/1.20.1"},
      {"1.14.2 Pre-Release 4", "1.14.2%20Pre-Release%204",
       "https://meta.example/v2/loader/1.14.2%20Pre-Release%204"},
      {"a/../b", "a%2F..%2Fb", "https://meta.example/v2/loader/a%2F..%2Fb"},
      {"x?y#z", "x%3Fy%23z", "https://meta.example/v2/loader/x%3Fy%23z"},
      {"a\\b", "a%5Cb", "https://meta.example/v2/loader/a%5Cb"},
      {"%2e%2e", "%252e%252e", "https://meta.example/v2/loader/%252e%252e"},
      {"\xC3\xA9\xFF", "%C3%A9%EF%BF%BD", "https://meta.example/v2/loader/%C3%A9%EF%BF%BD"},
      {"", std::nullopt, ""},
      {".", std::nullopt, ""},
      {"..", std::nullopt, ""},
  };
  const Url base = parsed("https://meta.example/v2/loader/");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto encoded = encode_path_segment(c.text);
    EXPECT_EQ(encoded, c.encoded);
    // Refused texts have nothing to join, so their third column is not read.
    if (!encoded) continue;
    auto joined = base.join(*encoded);
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(joined->href(), c.joined);
    // The three are "v2", "loader" and the encoded text.
    EXPECT_EQ(joined->path_segments().size(), 3u);
  }
}

TEST(Url, PercentEncodeUnreservedKeepsOnlyTheUnreservedBytes) {
  EXPECT_EQ(percent_encode_unreserved("aZ09-._~"), "aZ09-._~");
  // A space becomes "%20" and "+" becomes "%2B", so the result differs from form encoding, where a
  // space is written as "+".
  EXPECT_EQ(percent_encode_unreserved("a b/c?#%+*"), "a%20b%2Fc%3F%23%25%2B%2A");
  // Byte by byte, even where the text is not UTF-8: stored keys must not change.
  EXPECT_EQ(percent_encode_unreserved("\xC3\xA9\xFF"), "%C3%A9%FF");
  // The length is given because a view made from the bare literal would end at the zero byte and
  // be empty.
  EXPECT_EQ(percent_encode_unreserved(std::string_view("\0", 1)), "%00");
}

TEST(Url, FormUrlencoded) {
  EXPECT_EQ(form_urlencode("http://localhost:1234/"), "http%3A%2F%2Flocalhost%3A1234%2F");
  // The kept set differs from percent_encode_unreserved: here "*" stays and "~" is encoded, so the
  // two functions cannot stand in for each other.
  EXPECT_EQ(form_urlencode("a b~*-._!'()"), "a+b%7E*-._%21%27%28%29");
  EXPECT_EQ(form_urlencode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(serialize_form_urlencoded({{"grant_type", "refresh_token"}, {"scope", "a b"}}),
            "grant_type=refresh_token&scope=a+b");

  // The empty piece between "&&" is skipped, "flag" without "=" gets an empty value, and "=v" has
  // an empty name. "%zz%4" holds no complete hex pair and stays as written, while "%FF" decodes to
  // a byte that is not UTF-8 and becomes U+FFFD. Both "code" pairs are kept, in order.
  const FormPairs pairs = parse_form_urlencoded("code=a%20b+c&&flag&=v&bad=%zz%4&x=%FF&code=2");
  const FormPairs expected = {{"code", "a b c"}, {"flag", ""},          {"", "v"},
                              {"bad", "%zz%4"},  {"x", "\xEF\xBF\xBD"}, {"code", "2"}};
  EXPECT_EQ(pairs, expected);
  // Pairs survive the round trip although the text differs: "flag" is now written as "flag=", and
  // "%zz%4" has its percent signs encoded.
  EXPECT_EQ(parse_form_urlencoded(serialize_form_urlencoded(expected)), expected);
}

}  // namespace
}  // namespace tarvin::utils
