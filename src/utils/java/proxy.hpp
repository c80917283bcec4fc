#pragma once

// The user's proxy environment (HTTP_PROXY, HTTPS_PROXY, ALL_PROXY, NO_PROXY and their lower-case
// twins) as Java system properties, for the Java that runs the loader installers. The game's own
// command line gets none of these.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

namespace tarvin::utils {

inline constexpr std::string_view kJavaProxyLogTarget = "utils::java_proxy";

// An upper-case variable, read first, and its lower-case twin.
struct ProxyVariablePair {
  std::string_view upper;
  std::string_view lower;
};

inline constexpr ProxyVariablePair kHttpProxyVariables{"HTTP_PROXY", "http_proxy"};
inline constexpr ProxyVariablePair kHttpsProxyVariables{"HTTPS_PROXY", "https_proxy"};
inline constexpr ProxyVariablePair kAllProxyVariables{"ALL_PROXY", "all_proxy"};
inline constexpr ProxyVariablePair kNoProxyVariables{"NO_PROXY", "no_proxy"};

// The raw value of an environment variable, or nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> process_environment_variable(std::string_view name);

struct ProxyEndpoint {
  std::string host;                       // as the URL serialises it
  std::optional<std::string> user{};      // still percent-encoded; absent when empty
  std::optional<std::string> password{};  // still percent-encoded; absent when empty
  std::uint16_t port = 0;                 // the URL's, or its scheme's default
  bool socks = false;                     // socks5 or socks5h

  friend bool operator==(const ProxyEndpoint&, const ProxyEndpoint&) = default;
};

// One proxy variable that cannot be used. Its text shows the value with any password masked.
class InvalidProxyUrl final : public Error {
 public:
  InvalidProxyUrl(std::string value, std::string reason)
      : value_(std::move(value)), reason_(std::move(reason)) {}

  // The trimmed value, as read (no scheme added).
  const std::string& value() const noexcept { return value_; }
  const std::string& reason() const noexcept { return reason_; }

  // "invalid proxy URL {value}: {reason}"
  std::string message() const override;
  std::string debug() const override;

 private:
  std::string value_;
  std::string reason_;
};

// The value of the pair: the upper-case variable when it is set and valid UTF-8, else the
// lower-case one; trimmed of Unicode white space; nothing when neither is set or it is blank (a
// blank upper-case variable hides its twin).
std::optional<std::string> read_proxy_env(
    const ProxyVariablePair& pair, const EnvironmentLookup& env = process_environment_variable);

// The pair's proxy: nothing when the pair gives no value. A value without "://" is read as an
// http URL.
std::expected<std::optional<ProxyEndpoint>, InvalidProxyUrl> parse_proxy_url(
    const ProxyVariablePair& pair, const EnvironmentLookup& env = process_environment_variable);

// Appends "-D<prefix>.proxyUser=<user>" and "-D<prefix>.proxyPassword=<password>" for what the
// endpoint has.
void proxy_credential_args(std::vector<std::string>& args, std::string_view prefix,
                           const ProxyEndpoint& endpoint);

// The -D arguments, in order, for the Java command line right after the program. An invalid
// HTTP, HTTPS or ALL variable is logged as a warning and gives no arguments at all. The list may
// hold a password in clear text: log it only through redact_proxy_argument.
std::vector<std::string> build_java_proxy_args(
    const EnvironmentLookup& env = process_environment_variable);

// `value` with the password of its user information replaced by "***".
std::string mask_proxy_url_password(std::string_view value);

// A proxy-password argument with its value replaced by "***"; any other argument unchanged.
std::string redact_proxy_argument(std::string_view argument);

}  // namespace tarvin::utils
