// The shared test helpers behave as their headers promise.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/catalog_world.hpp"
#include "support/child_process.hpp"
#include "support/digest.hpp"
#include "support/eventually.hpp"
#include "support/fake_http_server.hpp"
#include "support/form_fields.hpp"
#include "support/loopback_only.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb/x_server.hpp"
#include "utils/json/json.hpp"
#include "utils/net/http.hpp"

namespace tarvin::test {
namespace {

using namespace std::chrono_literals;
using Response = FakeHttpServer::Response;

// A dump of 2x1 pixels, red then blue, as xwd writes it with the given layout: the 100-byte
// header (big-endian), no colour table, then each line `line_bytes` long, pixels LSB first.
std::string xwd_dump(std::uint32_t bits_per_pixel, std::uint32_t pixel_bytes,
                     std::uint32_t line_bytes) {
  // 25 words of 4 bytes make the 100-byte header; those not set below stay 0.
  std::vector<std::uint32_t> header(25, 0);
  header[0] = 100;  // header size
  header[1] = 7;    // version
  header[2] = 2;    // ZPixmap
  header[3] = 24;   // depth
  header[4] = 2;    // width
  header[5] = 1;    // height
  header[7] = 0;    // byte order: LSB first
  header[11] = bits_per_pixel;
  header[12] = line_bytes;
  header[14] = 0xff0000;  // red, green, blue masks
  header[15] = 0x00ff00;
  header[16] = 0x0000ff;
  std::string bytes;
  for (std::uint32_t value : header) {
    // Highest byte first: the header size 100 is written as 00 00 00 64 in hex.
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift & 0xff);
  }
  std::string line;
  // Lowest byte first: in three bytes red is 00 00 ff and blue ff 00 00. A fourth byte is 0.
  for (std::uint32_t pixel : {0xff0000U, 0x0000ffU}) {
    for (std::uint32_t i = 0; i < pixel_bytes; ++i)
      line += static_cast<char>(pixel >> (8 * i) & 0xff);
  }
  // Pads or cuts to the declared length. Two 3-byte pixels take 6 bytes: a length of 8 adds two
  // zeros, and 5 drops the last byte of the blue pixel.
  line.resize(line_bytes, '\0');
  return bytes + line;
}

TEST(XwdDump, ReadsWholeAndMergedPixelLayouts) {
  struct Case {
    const char* name;
    std::uint32_t bits_per_pixel, pixel_bytes, line_bytes;
    bool readable;
  };
  const Case cases[] = {
      {"32 bits in 4 bytes", 32, 4, 8, true},
      // A translucent pop-up over the window: xwd merges the visuals into 3-byte pixels.
      {"24 bits in 3 bytes, lines of 4 bytes a pixel", 24, 3, 8, true},
      {"24 bits in 3 bytes, packed lines", 24, 3, 6, true},
      {"16 bits", 16, 2, 4, false},
      {"lines shorter than their pixels", 24, 3, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = read_xwd(xwd_dump(c.bits_per_pixel, c.pixel_bytes, c.line_bytes));
    // An unreadable layout has to give no image, and then there are no pixels to compare.
    ASSERT_EQ(image.has_value(), c.readable);
    if (!image) continue;
    EXPECT_EQ(image->size(), QSize(2, 1));
    EXPECT_EQ(image->pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(image->pixelColor(1, 0), QColor(0, 0, 255));
  }
  // The whole dump has 100 + 8 bytes. The first 104 end after the red pixel, so the header
  // promises more than there is.
  EXPECT_FALSE(read_xwd(xwd_dump(32, 4, 8).substr(0, 104))) << "a cut dump";
}

TEST(FormFields, DecodesAsBrowsersEncode) {
  struct Case {
    std::string_view body;
    std::map<std::string, std::string> fields;
  };
  // The body is split before it is decoded, so %26 and %3D become part of the value and do not
  // separate fields. A name without "=" gets an empty value, hex digits may be of either case, and
  // only the first "=" of a pair splits it.
  const Case cases[] = {
      {"", {}},
      {"content=a+b%26c%3D%2B", {{"content", "a b&c=+"}}},
      {"a=1&b=&c", {{"a", "1"}, {"b", ""}, {"c", ""}}},
      {"t=%D0%AF%0A%0d%0a", {{"t", "\xd0\xaf\n\r\n"}}},
      // A "%" without two hex digits stays as it is.
      {"t=50%&u=%zz%4", {{"t", "50%"}, {"u", "%zz%4"}}},
      {"x=a=b", {{"x", "a=b"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(form_fields(c.body), c.fields) << c.body;
}

TEST(FakeHttpServer, ScriptedRoutesStatusesAndTheRequestLog) {
  FakeHttpServer server;
  // The request below adds "?x=1" and still gets this answer: routes match on the path, and the
  // query is logged apart from it.
  server.serve("/data/manifest.json", {.body = R"({"instances":[]})",
                                       .content_type = "application/json",
                                       .headers = {{"X-Test", "yes"}}});
  // The last answer repeats once the sequence is used up: three requests get 503, ok, ok.
  server.serve_sequence("/flaky", {{.status = 503, .body = "busy"}, {.body = "ok"}});
  server.route("POST", "/1/log", [](const FakeHttpServer::Request& request) {
    return Response{.status = 201, .body = "got " + request.body};
  });

  httplib::Client client(server.base_url());
  auto manifest = client.Get("/data/manifest.json?x=1", {{"User-Agent", "tests"}});
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->status, 200);
  EXPECT_EQ(manifest->body, R"({"instances":[]})");
  EXPECT_EQ(manifest->get_header_value("X-Test"), "yes");
  // A path without a route answers 404 and is logged like the others.
  EXPECT_EQ(client.Get("/nothing")->status, 404);
  EXPECT_EQ(client.Get("/flaky")->status, 503);
  EXPECT_EQ(client.Get("/flaky")->body, "ok");
  EXPECT_EQ(client.Get("/flaky")->body, "ok");
  auto posted = client.Post("/1/log", "content=hello", "application/x-www-form-urlencoded");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 201);
  EXPECT_EQ(posted->body, "got content=hello");

  auto log = server.requests();
  // One manifest, one unknown path, three flaky and one posted request, in the order they were
  // sent; the post is therefore entry 5.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/data/manifest.json");
  EXPECT_EQ(log[0].query, "x=1");
  // Sent as "User-Agent" and found in lower case: header names are compared without regard to
  // case.
  EXPECT_EQ(log[0].header("user-agent"), "tests");
  EXPECT_EQ(log[5].method, "POST");
  EXPECT_EQ(log[5].body, "content=hello");
  EXPECT_EQ(log[5].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(server.request_count("/flaky"), 3u);
}

TEST(FakeHttpServer, TakesAFormBodyOfAnySizeWhole) {
  FakeHttpServer server;
  server.route("POST", "/1/log", [](const FakeHttpServer::Request& request) {
    return Response{.body = std::to_string(request.body.size())};
  });
  httplib::Client client(server.base_url());
  // 8192 bytes is httplib's default limit for URL-encoded form bodies, so the sizes lie at it, one
  // byte above it and far beyond it. Each size includes the 8 bytes of "content=".
  for (const std::size_t size : {8192U, 8193U, 5'000'000U}) {
    SCOPED_TRACE(size);
    std::string body = "content=";
    // Running through the alphabet makes a lost or moved piece show in the comparison below, which
    // a single repeated letter would hide.
    for (std::size_t i = body.size(); i < size; ++i) body += static_cast<char>('a' + i % 26);
    auto posted = client.Post("/1/log", body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 200);
    EXPECT_EQ(posted->body, std::to_string(size));
    EXPECT_EQ(server.requests().back().body, body);
  }
}

TEST(FakeHttpServer, BodyCutMidwayDeclaresTheWholeLength) {
  FakeHttpServer server;
  // The answer declares 10000 bytes and sends 1234.
  server.serve("/cut.bin", {.body = std::string(10000, 'x'), .cut_after = 1234});
  std::string received;
  httplib::Client client(server.base_url());
  std::string declared;
  // The first callback sees the headers before any body arrives, and the second collects the
  // pieces. The declared length and the partial body thus stay known although the request as a
  // whole fails.
  auto result = client.Get(
      "/cut.bin",
      [&](const httplib::Response& response) {
        declared = response.get_header_value("Content-Length");
        return true;
      },
      [&](const char* data, std::size_t length) {
        received.append(data, length);
        return true;
      });
  EXPECT_FALSE(result);  // the connection ended before the declared length
  EXPECT_EQ(declared, "10000");
  EXPECT_EQ(received, std::string(1234, 'x'));
}

TEST(FakeHttpServer, DelayedAnswersRunConcurrentlyOnALargePool) {
  FakeHttpServer server(64);
  // Each delayed answer holds its worker until the server stops: all 64 requests come in only
  // when 64 workers serve at once.
  server.serve("/slow", {.body = "late", .delay = 10min});
  // Declared before the client threads, which count into it, so that it outlives them.
  std::atomic<int> answered = 0;
  std::vector<std::jthread> clients;
  for (int i = 0; i < 64; ++i) {
    clients.emplace_back([&] {
      httplib::Client client(server.base_url());
      // Longer than the delay, so no client gives up before the server answers.
      client.set_read_timeout(std::chrono::hours(1));
      if (auto response = client.Get("/slow"); response && response->status == 503) ++answered;
    });
  }
  // Stopping earlier could miss requests that had not arrived, and these would get no 503.
  EXPECT_TRUE(eventually([&] { return server.request_count("/slow") == 64; }));
  server.stop();  // ends every delay with 503
  // Destroying the jthreads joins them, so every answer is counted before the comparison.
  clients.clear();
  EXPECT_EQ(answered, 64);
}

TEST(FakeHttpServer, StopEndsPendingDelays) {
  auto server = std::make_unique<FakeHttpServer>();
  server->serve("/forever", {.delay = 10min});
  // The thread keeps its own copy of the address, because the server is destroyed while the
  // request still waits. How the request ends does not matter here.
  std::jthread client([url = server->base_url()] {
    httplib::Client c(url);
    c.Get("/forever");
  });
  while (server->request_count("/forever") == 0) std::this_thread::sleep_for(1ms);
  // The clock starts once the request is in the log, so there is a delay pending for the
  // destructor to end. 30 seconds is far below the 10 minutes it would take to run out.
  auto start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// Whether a TCP connection to `address`:`port` is accepted.
bool connects(const char* address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // Ports go into the address in network byte order.
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &to.sin_addr);
  // The result is kept so that the socket is closed on success and failure alike.
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  ::close(fd);
  return connected;
}

TEST(LoopbackOnly, EveryRequestForAnotherHostStaysHereIsRefusedAndReported) {
  // Stands before the first request and collects the attempts for the checks below. The next test
  // has no such object, and there an attempt fails the test.
  OutsideAttempts attempts;
  // The program's own client, whatever its proxy settings say.
  auto client = utils::http::Client::build();
  ASSERT_TRUE(client);
  // The lookup of the host is refused, so no answer comes back.
  EXPECT_FALSE(client->get("https://piston-meta.mojang.com/mc/game/version_manifest_v2.json"));
  // A child's own client, told to ignore any proxy and to use one that is not there.
  auto curl = ChildProcess::spawn(
      {.program = "/usr/bin/curl",
       .args = {"--silent", "--noproxy", "*", "http://libraries.minecraft.net/x.jar"},
       .env = {{"http_proxy", "http://10.0.0.1:3128"}, {"NO_PROXY", std::nullopt}}});
  ASSERT_TRUE(curl) << curl.error();
  auto ended = curl->wait_for(60s);
  ASSERT_TRUE(ended);
  // The child is covered as well, and neither proxy setting gives it a way out.
  EXPECT_NE(ended->code, 0);
  // An address needs no lookup: the connection lands here and is dropped.
  EXPECT_TRUE(connects("93.184.216.34", 443));
  // The same address on another port is refused, so only the attempt on 443 is expected in the
  // list.
  EXPECT_FALSE(connects("93.184.216.34", 8443));

  const std::vector<std::string> expected = {"DNS lookup of piston-meta.mojang.com",
                                             "DNS lookup of libraries.minecraft.net",
                                             "connection to 93.184.216.34:443"};
  // The attempts are not sure to be listed as soon as the requests have failed, one of them coming
  // from a child process, so the check is repeated until all three are there.
  EXPECT_TRUE(eventually([&] {
    const auto taken = attempts.taken();
    return std::ranges::all_of(expected, [&](const std::string& attempt) {
      return std::ranges::find(taken, attempt) != taken.end();
    });
  }));
  // Asked once more one by one, so that a failure names the missing attempt and shows the whole
  // list.
  for (const std::string& attempt : expected) {
    EXPECT_THAT(attempts.taken(), testing::Contains(attempt));
  }

  // Loopback itself is untouched.
  FakeHttpServer server;
  // The client that was refused above reaches a server on this machine, so the refusals were not a
  // fault of the client.
  server.serve("/here", {.body = "here"});
  auto here = client->get(server.url("/here"));
  ASSERT_TRUE(here);
  EXPECT_EQ(here->status(), 200);
}

TEST(LoopbackOnly, AnAttemptNobodyExpectsFailsTheRunningTest) {
  auto client = utils::http::Client::build();
  ASSERT_TRUE(client);
  // The inner expectation holds, as the request does fail; the one failure wanted is the report of
  // the attempt. The form for all threads also catches a report made outside the test's own
  // thread.
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
      EXPECT_FALSE(client->get("https://meta.fabricmc.net/v2/versions/loader")),
      "a request left loopback: DNS lookup of meta.fabricmc.net");
}

TEST(CatalogWorld, HandsOutNoAddressOutsideItself) {
  CatalogWorld world;
  if (!world.start()) GTEST_SKIP() << "no JDK";
  std::size_t addresses = 0;
  for (const auto& [path, bytes] : world.served()) {
    for (const std::string_view scheme : {"http://", "https://"}) {
      for (auto at = bytes.find(scheme); at != std::string::npos; at = bytes.find(scheme, at + 1)) {
        // The search starts behind the scheme, as it would otherwise stop at the scheme's own
        // slashes. What is compared is scheme, host and port, up to the first slash, quote or
        // space. An address that ends the document has no such character and is taken to the end.
        const auto end = bytes.find_first_of("/\"' ", at + scheme.size());
        EXPECT_EQ(bytes.substr(at, end - at), world.base_url()) << path;
        ++addresses;
      }
    }
  }
  // The version manifest alone lists hundreds.
  EXPECT_GT(addresses, 500u);
  // A version the fixtures hold is served with its own addresses moved here.
  const auto manifest =
      nlohmann::json::parse(world.served().at("/mc/game/version_manifest_v2.json"));
  for (const auto& listed : manifest["versions"]) {
    if (listed["id"] != "1.16.5") continue;
    // Without the world's base address this is the key of the document among the served ones; at()
    // throws when there is none.
    const std::string url = listed["url"];
    ASSERT_TRUE(url.starts_with(world.base_url()));
    const std::string& document = world.served().at(url.substr(world.base_url().size()));
    // Moving the addresses changes the document's bytes, so the listed hash has to be that of the
    // served text.
    EXPECT_EQ(sha1_hex(document), listed["sha1"]);
    const auto client = nlohmann::json::parse(document)["downloads"]["client"]["url"];
    EXPECT_EQ(client, world.url("/outside/piston-data.mojang.com/v1/objects/"
                                "37fd3c903861eeff3bc24b71eed48f828b5269c8/client.jar"));
  }
}

TEST(ChildProcessRunner, CapturesOutputAndExitCodeWithEnvironmentAndFolder) {
  TempDir dir;
  // The shell exits with 3 only if HOME_GONE is empty or unset. Were it set to something, the test
  // in brackets would fail and the code would be 1.
  auto child = ChildProcess::spawn({.program = "/bin/sh",
                                    .args = {"-c",
                                             "echo \"$GREETING\"; pwd; echo err >&2; "
                                             "[ -z \"$HOME_GONE\" ] && exit 3"},
                                    .env = {{"GREETING", "hi"}, {"HOME_GONE", std::nullopt}},
                                    .cwd = dir.path()});
  ASSERT_TRUE(child) << child.error();
  auto status = child->wait_for(30s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 3);
  // pwd may print the real path where the temporary folder is reached through a link, so the
  // expected path is resolved as well.
  EXPECT_EQ(child->stdout_text(), "hi\n" + std::filesystem::canonical(dir.path()).string() + "\n");
  EXPECT_EQ(child->stderr_text(), "err\n");
  // A program that cannot be started is an error of spawn itself, not a child with an exit code.
  EXPECT_FALSE(ChildProcess::spawn({.program = "/nonexistent/program"}));
}

TEST(ChildProcessRunner, SignalsAndTimeOuts) {
  // exec puts sleep in the shell's place, so the signal below reaches the process that is waited
  // for and no second one stays behind holding the output open.
  auto child =
      ChildProcess::spawn({.program = "/bin/sh", .args = {"-c", "echo ready; exec sleep 60"}});
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait_for_stdout("ready", 30s));
  // A wait that times out returns nothing and leaves the child running, so it can still be
  // signalled and waited for.
  EXPECT_FALSE(child->wait_for(20ms));
  child->send_signal(SIGTERM);
  auto status = child->wait_for(30s);
  ASSERT_TRUE(status);
  // Ended by a signal, so `exited` is false and the signal number is what counts.
  EXPECT_FALSE(status->exited);
  EXPECT_EQ(status->signal, SIGTERM);
  // Text that never came gives false after the child's end too, not an endless wait.
  EXPECT_FALSE(child->wait_for_stdout("never", 10ms));
}

}  // namespace
}  // namespace tarvin::test
