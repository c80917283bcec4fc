// The shared test helpers behave as their headers promise.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include "support/child_process.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::test {
namespace {

using namespace std::chrono_literals;
using Response = FakeHttpServer::Response;

TEST(FakeHttpServer, ScriptedRoutesStatusesAndTheRequestLog) {
  FakeHttpServer server;
  server.serve("/data/manifest.json", {.body = R"({"instances":[]})",
                                       .content_type = "application/json",
                                       .headers = {{"X-Test", "yes"}}});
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
  EXPECT_EQ(client.Get("/nothing")->status, 404);
  EXPECT_EQ(client.Get("/flaky")->status, 503);
  EXPECT_EQ(client.Get("/flaky")->body, "ok");
  EXPECT_EQ(client.Get("/flaky")->body, "ok");
  auto posted = client.Post("/1/log", "content=hello", "application/x-www-form-urlencoded");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 201);
  EXPECT_EQ(posted->body, "got content=hello");

  auto log = server.requests();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/data/manifest.json");
  EXPECT_EQ(log[0].query, "x=1");
  EXPECT_EQ(log[0].header("user-agent"), "tests");
  EXPECT_EQ(log[5].method, "POST");
  EXPECT_EQ(log[5].body, "content=hello");
  EXPECT_EQ(log[5].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(server.request_count("/flaky"), 3u);
}

TEST(FakeHttpServer, BodyCutMidwayDeclaresTheWholeLength) {
  FakeHttpServer server;
  server.serve("/cut.bin", {.body = std::string(10000, 'x'), .cut_after = 1234});
  std::string received;
  httplib::Client client(server.base_url());
  std::string declared;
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
  server.serve("/slow", {.body = "late", .delay = 300ms});
  std::atomic<int> ok = 0;
  auto start = std::chrono::steady_clock::now();
  std::vector<std::jthread> clients;
  for (int i = 0; i < 64; ++i) {
    clients.emplace_back([&] {
      httplib::Client client(server.base_url());
      auto response = client.Get("/slow");
      if (response && response->body == "late") ++ok;
    });
  }
  clients.clear();
  EXPECT_EQ(ok, 64);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms * 16);
}

TEST(FakeHttpServer, StopEndsPendingDelays) {
  auto server = std::make_unique<FakeHttpServer>();
  server->serve("/forever", {.delay = 10min});
  std::jthread client([url = server->base_url()] {
    httplib::Client c(url);
    c.Get("/forever");
  });
  while (server->request_count("/forever") == 0) std::this_thread::sleep_for(1ms);
  auto start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(ChildProcessRunner, CapturesOutputAndExitCodeWithEnvironmentAndFolder) {
  TempDir dir;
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
  EXPECT_EQ(child->stdout_text(), "hi\n" + std::filesystem::canonical(dir.path()).string() + "\n");
  EXPECT_EQ(child->stderr_text(), "err\n");
  EXPECT_FALSE(ChildProcess::spawn({.program = "/nonexistent/program"}));
}

TEST(ChildProcessRunner, SignalsAndTimeOuts) {
  auto child =
      ChildProcess::spawn({.program = "/bin/sh", .args = {"-c", "echo ready; exec sleep 60"}});
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait_for_stdout("ready", 30s));
  EXPECT_FALSE(child->wait_for(20ms));
  child->send_signal(SIGTERM);
  auto status = child->wait_for(30s);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->exited);
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_FALSE(child->wait_for_stdout("never", 10ms));
}

}  // namespace
}  // namespace tarvin::test
