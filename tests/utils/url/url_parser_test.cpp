// The parser's shortcut for the common shape of URL must give what the full state machine gives,
// for the URLs it takes and for the near misses it must hand on, with each width of its scan.

#include "utils/url/detail/url_parser.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utils/json/json.hpp"

namespace tarvin::utils::detail {
namespace {

constexpr UrlScan kScans[] = {UrlScan::Widest, UrlScan::Sse2, UrlScan::Scalar};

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

// Every scan's answer for `input` is the full parser's, the same record or the same failure.
// Returns the full parser's answer.
std::expected<UrlRecord, UrlParseError::Kind> expect_scans_agree(const std::string& input,
                                                                 const UrlRecord* base = nullptr) {
  const auto full = parse_url_general(input, base);
  for (const UrlScan scan : kScans) {
    SCOPED_TRACE(static_cast<int>(scan));
    const auto fast = parse_url(input, base, scan);
    EXPECT_EQ(fast.has_value(), full.has_value());
    if (fast && full) {
      expect_same_record(*fast, *full);
    } else if (!fast && !full) {
      EXPECT_EQ(fast.error(), full.error());
    }
  }
  return full;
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
    const auto full = expect_scans_agree(c.input);
    if (c.href.empty()) {
      EXPECT_FALSE(full.has_value());
      continue;
    }
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->serialization, c.href);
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
      EXPECT_TRUE(expect_scans_agree(input).has_value());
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
        expect_scans_agree(input);
      }
    }
  }
}

TEST(UrlParser, ShortcutIgnoresTheBaseOnlyWhenTheInputHasAnAuthority) {
  const auto base = parse_url("https://example.org/dir/file?q#f", nullptr);
  ASSERT_TRUE(base.has_value());
  for (const std::string input : {"https://other.example/x", "https:x", "//h/y", "HTTPS://h"}) {
    SCOPED_TRACE(input);
    EXPECT_TRUE(expect_scans_agree(input, &*base).has_value());
  }
}

// Inputs one byte away from the common shape, each also padded so that what decides stands at
// the edges of 16- and 32-byte blocks (inputs of 15 to 33 bytes and longer).
TEST(UrlParser, ShortcutAgreesOnNearMisses) {
  const std::vector<std::string> prefixes = {
      "https://h.example",
      "HTTPS://h.example",
      "https://H.example",
      "Https://h.example",
      "http://h.EXAMPLE",
      "wss://h.example",
      "ftp://h.example",
      "https://xn--9ca.example",
      "https://xn--.example",
      "https://1.2.3.4",
      "https://h.1",
      "https://h.0x1",
      "https://h.example.",
      "https://h..example",
      "https://-h.example",
      "https://h_x.example",
      "https://h.example:0",
      "https://h.example:443",
      "https://h.example:65535",
      "https://h.example:65536",
      "https://h.example:00443",
      "https://h.example:",
      "http://h:80",
      "https://user@h.example",
      "https://h.ex\u00e9mple",
      "https://h.ex%41mple",
  };
  const std::vector<std::string> tails = {
      "",        "/",        "?",           "#",       "?q#f",      "#f?q",    "/a/./b",
      "/a/../b", "/a/%2e/b", "/a/%2E%2e/b", "/a/.%2e", "/.",        "/..",     "/a.b/.c/..d",
      "/a\\b",   "/a\tb",    "/a\nb",       "/a b",    "/\xc3\xa9", "/\xff",   "/a?b'c",
      "/a'b",    "/a#b`c",   "/a`b",        "/a{b}",   "/a^b",      "/a|b[c]", "/%zz",
      "/a%",     "/x\x7f",   "/x\x01",      "/a\"b",   "/a<b>",     "/a}b",    "/a~b_c!$&()*+,;=@",
  };
  for (const std::string& prefix : prefixes) {
    for (const std::string& tail : tails) {
      for (const std::size_t pad : {0, 1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33}) {
        const std::string padded =
            tail.empty() || tail[0] != '/' ? tail : "/" + std::string(pad, 'p') + tail;
        const std::string input = prefix + padded;
        SCOPED_TRACE(input);
        expect_scans_agree(input);
        if (tail.empty() || tail[0] != '/') break;
      }
    }
  }
  // Whole inputs of every length around the block sizes.
  for (std::size_t length = 8; length <= 70; ++length) {
    const std::string input = "https://" + std::string(length - 8, 'a');
    SCOPED_TRACE(input);
    expect_scans_agree(input);
    expect_scans_agree(input.substr(0, 8 + (length - 8) / 2) + "/" +
                       std::string((length - 8) / 2, 'b'));
  }
}

void collect_json(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out) {
  std::error_code code;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, code)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") out.push_back(entry.path());
  }
}

void collect_urls(const json::Value& value, std::vector<std::string>& out) {
  if (value.is_array()) {
    for (const json::Value element : value.elements()) collect_urls(element, out);
  } else if (value.is_object()) {
    for (const json::Member member : value.members()) collect_urls(member.value, out);
  } else if (const auto text = value.text(); text && text->find(':') != std::string::npos) {
    out.push_back(*text);
  }
}

// Every text of the real documents that could be a URL, and each with its scheme and host in
// upper case, as it could be written by hand.
TEST(UrlParser, ShortcutAgreesOnEveryUrlOfTheRealDocuments) {
  std::vector<std::filesystem::path> files;
  collect_json(TARVIN_FIXTURES_DIR, files);
  if (const char* extra = std::getenv("TARVIN_EXTRA_FIXTURES"); extra != nullptr && *extra) {
    collect_json(extra, files);
  }
  std::vector<std::string> urls;
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const auto document = json::parse(bytes.str());
    if (document) collect_urls(document->root(), urls);
  }
  std::size_t common = 0;
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    const auto full = expect_scans_agree(url);
    if (full && full->serialization == url && url.starts_with("https://")) ++common;
    std::string shouted = url;
    const std::size_t path = shouted.find('/', shouted.find("//") + 2);
    for (std::size_t i = 0; i < std::min(path, shouted.size()); ++i) {
      if (shouted[i] >= 'a' && shouted[i] <= 'z') shouted[i] = static_cast<char>(shouted[i] - 32);
    }
    expect_scans_agree(shouted);
  }
  // The library and client URLs of the version documents.
  EXPECT_GT(common, 1000u);
}

}  // namespace
}  // namespace tarvin::utils::detail
