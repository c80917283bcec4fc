/*
 * Feeds raw bytes to the loopback callback server and checks what its handler saw, how serving
 * ended and what went back over the socket. serve_bytes() carries most tests: a client thread
 * sends a request and closes its sending side while the calling thread accepts the connection and
 * runs serve_connection() on it. A connection ends with the handler's response, with a refusal
 * that has an error status, or without an answer. The stop test sets up its own sockets because
 * its client must keep the connection open, and two tests check header building and query
 * splitting without a socket.
 */
#include "auth/providers/loopback_redirect_server.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "auth/sign_in_test_support.hpp"
#include "utils/platform/loopback_socket.hpp"

namespace tarvin::auth::providers {
namespace {

using test::RawConnection;
using utils::platform::LoopbackClock;
using utils::platform::LoopbackListener;
using namespace std::chrono_literals;
using namespace std::string_literals;

// What one served connection did: the requests the handler saw, how serving ended and the bytes
// the client got back.
struct Served {
  std::vector<CallbackRequest> requests;
  // Starts as success, since a default-constructed std::expected<void, E> holds no error;
  // serve_bytes() overwrites it with the real outcome.
  std::expected<void, LoopbackServerError> result;
  std::string answer;
};

// Serves one connection on which a client sends `bytes` and closes its sending side, with a
// handler that answers `response` or fails.
Served serve_bytes(std::string bytes, std::expected<CallbackResponse, utils::AnyError> response =
                                          CallbackResponse::text(200, "ok")) {
  // Bound before the client starts, so that the port is known and a connection made ahead of
  // accept() waits in the listener's queue.
  auto listener = LoopbackListener::bind();
  // EXPECT rather than ASSERT, because the fatal macros need a function that returns void.
  EXPECT_TRUE(listener);
  auto port = listener->local_port();
  Served served;
  // The client needs its own thread, since it waits for the answer while this thread does the
  // serving. It borrows locals and writes served.answer, so it must be joined before they are read
  // or go away.
  std::thread client([&] {
    RawConnection connection(*port);
    connection.send(bytes);
    connection.shutdown_write();
    served.answer = connection.read_all();
  });
  // The deadline turns a client that fails to connect into a failed check instead of a hang.
  auto connection = listener->accept(LoopbackClock::now() + 10s, {});
  EXPECT_TRUE(connection);
  served.result = serve_connection(std::move(*connection),
                                   [&](const CallbackRequest& request) {
                                     served.requests.push_back(request);
                                     return response;
                                   },
                                   {});
  client.join();
  return served;
}

TEST(HostileInputsLoopbackServer, ReadsOneRequestAndAnswersIt) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string target;
  };
  // Its size must match the Content-Length written in the last case; with fewer bytes than
  // announced, the case would become a body cut short.
  const std::string big_body(100'000, 'x');
  const Case cases[] = {
      {"a browser's GET",
       "GET /?code=a&state=b HTTP/1.1\r\nHost: localhost:1\r\nAccept: */*\r\n\r\n",
       "/?code=a&state=b"},
      {"bare line feeds", "GET /x?y HTTP/1.1\nHost: localhost\n\n", "/x?y"},
      {"HTTP/1.0 without headers", "GET /?code=1 HTTP/1.0\r\n\r\n", "/?code=1"},
      {"a blank line before the request", "\r\nGET / HTTP/1.1\r\n\r\n", "/"},
      {"a POST with a body", "POST /?code=1 HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
       "/?code=1"},
      {"a body larger than one read",
       "POST /?code=1 HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + big_body, "/?code=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Served served = serve_bytes(c.bytes);
    EXPECT_TRUE(served.result) << served.result.error().message();
    ASSERT_EQ(served.requests.size(), 1u);
    EXPECT_EQ(served.requests[0].target, c.target);
    // The whole answer is compared. The status line says HTTP/1.1 even to an HTTP/1.0 client, and
    // Content-Length 2 counts the bytes of `ok`.
    EXPECT_EQ(served.answer,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 2\r\n"
              "Connection: close\r\n\r\nok");
  }
}

TEST(HostileInputsLoopbackServer, RefusesWhatItCannotRead) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string_view error;
    std::string answer_start;  // "" when the client gets nothing
  };
  // Input that stops too early gets no answer, while input that can be judged gets an error
  // status. The oversized body is refused on its declared length, 1048577 being one more than 1024
  // * 1024, as no body bytes are sent. Literals with a NUL inside need the `s` suffix: read as a
  // plain C string, the garbage would end after its first four bytes and the bad header after `b`.
  const Case cases[] = {
      {"half a request line", "GET /?code=1 HTT", "IncompleteRequest", ""},
      {"a head without its blank line", "GET / HTTP/1.1\r\nHost: x\r\n", "IncompleteRequest", ""},
      {"a body cut short", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", "IncompleteRequest",
       ""},
      {"no method", " / HTTP/1.1\r\n\r\n", "InvalidRequest", "HTTP/1.1 400 "},
      {"garbage", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n"s, "InvalidRequest",
       "HTTP/1.1 400 "},
      {"a target with a control character", "GET /\x01 HTTP/1.1\r\n\r\n", "InvalidRequest",
       "HTTP/1.1 400 "},
      {"another protocol", "GET / HTTP/2.0\r\n\r\n", "InvalidRequest", "HTTP/1.1 505 "},
      {"a folded header", "GET / HTTP/1.1\r\nA: b\r\n  c\r\n\r\n", "InvalidRequest",
       "HTTP/1.1 400 "},
      {"a header without a colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", "InvalidRequest",
       "HTTP/1.1 400 "},
      {"a header value with a NUL", "GET / HTTP/1.1\r\nA: b\0c\r\n\r\n"s, "InvalidRequest",
       "HTTP/1.1 400 "},
      {"conflicting lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       "InvalidRequest", "HTTP/1.1 400 "},
      {"a length that is no number", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
       "InvalidRequest", "HTTP/1.1 400 "},
      {"an oversized body", "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", "InvalidRequest",
       "HTTP/1.1 413 "},
      {"a chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "InvalidRequest", "HTTP/1.1 501 "},
      {"an oversized head", "GET /" + std::string(70'000, 'a') + " HTTP/1.1\r\n\r\n",
       "InvalidRequest", "HTTP/1.1 431 "},
      {"endless headers", "GET / HTTP/1.1\r\n" + std::string(70'000, 'h'), "InvalidRequest",
       "HTTP/1.1 431 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Served served = serve_bytes(c.bytes);
    EXPECT_TRUE(served.requests.empty());
    ASSERT_FALSE(served.result);
    EXPECT_EQ(served.result.error().variant_name(), c.error);
    if (c.answer_start.empty()) {
      EXPECT_EQ(served.answer, "");
    } else {
      EXPECT_TRUE(served.answer.starts_with(c.answer_start)) << served.answer;
    }
  }
}

TEST(LoopbackServer, AConnectionWithoutARequestEndsCleanly) {
  // Zero bytes are no error, in contrast to half a request line, which ends as IncompleteRequest.
  // A browser may open a connection ahead of need and not use it.
  Served served = serve_bytes("");
  EXPECT_TRUE(served.result);
  EXPECT_TRUE(served.requests.empty());
  EXPECT_EQ(served.answer, "");
}

TEST(LoopbackServer, AFailedHandlerLeavesTheRequestUnanswered) {
  // The handler's error is wrapped, so its text follows `request handler failed: `, and the client
  // gets not even a status line.
  Served served = serve_bytes("GET /favicon.ico HTTP/1.1\r\n\r\n",
                              std::unexpected(utils::AnyError(utils::TextError("no query"))));
  ASSERT_FALSE(served.result);
  EXPECT_EQ(served.result.error().message(), "request handler failed: no query");
  EXPECT_EQ(served.answer, "");
}

TEST(LoopbackServer, WritesTheHandlersHeadersAsGiven) {
  // Unlike text(), build() adds no Content-Type, so the answer has the given header followed by
  // Content-Length and Connection. The blank in the value is sent unescaped.
  auto redirect = CallbackResponse::build(
      302, {{"Location", "https://account.ely.by/oauth2/code/success?appName=Tarvin Launcher"}},
      "");
  ASSERT_TRUE(redirect);
  Served served = serve_bytes("GET /?code=1 HTTP/1.1\r\n\r\n", *redirect);
  EXPECT_EQ(served.answer,
            "HTTP/1.1 302 Found\r\n"
            "Location: https://account.ely.by/oauth2/code/success?appName=Tarvin Launcher\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST(LoopbackServer, BuildsNoHeaderThatCouldSplitTheAnswer) {
  // A line break inside a value would end the header and let the rest pass as a new one, here a
  // Set-Cookie. NUL and DEL are refused too, as is a blank in a header name, while a tab and the
  // UTF-8 bytes of a launcher name are allowed.
  const std::string values[] = {"a\r\nSet-Cookie: x=1", "a\nb", "a\rb", "a\0b"s, "a\x7f"};
  for (const std::string& value : values) {
    auto response = CallbackResponse::build(302, {{"Location", value}}, "");
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "invalid header `Location`");
  }
  EXPECT_FALSE(CallbackResponse::build(200, {{"Bad Name", "x"}}, ""));
  EXPECT_TRUE(CallbackResponse::build(302, {{"Location", "https://x/?a=Лаунчер\tb"}}, ""));
}

TEST(LoopbackServer, StoppingEndsTheWaitForTheRequest) {
  auto listener = LoopbackListener::bind();
  ASSERT_TRUE(listener);
  RawConnection client(*listener->local_port());
  // No blank line follows, so the head stays incomplete and serve_connection() has to wait for
  // more.
  client.send("GET / HTTP/1.1\r\n");
  auto connection = listener->accept(LoopbackClock::now() + 10s, {});
  ASSERT_TRUE(connection);
  std::stop_source stop;
  std::thread stopper([&] {
    // Leaves serve_connection() time to start waiting, so that the stop interrupts a wait under
    // way.
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  bool called = false;
  auto result = serve_connection(
      std::move(*connection),
      [&](const CallbackRequest&) -> std::expected<CallbackResponse, utils::AnyError> {
        called = true;
        return CallbackResponse::text(200, "");
      },
      stop.get_token());
  // Joined before the result is asserted: a failed ASSERT returns at once, and destroying a
  // joinable std::thread terminates the program.
  stopper.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<LoopbackServerError::Read>());
  EXPECT_FALSE(called);
  EXPECT_EQ(client.read_all(), "");
}

TEST(LoopbackServer, FindsTheQueryOfTheTarget) {
  struct Case {
    std::string target;
    std::optional<std::string_view> query;
  };
  // The query runs from the first `?` to a `#` or the end, so `/?a?b` gives `a?b`. A `?` with
  // nothing after it gives an empty query, which differs from a target without one, where the
  // result is nullopt.
  const Case cases[] = {
      {"/?code=1", "code=1"}, {"/a/b?c=d&e", "c=d&e"},        {"/?", ""},
      {"/x?a=1#frag", "a=1"}, {"/favicon.ico", std::nullopt}, {"/?a?b", "a?b"},
  };
  for (const Case& c : cases) {
    CallbackRequest request{.method = "GET", .target = c.target, .headers = {}};
    EXPECT_EQ(request.query(), c.query) << c.target;
  }
}

}  // namespace
}  // namespace tarvin::auth::providers
