/*
 * Reads the proxy variables, parses them into endpoints and renders these as -D arguments for a
 * Java command line. The argument builder drives the rest: it parses the HTTP, HTTPS and ALL
 * pairs, lets ALL stand in for whichever of the other two is absent, then emits either one SOCKS
 * proxy or an http and an https one, and last the host exceptions. Variables are reached only
 * through the lookup passed in, so a caller can supply its own environment. The masking functions
 * work on plain text and serve the error messages and the logging of arguments.
 */
#include "utils/java/proxy.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "utils/log.hpp"
#include "utils/text/text.hpp"
#include "utils/text/utf8.hpp"
#include "utils/url/detail/url_encode.hpp"
#include "utils/url/url.hpp"

namespace tarvin::utils {
namespace {

constexpr std::string_view kMask = "***";
// These must match what proxy_credential_args builds from the prefixes "http" and "https". A
// further prefix needs its entry here, or redact_proxy_argument returns its password unchanged.
constexpr std::string_view kPasswordProperties[] = {"-Dhttp.proxyPassword=",
                                                    "-Dhttps.proxyPassword="};

// A value that is not valid UTF-8 counts as unset, but a blank one counts as set; read_proxy_env
// relies on this when it chooses between the twins.
std::optional<std::string> set_variable(const EnvironmentLookup& env, std::string_view name) {
  auto value = env(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<ProxyEndpoint> endpoint_or(const std::optional<ProxyEndpoint>& first,
                                         const std::optional<ProxyEndpoint>& second) {
  return first ? first : second;
}

bool same_proxy(const ProxyEndpoint& a, const ProxyEndpoint& b) {
  return a.host == b.host && a.port == b.port && a.user == b.user && a.password == b.password;
}

// The NO_PROXY entries as Java's "|"-separated host patterns: ".lan" becomes "*.lan".
std::string non_proxy_hosts(std::string_view value) {
  std::string joined;
  for (std::string_view part : split(value, ',')) {
    std::string_view entry = trim_white_space(part);
    // Blank entries would become empty patterns between two bars, so they are dropped: "localhost,
    // .lan,," gives "localhost|*.lan".
    if (entry.empty()) continue;
    if (!joined.empty()) joined += '|';
    if (entry.starts_with('.')) joined += '*';
    joined += entry;
  }
  return joined;
}

// Whether `text` can be a URL scheme: a letter, then letters, digits, "+", "-" or ".".
bool is_scheme(std::string_view text) {
  // The cast matters because the character functions are undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  return std::ranges::all_of(text, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

std::optional<std::string> process_environment_variable(std::string_view name) {
  // The name is copied because a string_view need not end in a null byte, which getenv requires.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string mask_proxy_url_password(std::string_view value) {
  // A "://" inside the password is no scheme separator: what precedes it must be a scheme.
  auto scheme_end = value.find("://");
  const bool has_scheme =
      scheme_end != std::string_view::npos && is_scheme(value.substr(0, scheme_end));
  std::size_t start = has_scheme ? scheme_end + 3 : 0;
  // The user information ends at the last "@": a password may hold any character, so everything
  // before it is taken as user information.
  auto at = value.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(value);
  auto colon = value.find(':', start);
  if (colon == std::string_view::npos || colon > at || colon + 1 == at) return std::string(value);
  return fmt::format("{}{}{}", value.substr(0, colon + 1), kMask, value.substr(at));
}

std::string redact_proxy_argument(std::string_view argument) {
  for (std::string_view property : kPasswordProperties) {
    if (argument.starts_with(property)) return fmt::format("{}{}", property, kMask);
  }
  return std::string(argument);
}

std::string InvalidProxyUrl::message() const {
  return fmt::format("invalid proxy URL {}: {}", mask_proxy_url_password(value_), reason_);
}

std::string InvalidProxyUrl::debug() const {
  return fmt::format("InvalidProxyUrl {{ value: {}, reason: {} }}",
                     debug_quote(mask_proxy_url_password(value_)), debug_quote(reason_));
}

std::optional<std::string> read_proxy_env(const ProxyVariablePair& pair,
                                          const EnvironmentLookup& env) {
  auto value = set_variable(env, pair.upper);
  if (!value) value = set_variable(env, pair.lower);
  if (!value) return std::nullopt;
  std::string_view trimmed = trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::expected<std::optional<ProxyEndpoint>, InvalidProxyUrl> parse_proxy_url(
    const ProxyVariablePair& pair, const EnvironmentLookup& env) {
  auto value = read_proxy_env(pair, env);
  if (!value) return std::nullopt;
  auto fail = [&](std::string reason) {
    return std::unexpected(InvalidProxyUrl(*value, std::move(reason)));
  };
  // Without the added scheme, "localhost:3128" would parse as a URL whose scheme is "localhost".
  std::string text =
      value->find("://") != std::string::npos ? *value : fmt::format("http://{}", *value);
  auto url = Url::parse(text);
  if (!url) return fail(url.error().message());
  // An empty host names no proxy either.
  if (!url->has_host() || url->host().empty()) return fail("missing host");
  // This comes before the scheme test, so a URL with neither a written port nor a default one is
  // reported as "missing port", even if its scheme is unsupported too.
  auto port = url->port_or_default();
  if (!port) return fail("missing port");
  std::string_view scheme = url->scheme();
  if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h") {
    return fail(fmt::format("unsupported proxy scheme: {}", scheme));
  }
  ProxyEndpoint endpoint{.host = std::string(url->host()),
                         .port = *port,
                         .socks = scheme == "socks5" || scheme == "socks5h"};
  if (!url->username().empty()) endpoint.user = std::string(url->username());
  if (!url->password().empty()) endpoint.password = std::string(url->password());
  return endpoint;
}

void proxy_credential_args(std::vector<std::string>& args, std::string_view prefix,
                           const ProxyEndpoint& endpoint) {
  if (endpoint.user) args.push_back(fmt::format("-D{}.proxyUser={}", prefix, *endpoint.user));
  if (endpoint.password)
    args.push_back(fmt::format("-D{}.proxyPassword={}", prefix, *endpoint.password));
}

std::vector<std::string> build_java_proxy_args(const EnvironmentLookup& env) {
  // The order of `pairs` is tied to the structured binding of `parsed` below: http, https, all.
  // Change both together.
  std::optional<ProxyEndpoint> parsed[3];
  const ProxyVariablePair* pairs[3] = {&kHttpProxyVariables, &kHttpsProxyVariables,
                                       &kAllProxyVariables};
  for (int i = 0; i < 3; ++i) {
    auto endpoint = parse_proxy_url(*pairs[i], env);
    // One bad variable discards everything, including an invalid ALL_PROXY when the other two are
    // set and it would not be used. The logged message has the password masked.
    if (!endpoint) {
      log::warn(kJavaProxyLogTarget, "Ignoring invalid HTTP proxy environment variables: {}",
                endpoint.error().message());
      return {};
    }
    parsed[i] = std::move(*endpoint);
  }
  auto no_proxy = read_proxy_env(kNoProxyVariables, env);
  const auto& [http, https, all] = parsed;
  std::optional<ProxyEndpoint> a = endpoint_or(http, all);
  std::optional<ProxyEndpoint> b = endpoint_or(https, all);
  // NO_PROXY alone yields no arguments, since there is no proxy to make exceptions from.
  if (!a && !b) return {};

  std::vector<std::string> args;
  const ProxyEndpoint* socks = nullptr;
  // SOCKS is used only if every endpoint present is SOCKS. Java has a single socksProxyHost, so
  // with two of them the http one is taken. Just one being present implies that ALL_PROXY gave
  // nothing, as it would have filled both.
  if (a && b) {
    if (a->socks && b->socks) socks = &*a;
  } else {
    const ProxyEndpoint& only = a ? *a : *b;
    if (only.socks) socks = &only;
  }
  if (socks != nullptr) {
    args.push_back(fmt::format("-DsocksProxyHost={}", socks->host));
    args.push_back(fmt::format("-DsocksProxyPort={}", socks->port));
  } else {
    const ProxyEndpoint& p = a ? *a : *b;
    const ProxyEndpoint& q = b ? *b : *a;
    args.push_back(fmt::format("-Dhttp.proxyHost={}", p.host));
    args.push_back(fmt::format("-Dhttp.proxyPort={}", p.port));
    args.push_back(fmt::format("-Dhttps.proxyHost={}", q.host));
    args.push_back(fmt::format("-Dhttps.proxyPort={}", q.port));
    proxy_credential_args(args, "http", p);
    // Endpoints that agree get their credentials once, under "http"; in the example above no
    // https.proxyUser is added.
    if (!same_proxy(p, q)) proxy_credential_args(args, "https", q);
  }
  // Java's https handler reads http.nonProxyHosts as well, so there is no https twin to set. A
  // value such as "," has no usable entry and adds no argument.
  if (no_proxy) {
    std::string hosts = non_proxy_hosts(*no_proxy);
    if (!hosts.empty()) args.push_back(fmt::format("-Dhttp.nonProxyHosts={}", hosts));
  }
  return args;
}

}  // namespace tarvin::utils
