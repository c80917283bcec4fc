// The parser's shortcut for the common shape of URL must give what the full state machine gives,
// for the URLs it takes and for the near misses it must hand on.

#include "utils/url/detail/url_parser.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvin::utils::detail {
namespace {

void expect_same_record(const UrlRecord& a, const UrlRecord& b) {
  EXPECT_EQ(a.serialization, b.serialization);
  EXPECT_EQ(a.scheme_end, b.scheme_end);
  EXPECT_EQ(a.username_end, b.username_end);
  EXPECT_EQ(a.host_start, b.host_start);
  EXPECT_EQ(a.host_end, b.host_end);
  EXPECT_EQ(a.path_start, b.path_start);
  EXPECT_EQ(a.query_start, b.query_start);
  EXPECT_EQ(a.fragment_start, b.fragment_start);
  EXPECT_EQ(a.port, b.port);
  EXPECT_EQ(a.has_port, b.has_port);
  EXPECT_EQ(a.opaque_path, b.opaque_path);
  EXPECT_EQ(a.host_kind, b.host_kind);
}

TEST(UrlParser, ShortcutAgreesWithTheFullParser) {
  struct Case {
    std::string input;
    std::string href;  // worked out by hand; empty for a failure
  };
  const std::vector<Case> cases = {
      {"https://libraries.minecraft.net/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar",
       "https://libraries.minecraft.net/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar"},
      {"HTTPS://Resources.Download.Minecraft.NET/ab/abcdef",
       "https://resources.download.minecraft.net/ab/abcdef"},
      {"http://example.com", "http://example.com/"},
      {"http://example.com?q", "http://example.com/?q"},
      {"http://example.com#f", "http://example.com/#f"},
      {"http://example.com:80/a", "http://example.com/a"},
      {"https://example.com:0443/a", "https://example.com/a"},
      {"https://example.com:8443/a?b=c#d", "https://example.com:8443/a?b=c#d"},
      {"https://example.com:/a", "https://example.com/a"},
      {"ws://example.com:0", "ws://example.com:0/"},
      {"ftp://example.com:21", "ftp://example.com/"},
      {"http://a..b-c/x%2Fy/%zz?%%#%", "http://a..b-c/x%2Fy/%zz?%%#%"},
      {"http://h/a?x#y#z?w", "http://h/a?x#y#z?w"},
      {"http://h/.a/..b/.../%2ex/a.", "http://h/.a/..b/.../%2ex/a."},
      // Inputs of 16 bytes and more, read a block at a time: what decides the shape may stand
      // in the last, partial block or across the edge of two.
      {"http://exampl.c/", "http://exampl.c/"},
      {"http://example.com/abcdefghijk?q#f", "http://example.com/abcdefghijk?q#f"},
      {"http://example.com/abc/.hidden", "http://example.com/abc/.hidden"},
      {"http://example.com/abcdefg/./x", "http://example.com/abcdefg/x"},
      {"http://exampl.c/./b", "http://exampl.c/b"},
      {"http://example.com/abcdefghijklm b", "http://example.com/abcdefghijklm%20b"},
      // Near misses the full parser handles.
      {"http://h/./a", "http://h/a"},
      {"http://h/a/..", "http://h/"},
      {"http://h/a/%2E%2e/b", "http://h/b"},
      {"http://h/a/.%2e", "http://h/"},
      {"http://h/a b", "http://h/a%20b"},
      {"http://h/a'b?c'd", "http://h/a'b?c%27d"},
      {"http://h/{}", "http://h/%7B%7D"},
      {"http://h\\a", "http://h/a"},
      {"http://H.example.", "http://h.example./"},
      {"http://1.2.3.4/", "http://1.2.3.4/"},
      {"http://example.0x10/", ""},
      {"http://example.09/", ""},
      {"http://u:p@h/", "http://u:p@h/"},
      {"http://@h/", "http://h/"},
      {"http:///h/", "http://h/"},
      {"http:h/", "http://h/"},
      {"http://h:65536/", ""},
      {"http://h:1x/", ""},
      {"http://h%41/", "http://ha/"},
      {"http://[::1]:80/", "http://[::1]/"},
      {"file://h/a", "file://h/a"},
      {"httpss://h/a", "httpss://h/a"},
      {"foo://H/a", "foo://H/a"},
      {" http://h/\t", "http://h/"},
      {"http://\xC3\xA9.example/", "http://xn--9ca.example/"},
      {"http://", ""},
      {"http://:80/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto fast = parse_url(c.input, nullptr);
    const auto full = parse_url_general(c.input, nullptr);
    ASSERT_EQ(fast.has_value(), full.has_value());
    if (c.href.empty()) {
      EXPECT_FALSE(fast.has_value());
      continue;
    }
    ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(fast->serialization, c.href);
    expect_same_record(*fast, *full);
  }
}

// The shortcut looks at sixteen bytes at a time; what it must find ("#", "?", a dot segment, a
// byte it does not take) is moved across those blocks.
TEST(UrlParser, ShortcutAgreesWhereverTheSpecialBytesStand) {
  const std::vector<std::string> tails = {
      "/./x", "/../x", "/%2e/x", "/.%2E",  "/.x/..y", "/a?./b", "/a#/./b", "?q#f?g",
      "#f?q", "/a b",  "/a\\b",  "/%zz/.", "/x/.",    "/x?",    "/x#",     "/é",
  };
  for (std::size_t pad = 0; pad < 40; ++pad) {
    for (const std::string& tail : tails) {
      const std::string input = "http://host.example/" + std::string(pad, 'a') + tail;
      SCOPED_TRACE(input);
      const auto fast = parse_url(input, nullptr);
      const auto full = parse_url_general(input, nullptr);
      ASSERT_TRUE(fast.has_value());
      ASSERT_TRUE(full.has_value());
      expect_same_record(*fast, *full);
    }
  }
}

// The host is scanned sixteen bytes at a time too: what ends it, its last dot and its upper-case
// letters are moved across those blocks, with inputs that end inside a block and past it.
TEST(UrlParser, ShortcutAgreesWhereverTheHostEnds) {
  const std::vector<std::string> hosts_ends = {
      "", ".1", ".1a", ".a1", ".", "Q", "Q.example", "-", "_", "%41", ":8080", ":80", ":x",
  };
  const std::vector<std::string> tails = {"", "/", "?q", "#f", "/" + std::string(24, 'p')};
  for (std::size_t length = 1; length < 40; ++length) {
    for (const std::string& end : hosts_ends) {
      for (const std::string& tail : tails) {
        const std::string input = "https://" + std::string(length, 'h') + end + tail;
        SCOPED_TRACE(input);
        const auto fast = parse_url(input, nullptr);
        const auto full = parse_url_general(input, nullptr);
        ASSERT_EQ(fast.has_value(), full.has_value());
        if (fast) expect_same_record(*fast, *full);
      }
    }
  }
}

TEST(UrlParser, ShortcutIgnoresTheBaseOnlyWhenTheInputHasAnAuthority) {
  const auto base = parse_url("https://example.org/dir/file?q#f", nullptr);
  ASSERT_TRUE(base.has_value());
  for (const std::string input : {"https://other.example/x", "https:x", "//h/y", "HTTPS://h"}) {
    SCOPED_TRACE(input);
    const auto fast = parse_url(input, &*base);
    const auto full = parse_url_general(input, &*base);
    ASSERT_TRUE(fast.has_value());
    ASSERT_TRUE(full.has_value());
    expect_same_record(*fast, *full);
  }
}

}  // namespace
}  // namespace tarvin::utils::detail
