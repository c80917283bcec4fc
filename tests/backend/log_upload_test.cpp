/*
 * Runs the log upload against a local fake HTTP server and checks both ends: the form body that
 * arrives there and the event that comes back on a channel. The fixture holds the server, a
 * service address pointing at it and one HTTP client; a test sets the server's answer first and
 * uploads after that. upload_log has sent its event by the time it returns, so the fixture looks
 * for it at once. The last test goes through upload_log_command instead, whose answers have to be
 * waited for.
 */
#include "backend/log_upload.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/run_loop.hpp"
#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"
#include "utils/runtime.hpp"

namespace tarvin::backend {
namespace {

namespace runtime = utils::runtime;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using utils::log::Level;
using Response = test::FakeHttpServer::Response;

class LogUpload : public ::testing::Test {
 protected:
  // The one event an upload of `text` sent.
  bridge::BackendEvent upload(std::string text) {
    auto [tx, rx] = runtime::channel<bridge::BackendEvent>();
    upload_log(client, service, std::make_shared<const std::string>(std::move(text)), tx);
    // The local sender has to go before the channel is read: only then does the second try_recv
    // give Closed instead of an empty channel. That one check shows both that no second event was
    // sent and that the upload kept no sender.
    tx = {};
    auto event = rx.try_recv();
    EXPECT_TRUE(event.has_value());
    EXPECT_EQ(rx.try_recv().error(), runtime::TryRecvError::Closed);
    // A missing event has already failed the test above. The BackendStopped returned then is
    // neither LogUploaded nor Notify, so the caller's own check fails too.
    return event ? std::move(*event) : bridge::BackendEvent{bridge::BackendStopped{}};
  }

  // Tests call this several times on one server and count on the newest answer being the one
  // served. The handler keeps its own copy of the response, as the parameter is gone when the
  // request comes in.
  void answer(Response response) {
    server.route("POST", std::string(kLogUploadPath),
                 [response](const test::FakeHttpServer::Request&) { return response; });
  }

