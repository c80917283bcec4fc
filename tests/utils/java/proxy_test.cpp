#include "utils/java/proxy.hpp"

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "utils/platform/target_platform.hpp"
#include "utils/process/process.hpp"

namespace tarvin::utils {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::vector<std::string> kProxyVariables = {"HTTP_PROXY",  "http_proxy", "HTTPS_PROXY",
                                                  "https_proxy", "ALL_PROXY",  "all_proxy",
                                                  "NO_PROXY",    "no_proxy"};

using Variables = std::vector<std::pair<std::string, std::string>>;

struct ChildResult {
  std::vector<std::string> args{};
  std::string log{};
};

// The arguments as a separate program computes them from exactly these proxy variables.
ChildResult args_from_child(const Variables& variables) {
  process::Command command{
      .program = TARVIN_PROXY_ARGS_CHILD,
      .env = process::Environment{.remove = kProxyVariables, .set = variables},
      .stdout_to = process::output::Capture{},
      .stderr_to = process::output::Capture{},
  };
  auto finished = process::run(std::move(command), {}, process::Clock::now() + 60s);
  EXPECT_TRUE(finished) << finished.error().message();
  if (!finished) return {};
  EXPECT_EQ(finished->status, process::ExitStatus{.code = 0}) << finished->stdout_text;
  ChildResult result{.log = finished->stdout_text};
  std::istringstream lines(finished->stderr_text);
  for (std::string line; std::getline(lines, line);) result.args.push_back(line);
  return result;
}

EnvironmentLookup lookup(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

struct ProxyCase {
  std::string_view what;
  Variables variables;
  std::vector<std::string> args;
  std::string warning{};  // the reason the variables were refused, when they were
  // Two names that differ in case alone, which Windows takes for one variable.
  bool twin_names = false;
};

const std::string kWarningStart =
    "WARN utils::java_proxy - Ignoring invalid HTTP proxy environment variables: ";

TEST(JavaProxyArgs, FromTheEnvironmentOfAChildProcess) {
  const std::vector<std::string> http_p3128 = {"-Dhttp.proxyHost=p", "-Dhttp.proxyPort=3128",
                                               "-Dhttps.proxyHost=p", "-Dhttps.proxyPort=3128"};
  auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const ProxyCase cases[] = {
      {"nothing set", {}, {}},
      {"a bare host and port", {{"HTTP_PROXY", "p:3128"}}, http_p3128},
      {"the lower-case name alone", {{"http_proxy", "  p:3128\t"}}, http_p3128},
      {"http without a port",
       {{"HTTP_PROXY", "http://p"}},
       {"-Dhttp.proxyHost=p", "-Dhttp.proxyPort=80", "-Dhttps.proxyHost=p",
        "-Dhttps.proxyPort=80"}},
      {"https alone fills both",
       {{"HTTPS_PROXY", "https://P"}},
       {"-Dhttp.proxyHost=p", "-Dhttp.proxyPort=443", "-Dhttps.proxyHost=p",
        "-Dhttps.proxyPort=443"}},
      {"socks for everything",
       {{"ALL_PROXY", "socks5://s:1080"}},
       {"-DsocksProxyHost=s", "-DsocksProxyPort=1080"}},
      {"socks without a port",
       {{"ALL_PROXY", "socks5://s"}},
       {},
       "invalid proxy URL socks5://s: missing port"},
      {"socks named by HTTP_PROXY",
       {{"HTTP_PROXY", "socks5h://s:1080"}},
       {"-DsocksProxyHost=s", "-DsocksProxyPort=1080"}},
      {"two socks proxies: the HTTP one",
       {{"HTTP_PROXY", "socks5://s1:1080"}, {"HTTPS_PROXY", "socks5://s2:1081"}},
       {"-DsocksProxyHost=s1", "-DsocksProxyPort=1080"}},
      {"socks and http mixed",
       {{"HTTP_PROXY", "socks5h://s:1080"}, {"HTTPS_PROXY", "http://h:8080"}},
       {"-Dhttp.proxyHost=s", "-Dhttp.proxyPort=1080", "-Dhttps.proxyHost=h",
        "-Dhttps.proxyPort=8080"}},
      {"ALL fills the missing HTTPS",
       {{"HTTP_PROXY", "http://h:8080"}, {"ALL_PROXY", "http://a:9090"}},
       {"-Dhttp.proxyHost=h", "-Dhttp.proxyPort=8080", "-Dhttps.proxyHost=a",
        "-Dhttps.proxyPort=9090"}},
      {"user and password once",
       {{"HTTP_PROXY", "http://alice:s3cret@p:3128"}},
       with(http_p3128, {"-Dhttp.proxyUser=alice", "-Dhttp.proxyPassword=s3cret"})},
      {"same proxy, other users",
       {{"HTTP_PROXY", "http://alice@p:3128"}, {"HTTPS_PROXY", "http://bob@p:3128"}},
       with(http_p3128, {"-Dhttp.proxyUser=alice", "-Dhttps.proxyUser=bob"})},
      {"encoded credentials stay encoded",
       {{"HTTP_PROXY", "http://a%40b:p%3Aw@p:3128"}},
       with(http_p3128, {"-Dhttp.proxyUser=a%40b", "-Dhttp.proxyPassword=p%3Aw"})},
      {"an IPv6 proxy",
       {{"HTTP_PROXY", "[::1]:3128"}},
       {"-Dhttp.proxyHost=[::1]", "-Dhttp.proxyPort=3128", "-Dhttps.proxyHost=[::1]",
        "-Dhttps.proxyPort=3128"}},
      {"no-proxy hosts",
       {{"HTTP_PROXY", "p:3128"}, {"NO_PROXY", "localhost, .lan, , 10.0.0.1"}},
       with(http_p3128, {"-Dhttp.nonProxyHosts=localhost|*.lan|10.0.0.1"})},
      {"no-proxy entries pass unchanged",
       {{"HTTP_PROXY", "p:3128"}, {"no_proxy", "*,10.0.0.0/8"}},
       with(http_p3128, {"-Dhttp.nonProxyHosts=*|10.0.0.0/8"})},
      {"only blank no-proxy entries", {{"HTTP_PROXY", "p:3128"}, {"NO_PROXY", " , ,"}}, http_p3128},
      {"no-proxy alone", {{"NO_PROXY", "localhost"}}, {}},
      {"a blank upper-case name hides its twin",
       {{"HTTP_PROXY", "   "}, {"http_proxy", "http://q:1"}},
       {},
       "",
       true},
      {"ftp has a default port but is no proxy",
       {{"HTTP_PROXY", "ftp://f"}},
       {},
       "invalid proxy URL ftp://f: unsupported proxy scheme: ftp"},
      {"an unknown scheme has no port",
       {{"HTTP_PROXY", "foo://f"}},
       {},
       "invalid proxy URL foo://f: missing port"},
      {"an empty host",
       {{"HTTPS_PROXY", "socks5:///x"}},
       {},
       "invalid proxy URL socks5:///x: missing host"},
      {"an empty host with a port",
       {{"HTTPS_PROXY", "socks5://:1080"}},
       {},
       "invalid proxy URL socks5://:1080: empty host"},
      {"an invalid HTTP proxy ends everything",
       {{"HTTP_PROXY", "http://[::1"}, {"HTTPS_PROXY", "http://h:8080"}, {"NO_PROXY", "x"}},
       {},
       "invalid proxy URL http://[::1: invalid IPv6 address"},
      {"an invalid HTTPS proxy after a valid HTTP one",
       {{"HTTP_PROXY", "p:3128"}, {"HTTPS_PROXY", "http://h:99999"}},
       {},
       "invalid proxy URL http://h:99999: invalid port number"},
      {"a password in an invalid value is masked",
       {{"HTTP_PROXY", "http://u:hunter2@bad host:80"}},
       {},
       "invalid proxy URL http://u:***@bad host:80: invalid domain character"},
      {"a password in a value without scheme is masked",
       {{"ALL_PROXY", "u:hunter2@h:99999"}, {"HTTP_PROXY", "p:1"}},
       {},
       "invalid proxy URL u:***@h:99999: invalid port number"},
      {"a password holding a scheme separator is masked",
       {{"HTTP_PROXY", "user:hunter2://ss@proxy:3128"}},
       {},
       "invalid proxy URL user:***@proxy:3128: missing host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.twin_names && platform::TargetPlatform::host().os == "windows") continue;
    ChildResult result = args_from_child(c.variables);
    EXPECT_EQ(result.args, c.args);
    if (c.warning.empty()) {
      EXPECT_THAT(result.log, Not(HasSubstr("WARN")));
    } else {
      EXPECT_THAT(result.log, HasSubstr(kWarningStart + c.warning));
    }
    for (std::string_view secret : {"s3cret", "hunter2", "p%3Aw"}) {
      EXPECT_THAT(result.log, Not(HasSubstr(secret)));
    }
  }
}

TEST(JavaProxyArgs, AValueThatIsNotUtf8CountsAsUnset) {
  EXPECT_THAT(args_from_child({{"HTTP_PROXY", "\xff:1"}, {"http_proxy", "p:3128"}}).args,
              ElementsAre("-Dhttp.proxyHost=p", "-Dhttp.proxyPort=3128", "-Dhttps.proxyHost=p",
                          "-Dhttps.proxyPort=3128"));
}

TEST(JavaProxyArgs, TheWarningIsLoggedInThisProcessToo) {
  test::LogCapture logs;
  EXPECT_THAT(build_java_proxy_args(
                  lookup({{"HTTP_PROXY", "http://u:pw@p"}, {"ALL_PROXY", "gopher://g:70"}})),
              IsEmpty());
  auto records = logs.with_target(kJavaProxyLogTarget);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Warn);
  EXPECT_EQ(records[0].message,
            "Ignoring invalid HTTP proxy environment variables: invalid proxy URL gopher://g:70: "
            "unsupported "
            "proxy scheme: gopher");
}

TEST(ReadProxyEnv, TrimsUnicodeWhiteSpaceAndPrefersTheUpperCaseName) {
  EXPECT_EQ(
      read_proxy_env(kHttpProxyVariables, lookup({{"HTTP_PROXY", "\xE3\x80\x80 p:1\xC2\xA0\n"}})),
      "p:1");
  EXPECT_EQ(read_proxy_env(kHttpProxyVariables, lookup({{"HTTP_PROXY", "a"}, {"http_proxy", "b"}})),
            "a");
  EXPECT_EQ(read_proxy_env(kHttpProxyVariables, lookup({{"http_proxy", "b"}})), "b");
  EXPECT_EQ(read_proxy_env(kHttpProxyVariables,
                           lookup({{"HTTP_PROXY", "\xE2\x80\x83"}, {"http_proxy", "b"}})),
            std::nullopt);
  EXPECT_EQ(read_proxy_env(kNoProxyVariables, lookup({})), std::nullopt);
  // Inner white space stays.
  EXPECT_EQ(read_proxy_env(kAllProxyVariables, lookup({{"ALL_PROXY", " a b "}})), "a b");
}

TEST(ParseProxyUrl, TheEndpointKeepsWhatTheUrlHolds) {
  auto parsed = parse_proxy_url(kHttpsProxyVariables,
                                lookup({{"HTTPS_PROXY", "SOCKS5://Us%20er:@Proxy.Example:1080"}}));
  ASSERT_TRUE(parsed);
  ASSERT_TRUE(*parsed);
  // A non-special scheme keeps the host as written; the empty password is none.
  EXPECT_EQ(
      **parsed,
      (ProxyEndpoint{.host = "Proxy.Example", .user = "Us%20er", .port = 1080, .socks = true}));

  auto absent = parse_proxy_url(kHttpsProxyVariables, lookup({}));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);

  auto with_path =
      parse_proxy_url(kHttpProxyVariables, lookup({{"HTTP_PROXY", " https://a:b@h:1/x "}}));
  ASSERT_TRUE(with_path);
  EXPECT_EQ(**with_path, (ProxyEndpoint{.host = "h", .user = "a", .password = "b", .port = 1}));
  auto refused =
      parse_proxy_url(kHttpProxyVariables, lookup({{"HTTP_PROXY", " ws://a:secret@h "}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().value(), "ws://a:secret@h");
  EXPECT_EQ(refused.error().reason(), "unsupported proxy scheme: ws");
  EXPECT_EQ(refused.error().message(),
            "invalid proxy URL ws://a:***@h: unsupported proxy scheme: ws");
  EXPECT_THAT(refused.error().debug(), Not(HasSubstr("secret")));
}

TEST(MaskProxyUrlPassword, HidesEverythingBetweenTheUserAndTheLastAt) {
  struct Case {
    std::string_view value, masked;
  };
  const Case cases[] = {
      {"http://u:pw@h:1", "http://u:***@h:1"},
      {"u:pw@h", "u:***@h"},
      {"http://u:p@w@h", "http://u:***@h"},
      {"http://u:p/w@h", "http://u:***@h"},
      {"user:pa://ss@proxy:3128", "user:***@proxy:3128"},
      {"http://u:pa://ss@h", "http://u:***@h"},
      {"http://u@h:1", "http://u@h:1"},
      {"http://u:@h", "http://u:@h"},
      {"http://h:80/path", "http://h:80/path"},
      {"h:3128", "h:3128"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_proxy_url_password(c.value), c.masked) << c.value;
}

TEST(RedactProxyArgument, OnlyPasswordArgumentsChange) {
  EXPECT_EQ(redact_proxy_argument("-Dhttp.proxyPassword=s3cret"), "-Dhttp.proxyPassword=***");
  EXPECT_EQ(redact_proxy_argument("-Dhttps.proxyPassword=s3cret"), "-Dhttps.proxyPassword=***");
  EXPECT_EQ(redact_proxy_argument("-Dhttp.proxyUser=alice"), "-Dhttp.proxyUser=alice");
  EXPECT_EQ(redact_proxy_argument("-jar"), "-jar");
}

}  // namespace
}  // namespace tarvin::utils
