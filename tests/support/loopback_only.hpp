#pragma once

// Every test program runs in a network of its own that holds nothing but loopback, so no request
// of a test, of the programs it starts (the launcher, the world, a JVM) or of their children can
// reach another host, whatever their environment, proxy settings or libraries say. The test main
// moves the process there before anything else runs; children inherit it.
//
// In that network every address is local, and the outside world has a watchman that fails the
// running test: a name looked up through the system resolver (anything but "localhost") and a
// connection to port 80 or 443 of an address outside 127.0.0.0/8 are each reported as a test
// failure ("a request left loopback: ..."), then refused. A test that means to try the outside
// (the watchman's own test) takes the reports instead:
//
//   tarvin::test::OutsideAttempts attempts;          // while it lives, attempts are only kept
//   ... fetch "https://piston-meta.mojang.com/..." ...
//   EXPECT_THAT(attempts.taken(), Contains("DNS lookup of piston-meta.mojang.com"));

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvin::test {

// Enters the loopback-only network and starts the watchman; ends the program with the reason
// when the network cannot be made (that would leave the outside reachable). Called once, while
// the process has one thread.
void enter_loopback_only_network();

// Writes the launcher's endpoints file (for TARVIN_LAUNCHER_ENDPOINTS) with every fixed host at
// `base` and returns its path. The default base is a loopback port nothing listens on: every
// request fails at once, as an unreachable host's would.
std::filesystem::path write_endpoints_file(const std::filesystem::path& file,
                                           std::string_view base = "http://127.0.0.1:1");

class OutsideAttempts {
 public:
  OutsideAttempts();
  ~OutsideAttempts();
  OutsideAttempts(const OutsideAttempts&) = delete;
  OutsideAttempts& operator=(const OutsideAttempts&) = delete;

  // What was attempted since this object was made, in order ("DNS lookup of <name>",
  // "connection to <address>:<port>").
  std::vector<std::string> taken() const;
};

namespace detail {
// The watchman's finding: a test failure, or kept while an OutsideAttempts lives.
void report_outside_attempt(std::string what);
}  // namespace detail

}  // namespace tarvin::test