  test::FakeHttpServer server;
  // Built from the server's address, so the server must stay declared above it: members are
  // initialised in the order of their declaration.
  utils::Url service = *utils::Url::parse(server.base_url());
  utils::http::Client client = *utils::http::Client::build();
};

TEST_F(LogUpload, PostsTheWholeLogAsAFormAndPassesTheLinkOn) {
  constexpr std::string_view kLink = "https://paste.example/AbC12?from=launcher&x=%20";
  // A success with a link counts as uploaded even when an error text comes along with it.
  answer(
      {.body =
           R"({"success":true,"url":"https://paste.example/AbC12?from=launcher&x=%20","error":"ignored"})",
       .content_type = "application/json"});

  const bridge::BackendEvent event =
      upload("[12:00:01] Loading ~/mods *fast* é+é & more\nline two\r\n");
  ASSERT_TRUE(std::holds_alternative<bridge::LogUploaded>(event));
  EXPECT_EQ(std::get<bridge::LogUploaded>(event).link, kLink);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/1/log");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // This is form encoding, not plain URL escaping: a space becomes "+", so a real "+" has to
  // become %2B. The "é" turns into its two UTF-8 bytes %C3%A9, "~" is escaped, "*" is not, and
  // "\r\n" is kept as %0D%0A.
  EXPECT_EQ(requests[0].body,
            "content=%5B12%3A00%3A01%5D+Loading+%7E%2Fmods+*fast*+%C3%A9%2B%C3%A9+%26+more%0Aline+"
            "two%0D%0A");

  // The secrets the launcher knows never reach the public paste.
  answer({.body = R"({"success":true,"url":"https://paste.example/s"})"});
  auto [tx, rx] = runtime::channel<bridge::BackendEvent>();
  const std::vector<std::string> secrets{"eyJ0b2tlbg", "refresh-1"};
  upload_log(client, service,
             std::make_shared<const std::string>("arg:eyJ0b2tlbg\nrefresh-1 arg:Steve"), tx,
             secrets);
  EXPECT_TRUE(std::holds_alternative<bridge::LogUploaded>(*rx.try_recv()));
  // Each secret becomes eight asterisks whatever its length (ten and nine characters here), even
  // where it directly follows other text such as "arg:". The server keeps earlier requests, so
  // back() picks the newest.
  EXPECT_EQ(server.requests().back().body, "content=arg%3A********%0A********+arg%3ASteve");

  // Nothing to say is still said.
  answer({.body = R"({"success":true,"url":"https://paste.example/e"})"});
  EXPECT_TRUE(std::holds_alternative<bridge::LogUploaded>(upload("")));
  EXPECT_EQ(server.requests().back().body, "content=");
}

// The service's answer decides, whatever the status; any other body is reported by a status that
// is not 2xx. A refusal or an unreadable answer is an error notice and an error line.
TEST_F(LogUpload, AnswersOfTheService) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string reason;  // empty: uploaded
  };
  // Shared by the 200 answers whose body is not the expected JSON: HTML, a doubled or missing
  // "success", or one that is a string.
  const std::string decode =
      "error decoding response body for url (" + server.url(kLogUploadPath) + ")";
  // Some rows are best read in pairs. A 500 with a proper link is an upload, while a 502 with HTML
  // is reported by its status; HTML under 200 has no bad status to report and becomes the decode
  // error. Without a link the answer's own error text is used, and "unknown error" if it has none.
  const std::vector<Case> cases = {
      {"refused", 200, R"({"success":false,"error":"Content too large"})", "Content too large"},
      {"refused without reason", 200, R"({"success":false,"error":null})", "unknown error"},
      {"success without link", 200, R"({"success":true})", "unknown error"},
      {"success without link but a reason", 200, R"({"success":true,"url":null,"error":"E"})", "E"},
      {"server error with a link", 500, R"({"success":true,"url":"https://paste.example/x"})", ""},
      {"html", 200, "<html><body>Hello</body></html>", decode},
      {"error page", 502, "<html><body>Bad gateway</body></html>",
       "HTTP status server error (502 Bad Gateway) for url (" + server.url(kLogUploadPath) + ")"},
      {"too large without a body", 413, "",
       "HTTP status client error (413 Payload Too Large) for url (" + server.url(kLogUploadPath) +
           ")"},
      {"redirect not followed", 304, "",
       "HTTP status unexpected (304 Not Modified) for url (" + server.url(kLogUploadPath) + ")"},
      {"success twice", 200, R"({"success":true,"success":true,"url":"https://paste.example/x"})",
       decode},
      {"success as text", 200, R"({"success":"true","url":"https://paste.example/x"})", decode},
      {"no success", 200, R"({"url":"https://paste.example/x"})", decode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer({.status = c.status, .body = c.body});
    // A new capture for each row, so a line logged by an earlier row cannot satisfy this one.
    test::LogCapture logs;
    const bridge::BackendEvent event = upload("log");
    if (c.reason.empty()) {
      ASSERT_TRUE(std::holds_alternative<bridge::LogUploaded>(event));
      EXPECT_EQ(std::get<bridge::LogUploaded>(event).link, "https://paste.example/x");
      EXPECT_TRUE(logs.with_target(kLogTarget).empty());
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<bridge::Notify>(event));
    const auto& notice = std::get<bridge::Notify>(event);
    EXPECT_EQ(notice.level, bridge::NotificationLevel::Error);
    // The notice holds the failure's own text; the log line its causes too.
    EXPECT_EQ(notice.text, "Upload failed: " + c.reason);
    EXPECT_TRUE(logs.contains(Level::Error, kLogTarget, "Failed to upload log: " + c.reason));
  }
}

TEST_F(LogUpload, NoConnectionIsTheClientsDescription) {
  // Replaces the fixture's address for this test only; the fake server still runs but is not
  // asked.
  service = *utils::Url::parse("http://127.0.0.1:" + std::to_string(test::closed_loopback_port()));
  test::LogCapture logs;
  const bridge::BackendEvent event = upload("log");
  ASSERT_TRUE(std::holds_alternative<bridge::Notify>(event));
  const std::string expected = "error sending request for url (" + service.href() + "1/log)";
  EXPECT_EQ(std::get<bridge::Notify>(event).text, "Upload failed: " + expected);
  // The ": " at the end shows that the log line goes on with the causes, which the exact
  // comparison of the notice above rules out there.
  EXPECT_TRUE(logs.contains(Level::Error, kLogTarget, "Failed to upload log: " + expected + ": "));
}

TEST_F(LogUpload, EachCommandGetsItsOwnAnswer) {
  // The link repeats the posted text: "content=first" without its first eight characters leaves
  // "first". Each link therefore tells which upload it answers.
  server.route("POST", std::string(kLogUploadPath), [](const test::FakeHttpServer::Request& r) {
    return Response{.body = R"({"success":true,"url":"https://paste.example/)" +
                            r.body.substr(std::string("content=").size()) + "\"}"};
  });
  auto [tx, rx] = runtime::channel<bridge::BackendEvent>();
  upload_log_command(client, service, std::make_shared<const std::string>("first"), tx, {});
  upload_log_command(client, service, std::make_shared<const std::string>("second"), tx, {});
  // With this sender gone the channel closes once both uploads are done, which ends the loop
  // below; otherwise it would wait out the 20 seconds.
  tx = {};
  std::vector<std::string> links;
  const auto deadline = runtime::Clock::now() + 20s;
  for (auto event = rx.recv_until(deadline); event; event = rx.recv_until(deadline)) {
    ASSERT_TRUE(std::holds_alternative<bridge::LogUploaded>(*event));
    links.push_back(std::get<bridge::LogUploaded>(*event).link);
  }
  // The two uploads may finish in either order.
  std::ranges::sort(links);
  EXPECT_THAT(links, ElementsAre("https://paste.example/first", "https://paste.example/second"));
}

}  // namespace
}  // namespace tarvin::backend
