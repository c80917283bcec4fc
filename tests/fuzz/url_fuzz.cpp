// Parses arbitrary bytes as a URL, against a fixed base and without one, and checks that the
// serialisation is a fixed point: parsing the href again gives the same URL, component by
// component, and writing its own path or query back through the setters changes nothing. The
// parser's shortcut for common URLs must agree with the full state machine on every input, with
// each width of its scan.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "utils/url/detail/url_parser.hpp"
#include "utils/url/url.hpp"

namespace {

using tarvin::utils::Url;

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& first,
                       const std::string& second) {
  std::fprintf(stderr, "%s\n  input: %.*s\n  first: %s\n  again: %s\n", what,
               static_cast<int>(input.size()), input.data(), first.c_str(), second.c_str());
  std::abort();
}

void check_fixed_point(std::string_view input, const Url& url) {
  const auto again = Url::parse(url.href());
  if (!again) fail("href does not parse", input, url.href(), again.error().message());
  if (again->href() != url.href())
    fail("href changes when parsed again", input, url.href(), again->href());
  if (again->scheme() != url.scheme() || again->username() != url.username() ||
      again->password() != url.password() || again->host() != url.host() ||
      again->host_kind() != url.host_kind() || again->port() != url.port() ||
      again->path() != url.path() || again->query() != url.query() ||
      again->fragment() != url.fragment() || again->has_opaque_path() != url.has_opaque_path()) {
    fail("components change when parsed again", input, url.href(), again->href());
  }

  Url same_path = url;
  same_path.set_path(url.path());
  if (same_path.href() != url.href())
    fail("set_path(path()) changes the URL", input, url.href(), same_path.href());
  Url same_query = url;
  same_query.set_query(url.query());
  if (same_query.href() != url.href())
    fail("set_query(query()) changes the URL", input, url.href(), same_query.href());
}

bool same_record(const tarvin::utils::detail::UrlRecord& a,
                 const tarvin::utils::detail::UrlRecord& b) {
  return a.serialization == b.serialization && a.scheme_end == b.scheme_end &&
         a.username_end == b.username_end && a.host_start == b.host_start &&
         a.host_end == b.host_end && a.path_start == b.path_start &&
         a.query_start == b.query_start && a.fragment_start == b.fragment_start &&
         a.port == b.port && a.has_port == b.has_port && a.opaque_path == b.opaque_path &&
         a.host_kind == b.host_kind;
}

void check_shortcut(std::string_view input) {
  namespace detail = tarvin::utils::detail;
  const auto full = detail::parse_url_general(input, nullptr);
  for (const auto scan :
       {detail::UrlScan::Widest, detail::UrlScan::Sse2, detail::UrlScan::Scalar}) {
    const auto fast = detail::parse_url(input, nullptr, scan);
    if (fast.has_value() != full.has_value() || (fast && !same_record(*fast, *full)) ||
        (!fast && fast.error() != full.error())) {
      fail("the shortcut and the full parser disagree", input,
           fast ? fast->serialization : std::string("(failure)"),
           full ? full->serialization : std::string("(failure)"));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Url base = *Url::parse("https://user:pass@example.org:8080/dir/file.jar?q=1#f");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto url = Url::parse(input, base)) check_fixed_point(input, *url);
  if (const auto url = Url::parse(input)) check_fixed_point(input, *url);
  check_shortcut(input);
  return 0;
}
