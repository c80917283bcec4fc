/*
 * Checks the HTTP client and its many-transfer driver against loopback servers whose answers,
 * delays and cut-offs the tests choose. The usual path is to register handlers on a
 * LoopbackServer, start it, build a client with the limits under test, send, and compare both the
 * result and what the handler saw. Blocking calls return a response or an HttpError; the Multi
 * tests instead start transfers and call drive() until their receivers have been told the outcome.
 * Handlers run on the server's own threads, so what they share with a test is atomic or guarded by
 * a mutex.
 */
#include "utils/net/http.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "support/fake_http_server.hpp"
#include "support/flooding_server.hpp"
#include "support/scripted_socket_server.hpp"
#include "support/temp_dir.hpp"
#include "utils/error_chain.hpp"
#include "utils/platform/os_error.hpp"

namespace tarvin::utils::http {
namespace {

using namespace std::chrono_literals;

// The packaged cpp-httplib listens with a backlog of 5, which drops the SYNs of a burst of
// connections (each then waits a second for its retry); listening again widens it.
struct WideServer : httplib::Server {
  // Needs the socket that binding creates, so it must come after bind_to_any_port(). The result of
  // listen() is ignored: a failure leaves the smaller backlog in place.
  void widen_backlog() { ::listen(svr_sock_, 1024); }
};

// A cpp-httplib server on 127.0.0.1 with a port of its own.
struct LoopbackServer {
  // The serving thread captures `this`, so a started LoopbackServer has to stay where it was
  // built.
  WideServer server;
  std::thread thread;
  // Zero until start() has bound the socket, so url() gives a usable address only after that.
  int port = 0;

  LoopbackServer() {
    // Keep-alive connections hold a worker each; leave room for many at once.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Without this, Nagle's algorithm may hold back small writes, which would disturb the tests
    // that measure time.
    server.set_tcp_nodelay(true);
  }
  // Binding happens on the calling thread, so the port is known and the socket is listening when
  // this returns; a request sent before the accept loop runs waits in the backlog. Handlers are
  // registered beforehand, because the server reads its routes from other threads without a lock.
  void start() {
    port = server.bind_to_any_port("127.0.0.1");
    server.widen_backlog();
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  // stop() makes the accept loop return, and only then can the join finish. The thread is not
  // joinable if start() was never called; destroying one that still is would end the process.
  ~LoopbackServer() {
    server.stop();
    if (thread.joinable()) thread.join();
  }
  // The path is appended as it stands, so it has to begin with a slash.
  std::string url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", port, path);
  }
};

// Uses EXPECT_TRUE because the ASSERT macros return without a value, which a function returning a
// Client cannot do.
Client make_client(ClientOptions options = {}) {
  auto client = Client::build(options);
  EXPECT_TRUE(client.has_value());
  return *client;
}

TEST(HttpClient, GetsBodyHeadersAndStatus) {
  LoopbackServer fake;
  // The handler reports what it received through response headers, so the request can be checked
  // from the client's side.
  fake.server.Get("/hello", [](const httplib::Request& request, httplib::Response& response) {
    response.set_header("X-Echo", request.get_header_value("X-Token"));
    response.set_header("X-Encoding-Asked", request.has_header("Accept-Encoding") ? "yes" : "no");
    response.set_content("hello world", "text/plain");
  });
  fake.start();
  Client client = make_client();

  auto response = client.send(Request::get(fake.url("/hello")).with_header("X-Token", "abc"));
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(response->body, "hello world");
  // Set as X-Echo and read as x-echo: header lookup ignores case, as HTTP requires.
  EXPECT_EQ(response->head.header("x-echo"), "abc");
  EXPECT_EQ(response->head.header("X-ENCODING-ASKED"), "no");
  // The length of "hello world" in bytes, taken from the response's Content-Length.
  EXPECT_EQ(response->head.content_length, 11u);
  EXPECT_EQ(response->head.url, fake.url("/hello"));
  EXPECT_FALSE(response->head.header("missing").has_value());
}

TEST(HttpClient, PostsBodiesWithTheirContentType) {
  LoopbackServer fake;
  fake.server.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
    // Joins type and body with a bar, so that one comparison covers both.
    response.set_content(request.get_header_value("Content-Type") + "|" + request.body,
                         "text/plain");
  });
  fake.start();
  Client client = make_client();

  auto json = client.send(Request::post_json(fake.url("/echo"), R"({"a":1})"));
  ASSERT_TRUE(json.has_value()) << json.error().message();
  EXPECT_EQ(json->body, R"(application/json|{"a":1})");

  // The body is already percent-encoded and must arrive unchanged: `a%20b` neither decoded nor
  // encoded a second time.
  auto form = client.send(
      Request::post(fake.url("/echo"), "application/x-www-form-urlencoded", "content=a%20b"));
  ASSERT_TRUE(form.has_value()) << form.error().message();
  EXPECT_EQ(form->body, "application/x-www-form-urlencoded|content=a%20b");

  std::string large(3 * 1024 * 1024, 'x');  // large enough for curl to think of 100-continue
  auto big = client.send(Request::post(fake.url("/echo"), "text/plain", large));
  ASSERT_TRUE(big.has_value()) << big.error().message();
  EXPECT_EQ(big->status(), 200);
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 3 MiB each.
  EXPECT_TRUE(big->body == "text/plain|" + large);
}

TEST(HttpClient, ErrorStatusIsAnErrorOnlyWhenAsked) {
  LoopbackServer fake;
  fake.server.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content("nope", "text/plain");
  });
  fake.server.Get("/origin", [](const httplib::Request&, httplib::Response& response) {
    // 523 has no standard reason phrase, which exercises the message that carries the number
    // alone.
    response.status = 523;
  });
  fake.start();
  Client client = make_client();

  auto response = client.get(fake.url("/missing"));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status(), 404);
  EXPECT_EQ(response->body, "nope");
  // A 404 is an ordinary response until error_for_status() is called. That call consumes the
  // response, so the body is checked before it.
  auto checked = std::move(*response).error_for_status();
  ASSERT_FALSE(checked.has_value());
  const HttpError& error = checked.error();
  EXPECT_EQ(error.kind(), HttpError::Kind::Status);
  EXPECT_EQ(error.status(), 404);
  EXPECT_FALSE(error.is_timeout());
  EXPECT_FALSE(error.is_connect());
  EXPECT_EQ(error.message(), fmt::format("HTTP status client error (404 Not Found) for url ({})",
                                         fake.url("/missing")));

  auto origin = client.get(fake.url("/origin"));
  ASSERT_TRUE(origin.has_value());
  auto origin_checked = std::move(*origin).error_for_status();
  ASSERT_FALSE(origin_checked.has_value());
  // The 5xx range reads as "server error" where 404 read as "client error", and the brackets hold
  // just 523.
  EXPECT_EQ(origin_checked.error().status(), 523);
  EXPECT_EQ(origin_checked.error().message(),
            fmt::format("HTTP status server error (523) for url ({})", fake.url("/origin")));
}

TEST(HttpClient, RefusedConnectionIsAConnectFailureWithItsOsCause) {
  Client client = make_client();
  std::string url = fmt::format("http://127.0.0.1:{}/x", test::closed_loopback_port());
  auto response = client.get(url);
  ASSERT_FALSE(response.has_value());
  const HttpError& error = response.error();
  EXPECT_EQ(error.kind(), HttpError::Kind::Transport);
  EXPECT_EQ(error.curl_code(), CURLE_COULDNT_CONNECT);
  EXPECT_TRUE(error.is_connect());
  EXPECT_FALSE(error.is_timeout());
  // The system's own code and words (Winsock's on Windows).
  const int refused = platform::socket_failure_code(platform::SocketFailure::ConnectionRefused);
  const std::string refused_text = IoError::from_os(refused).message();
  EXPECT_EQ(error.os_error(), refused);
  // The one-line description is the client's own; curl's words and the OS error are its causes.
  EXPECT_EQ(error.message(), fmt::format("error sending request for url ({})", url));
  // The causes form a chain of three: the client's sentence, then curl's words, then the operating
  // system's error. error_with_causes() joins them with a colon and a space.
  ASSERT_NE(error.source(), nullptr);
  EXPECT_EQ(error.source()->message(), error.transport_detail());
  ASSERT_NE(error.source()->source(), nullptr);
  EXPECT_EQ(error.source()->source()->message(), refused_text);
  EXPECT_EQ(utils::error_with_causes(error),
            fmt::format("error sending request for url ({}): {}: {}", url, error.transport_detail(),
                        refused_text));
  EXPECT_NE(error.full_description().find(platform::os_error_message(refused)), std::string::npos)
      << error.full_description();
}

TEST(HttpClient, FollowsRedirectsUpToTen) {
  LoopbackServer fake;
  // /hop/n redirects to /hop/n-1 and /hop/0 answers, so the number in the path is the number of
  // redirects needed.
  fake.server.Get(R"(/hop/(\d+))",
                  [](const httplib::Request& request, httplib::Response& response) {
                    int n = std::stoi(request.matches[1]);
                    if (n == 0) {
                      response.set_content("arrived", "text/plain");
                      return;
                    }
                    response.set_redirect(fmt::format("/hop/{}", n - 1), 302);
                    response.set_content("redirect body", "text/plain");
                  });
  fake.start();
  Client client = make_client();

  // Ten redirects mean eleven requests, from /hop/10 down to /hop/0, and that is still allowed.
  // The reported URL is the last one, not the one asked for.
  auto ten = client.get(fake.url("/hop/10"));
  ASSERT_TRUE(ten.has_value()) << ten.error().message();
  EXPECT_EQ(ten->status(), 200);
  EXPECT_EQ(ten->body, "arrived");
  EXPECT_EQ(ten->head.url, fake.url("/hop/0"));

  // One redirect more than the limit fails the whole request; the last redirect response is not
  // returned in its place.
  auto eleven = client.get(fake.url("/hop/11"));
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(eleven.error().curl_code(), CURLE_TOO_MANY_REDIRECTS);
  EXPECT_FALSE(eleven.error().is_connect());

  // With following switched off the 302 itself is the result, with its relative Location untouched
  // and its own body delivered.
  ClientOptions staying;
  staying.follow_redirects = false;
  auto first_hop = make_client(staying).get(fake.url("/hop/3"));
  ASSERT_TRUE(first_hop.has_value());
  EXPECT_EQ(first_hop->status(), 302);
  EXPECT_EQ(first_hop->head.header("Location"), "/hop/2");
  EXPECT_EQ(first_hop->body, "redirect body");
}

TEST(HttpClient, OnlyHttpAndHttpsAreSpoken) {
  // A file that is there: were the link followed, its bytes would come back.
  test::TempDir dir;
  test::write_file(dir.path() / "hostname", "local");
  const std::string path = (dir.path() / "hostname").generic_string();
  const std::string file_url = (path.starts_with('/') ? "file://" : "file:///") + path;
  LoopbackServer fake;
  fake.server.Get("/to-file", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(file_url, 302);
  });
  fake.start();
  Client client = make_client();

  auto redirected = client.get(fake.url("/to-file"));
  ASSERT_FALSE(redirected.has_value());
  // A curl built with HTTP and HTTPS alone (Windows') knows no file scheme and calls the link
  // malformed; one that knows it refuses it.
  bool knows_files = false;
  // curl's protocol list ends with a null pointer, which stops the loop.
  for (const char* const* name = curl_version_info(CURLVERSION_NOW)->protocols; *name; ++name)
    knows_files = knows_files || std::string_view(*name) == "file";
  EXPECT_EQ(redirected.error().curl_code(),
            knows_files ? CURLE_UNSUPPORTED_PROTOCOL : CURLE_URL_MALFORMAT);

  // Asked for directly, the file URL must give the same code whether or not curl knows the scheme,
  // unlike the redirect above.
  auto direct = client.get(file_url);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().curl_code(), CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_FALSE(direct.error().is_connect());
}

TEST(HttpClient, HeaderValuesWithControlCharactersAreRefusedBeforeSending) {
  LoopbackServer fake;
  std::atomic<int> requests{0};
  fake.server.Get("/x", [&](const httplib::Request&, httplib::Response&) { ++requests; });
  fake.start();
  Client client = make_client();

  // The value with a zero byte is built with its length of 3; from the plain literal the string
  // would end at that byte and hold just "a".
  for (std::string value :
       std::vector<std::string>{"a\r\nInjected: yes", std::string("a\0b", 3), "a\nb", "bell\a"}) {
    auto response = client.send(Request::get(fake.url("/x")).with_header("X-Value", value));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind(), HttpError::Kind::InvalidRequest);
    EXPECT_EQ(response.error().message(),
              fmt::format("invalid request for url ({}): the value of header `X-Value` holds a "
                          "control character",
                          fake.url("/x")));
  }
  // A space is not allowed in a header name, so names are checked as well as values.
  auto bad_name = client.send(Request::get(fake.url("/x")).with_header("X Value", "v"));
  ASSERT_FALSE(bad_name.has_value());
  EXPECT_EQ(bad_name.error().kind(), HttpError::Kind::InvalidRequest);
  // The handler never ran, which shows that the refusals came before anything was sent.
  EXPECT_EQ(requests.load(), 0);

  // Tab is the one control character that HTTP allows inside a header value, so this request has
  // to go through and raise the count to 1.
  auto tab = client.send(Request::get(fake.url("/x")).with_header("X-Value", "a\tb"));
  EXPECT_TRUE(tab.has_value());
  EXPECT_EQ(requests.load(), 1);
}

TEST(HttpClient, LateResponseHeadIsATimeoutAfterSending) {
  LoopbackServer fake;
  fake.server.Get("/slow", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(800ms);
    response.set_content("late", "text/plain");
  });
  fake.start();
  Client client = make_client({.response_head_timeout = 200ms});

  auto started = Clock::now();
  auto response = client.get(fake.url("/slow"));
  ASSERT_FALSE(response.has_value());
  // The handler sleeps for 800 ms, so finishing in under 700 ms shows that the client gave up at
  // its own 200 ms limit and did not wait for the late answer.
  EXPECT_LT(Clock::now() - started, 700ms);
  const HttpError& error = response.error();
  EXPECT_EQ(error.kind(), HttpError::Kind::ResponseTimeout);
  EXPECT_TRUE(error.is_timeout());
  EXPECT_FALSE(error.is_connect());
  // The first line is the same as for a refused connection; only the kind and the cause tell that
  // the head was late.
  EXPECT_EQ(error.message(), fmt::format("error sending request for url ({})", fake.url("/slow")));
  EXPECT_EQ(utils::error_with_causes(error),
            fmt::format("error sending request for url ({}): no response head within 200 ms of "
                        "sending the request",
                        fake.url("/slow")));
}

TEST(HttpClient, StopTokenCancelsAWaitingRequest) {
  LoopbackServer fake;
  fake.server.Get("/slow", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(800ms);
    response.set_content("late", "text/plain");
  });
  fake.start();
  Client client = make_client();

  std::stop_source stop;
  std::thread canceller([&] {
    // Gives the request time to reach the sleeping handler, so that the stop comes while the
    // client is waiting for an answer.
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  auto started = Clock::now();
  auto response = client.get(fake.url("/slow"), stop.get_token());
  // Joined before the assertions, since a failed ASSERT returns at once and destroying a joinable
  // thread ends the process.
  canceller.join();
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind(), HttpError::Kind::Cancelled);
  EXPECT_LT(Clock::now() - started, 700ms);
}

TEST(HttpClient, BodyCutShortOrResetIsAReceiveFailure) {
  // Only 500 of the 1000 declared bytes arrive. The head was complete, so the failure belongs to
  // the receiving phase.
  test::ScriptedSocketServer cut("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" +
                                 std::string(500, 'a'));
  Client client = make_client();
  auto response = client.get(cut.url());
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().curl_code(), CURLE_PARTIAL_FILE);
  EXPECT_EQ(response.error().phase(), HttpError::Phase::Receiving);
  EXPECT_FALSE(response.error().is_connect());

  // No byte of a response arrives, so the failure still counts as part of requesting and curl
  // gives a different code.
  test::ScriptedSocketServer nothing("");
  auto empty = client.get(nothing.url());
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().curl_code(), CURLE_GOT_NOTHING);
  EXPECT_EQ(empty.error().phase(), HttpError::Phase::Requesting);
}

TEST(HttpClient, StalledBodyIsATimeout) {
  LoopbackServer fake;
  std::atomic<bool> done{false};
  // Holds the body back for up to 100 rounds of 50 ms, about 5 seconds, or until the test sets
  // `done`.
  fake.server.Get("/stall", [&done](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(1000, "application/octet-stream",
                                  [&done](std::size_t, std::size_t, httplib::DataSink&) {
                                    // The head is out; the body never comes.
                                    for (int i = 0; i < 100 && !done; ++i)
                                      std::this_thread::sleep_for(50ms);
                                    return false;
                                  });
  });
  fake.start();
  Client client = make_client({.stall_timeout = std::chrono::seconds(1)});

  auto started = Clock::now();
  auto response = client.get(fake.url("/stall"));
  // Set before the assertions so that the provider ends soon on every path; otherwise shutting the
  // server down could wait for the rest of its 5 seconds.
  done = true;
  ASSERT_FALSE(response.has_value());
  // Under the provider's 5 seconds, so it was the client's one-second stall limit that ended the
  // transfer.
  EXPECT_LT(Clock::now() - started, 4s);
  EXPECT_EQ(response.error().curl_code(), CURLE_OPERATION_TIMEDOUT);
  EXPECT_TRUE(response.error().is_timeout());
}

TEST(HttpClient, WholeBodiesAreBoundedStreamedOnesAreNot) {
  LoopbackServer fake;
  fake.server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(4096, 'b'), "application/octet-stream");
  });
  fake.server.Get("/fits", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(1024, 'f'), "application/octet-stream");
  });
  fake.start();
  // The limit equals the size of /fits, which makes it inclusive: 1024 bytes pass and the 4096 of
  // /big do not.
  Client client = make_client({.receive_buffer = 1024, .max_response_body = 1024});

  auto fits = client.get(fake.url("/fits"));
  ASSERT_TRUE(fits.has_value()) << fits.error().message();
  EXPECT_EQ(fits->body, std::string(1024, 'f'));

  auto big = client.get(fake.url("/big"));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().message(),
            fmt::format("request or response body error for url ({})", fake.url("/big")));
  EXPECT_EQ(utils::error_with_causes(big.error()),
            fmt::format("request or response body error for url ({}): the response body is "
                        "larger than 1024 bytes",
                        fake.url("/big")));

  struct Counting final : TransferHandler {
    std::size_t bytes = 0;
    bool on_head(const ResponseHead&) override { return true; }
    bool on_body(std::span<const std::byte> block) override {
      bytes += block.size();
      return true;
    }
    void on_complete(std::expected<void, HttpError>) override {}
  } counting;
  // The same client and URL that just failed: max_response_body limits bodies collected in memory,
  // not those handed to a receiver block by block.
  auto streamed = client.send_to(Request::get(fake.url("/big")), counting);
  ASSERT_TRUE(streamed.has_value()) << streamed.error().message();
  EXPECT_EQ(counting.bytes, 4096u);
}

// A streamed body is bounded by its request's own limit: a longer declared length fails at the
// head, and no byte past the limit ever reaches the receiver.
TEST(HttpClient, AStreamedBodyStopsAtItsRequestsLimit) {
  constexpr std::uint64_t kLimit = 100'000;
  struct Counting final : TransferHandler {
    std::uint64_t bytes = 0;
    bool saw_head = false;
    // The assignment both records the head and supplies the `true` that lets the transfer go on.
    bool on_head(const ResponseHead&) override { return saw_head = true; }
    bool on_body(std::span<const std::byte> block) override {
      bytes += block.size();
      return true;
    }
    void on_complete(std::expected<void, HttpError>) override {}
  };
  Client client = make_client({.receive_buffer = 16 * 1024});
  // Runs once with a declared length of 10 GiB (10737418240 bytes) and once with none, where the
  // excess shows only while the bytes arrive. The trace prints 0 for the second case.
  for (std::optional<std::uint64_t> declared :
       {std::optional<std::uint64_t>(std::uint64_t{10} << 30), std::optional<std::uint64_t>()}) {
    SCOPED_TRACE(declared.value_or(0));
    test::FloodingServer flood({.declared_length = declared});
    Counting counting;
    auto sent = client.send_to(Request::get(flood.url()).with_max_body(kLimit), counting);
    // The server got rid of less than 32 MiB, so the client broke off the transfer and did not
    // read the flood to its end.
    EXPECT_LT(flood.wait_for_body_sent(), std::uint64_t{32} << 20);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().curl_code(), CURLE_FILESIZE_EXCEEDED);
    // The limit's words follow the client's one-line description, as failure texts show it.
    EXPECT_EQ(utils::error_with_causes(sent.error()),
              fmt::format("request or response body error for url ({}): the response body is "
                          "larger than 100000 bytes{}",
                          flood.url(), declared ? " (it declares 10737418240 bytes)" : ""));
    // A declared length over the limit fails before on_head() is called; without one the receiver
    // sees the head first.
    EXPECT_EQ(counting.saw_head, !declared);
    if (declared) {
      EXPECT_EQ(counting.bytes, 0u);
    } else {
      // Everything up to the block that would have crossed the limit.
      EXPECT_LE(counting.bytes, kLimit);
      // A block is at most 16384 bytes, so at least 83617 of the 100000 allowed bytes must have
      // been delivered before the one that was refused.
      EXPECT_GT(counting.bytes + 16 * 1024, kLimit);
    }
  }
}

TEST(HttpClient, PostWithoutATypeSendsNoContentType) {
  LoopbackServer fake;
  std::mutex mutex;
  std::vector<std::string> types;
  fake.server.Post("/echo", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex);
    types.push_back(request.has_header("Content-Type") ? request.get_header_value("Content-Type")
                                                       : "<none>");
    response.set_content("ok", "text/plain");
  });
  fake.start();
  Client client = make_client();
  // Filled in by hand because Request::post() takes a content type. Left to itself, curl would
  // label such a POST as application/x-www-form-urlencoded.
  Request bare;
  bare.method = Method::Post;
  bare.url = fake.url("/echo");
  ASSERT_TRUE(client.send(bare).has_value());
  ASSERT_TRUE(client.send(Request::post(fake.url("/echo"), "text/plain", "x")).has_value());
  EXPECT_EQ(types, (std::vector<std::string>{"<none>", "text/plain"}));
}

TEST(HttpClient, ConnectionsAreReusedAcrossRequests) {
  LoopbackServer fake;
  std::mutex mutex;
  std::set<int> remote_ports;
  fake.server.Get("/x", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex);
    // The remote port is the client's end of the connection, so the set's size counts the
    // connections used.
    remote_ports.insert(request.remote_port);
    response.set_content("x", "text/plain");
  });
  // Lets one connection serve more than the twenty requests below, so that the server does not
  // close it midway.
  fake.server.set_keep_alive_max_count(100);
  fake.start();
  Client client = make_client();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(client.get(fake.url("/x")).has_value());
  EXPECT_EQ(remote_ports.size(), 1u);
}

// Records what a transfer delivers.
struct Recorder : TransferHandler {
  std::vector<std::string> events;
  std::string body;
  // Lets a test check that blocks stay within the client's receive buffer.
  std::size_t largest_block = 0;
  bool stop_at_head = false;
  bool throw_in_body = false;
  // Empty until on_complete() is called; after that the inner value tells success from failure.
  std::optional<std::expected<void, HttpError>> result;

  // Returning false here ends the transfer, which then completes with an error.
  bool on_head(const ResponseHead& head) override {
    events.push_back(fmt::format("head {}", head.status));
    return !stop_at_head;
  }
  bool on_body(std::span<const std::byte> block) override {
    if (throw_in_body) throw std::runtime_error("receiver failed");
    // Blocks in a row leave a single "body" entry, so the expected events do not depend on how the
    // data was split. Looking at the last entry relies on on_head() having added one first.
    if (events.back() != "body") events.push_back("body");
    largest_block = std::max(largest_block, block.size());
    body.append(reinterpret_cast<const char*>(block.data()), block.size());
    return true;
  }
  void on_complete(std::expected<void, HttpError> r) override {
    // The outcome is read before the next line moves it away.
    events.push_back(r ? "complete" : "failed");
    result = std::move(r);
  }
};

TEST(HttpMulti, DrivesManyTransfersFromOneThread) {
  LoopbackServer fake;
  fake.server.Get(
      R"(/item/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        // Twenty such waits in a row would take 4 seconds, twice the bound checked below.
        std::this_thread::sleep_for(200ms);
        response.set_content(
            std::string(100'000, static_cast<char>('a' + std::stoi(request.matches[1]) % 26)),
            "application/octet-stream");
      });
  fake.start();
  Client client = make_client({.receive_buffer = 16 * 1024});
  Multi multi(client);

  // Created at full size before any transfer starts, since growing the vector would move receivers
  // that running transfers still use.
  std::vector<Recorder> recorders(20);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(multi.start(Request::get(fake.url(fmt::format("/item/{}", i))), recorders[i]));
  }
  EXPECT_EQ(multi.running(), 20u);
  auto started = Clock::now();
  // drive() may return before its deadline, for instance when one transfer completes, so it is
  // called until none is left.
  while (multi.running() > 0) {
    multi.drive(Clock::now() + 5s);
  }
  // Twenty delayed answers overlap instead of queueing one after another.
  EXPECT_LT(Clock::now() - started, 2s);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(recorders[i].events, (std::vector<std::string>{"head 200", "body", "complete"}));
    // Each item has its own letter, from 'a' for 0 to 't' for 19, so data delivered to the wrong
    // receiver would show.
    EXPECT_TRUE(recorders[i].body == std::string(100'000, static_cast<char>('a' + i % 26)));
    EXPECT_LE(recorders[i].largest_block, 16u * 1024);
  }
}

TEST(HttpMulti, ReceiverStopsCancelsAndThrows) {
  LoopbackServer fake;
  fake.server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(1'000'000, 'z'), "application/octet-stream");
  });
  fake.start();
  Client client = make_client();
  Multi multi(client);

  Recorder stopper;
  stopper.stop_at_head = true;
  ASSERT_TRUE(multi.start(Request::get(fake.url("/big")), stopper));
  while (multi.running() > 0) multi.drive(Clock::now() + 5s);
  // A receiver that stops at the head gets no body but is still told the outcome, as aborted.
  EXPECT_EQ(stopper.events, (std::vector<std::string>{"head 200", "failed"}));
  EXPECT_EQ(stopper.result->error().kind(), HttpError::Kind::Aborted);

  Recorder cancelled;
  auto id = multi.start(Request::get(fake.url("/big")), cancelled);
  ASSERT_TRUE(id);
  // Cancelling removes the transfer at once and without a call to on_complete(), so the receiver
  // records nothing, even when drive() runs again.
  multi.cancel(*id);
  EXPECT_EQ(multi.running(), 0u);
  // With no transfer left, drive() waits out its deadline and says so.
  EXPECT_EQ(multi.drive(Clock::now() + 50ms), Multi::DriveResult::Deadline);
  EXPECT_TRUE(cancelled.events.empty());

  Recorder thrower;
  thrower.throw_in_body = true;
  ASSERT_TRUE(multi.start(Request::get(fake.url("/big")), thrower));
  // What a receiver throws comes out of drive() to its caller, and the transfer is gone afterwards
  // rather than left half finished.
  EXPECT_THROW(
      {
        while (multi.running() > 0) multi.drive(Clock::now() + 5s);
      },
      std::runtime_error);
  EXPECT_EQ(multi.running(), 0u);

  // The driver is still usable afterwards.
  Recorder after;
  ASSERT_TRUE(multi.start(Request::get(fake.url("/big")), after));
  while (multi.running() > 0) multi.drive(Clock::now() + 5s);
  EXPECT_EQ(after.body.size(), 1'000'000u);
}

// Each finished transfer goes back to the caller before the other answers are read, so that the
// caller can start its next request at once; the answer left unread counts as not yet received.
TEST(HttpMulti, AFinishedTransferReturnsBeforeTheOtherReadyAnswersAreRead) {
  LoopbackServer fake;
  std::atomic<int> arrived{0};
  std::atomic<bool> go{false};
  fake.server.Get("/held", [&](const httplib::Request&, httplib::Response& response) {
    ++arrived;
    while (!go) std::this_thread::sleep_for(1ms);
    response.set_content("held", "text/plain");
  });
  fake.server.set_keep_alive_max_count(100);
  fake.start();
  // No stall clock: curl's own timers would read every transfer when they fire.
  Client client = make_client({.stall_timeout = std::nullopt});
  Multi multi(client);
  auto completed = [](const std::vector<Recorder>& recorders) {
    return std::ranges::count_if(recorders, [](const Recorder& r) { return r.result.has_value(); });
  };
  // Two requests held together, on two connections.
  auto send_two_held = [&](std::vector<Recorder>& recorders) {
    // Both are reset before the requests start: the helper runs twice, and a `go` left over from
    // the first pair would let the second be answered at once.
    arrived = 0;
    go = false;
    for (Recorder& recorder : recorders) {
      ASSERT_TRUE(multi.start(Request::get(fake.url("/held")), recorder));
    }
    // Requests only move while drive() runs, so it is called in short steps until both handlers
    // have been entered or 10 seconds have passed.
    auto give_up = Clock::now() + 10s;
    while (arrived < 2 && Clock::now() < give_up) multi.drive(Clock::now() + 10ms);
    ASSERT_EQ(arrived, 2);
  };
  // The first pair opens the connections, whose set-up timers then run out.
  std::vector<Recorder> opening(2);
  send_two_held(opening);
  go = true;
  while (completed(opening) < 2) multi.drive(Clock::now() + 5s);
  // Lets the timers run out; the drive() below then deals with them and must find nothing to
  // complete.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(multi.drive(Clock::now() + 10ms), Multi::DriveResult::Deadline);

  std::vector<Recorder> recorders(2);
  // The second pair can use the connections that the first one left open, so no new set-up timers
  // interfere.
  send_two_held(recorders);
  // Taken before the handlers are released, so any read of an answer happens later than this.
  const auto answered_at = Clock::now();
  go = true;
  std::this_thread::sleep_for(100ms);  // both answers are waiting now

  // Both answers are ready, yet the call returns after one; the second call completes the other.
  EXPECT_EQ(multi.drive(Clock::now() + 5s), Multi::DriveResult::Completed);
  EXPECT_EQ(completed(recorders), 1);
  // One answer has been read, but last_read_at() stays before the release for as long as the other
  // waits. It moves past that moment only after the second drive().
  EXPECT_LT(multi.last_read_at(), answered_at);
  EXPECT_EQ(multi.drive(Clock::now() + 5s), Multi::DriveResult::Completed);
  EXPECT_EQ(completed(recorders), 2);
  EXPECT_GT(multi.last_read_at(), answered_at);
  for (const Recorder& recorder : recorders) {
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"head 200", "body", "complete"}));
    EXPECT_EQ(recorder.body, "held");
  }
}

TEST(HttpMulti, WakeReturnsFromAnotherThread) {
  Client client = make_client();
  Multi multi(client);
  std::thread waker([&] {
    std::this_thread::sleep_for(50ms);
    multi.wake();
  });
  auto started = Clock::now();
  // There is no transfer at all here, so only wake() can end the call before its 5 seconds are
  // over.
  EXPECT_EQ(multi.drive(Clock::now() + 5s), Multi::DriveResult::Woken);
  EXPECT_LT(Clock::now() - started, 2s);
  waker.join();
}

// A receiver without room pauses its transfer: curl keeps the block and offers it again, whole,
// once resume_paused() is called from another thread; a receiver that then stops the transfer
// ends it as aborted.
TEST(HttpMulti, APausedTransferKeepsItsBlockUntilResumed) {
  LoopbackServer fake;
  std::string body(300'000, '\0');
  // With i * 7 alone the bytes would repeat every 256, and all 16 KiB blocks would look alike.
  // Adding i / 1000 makes them differ, so a block that is lost, repeated or out of place is
  // noticed.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 1000);
  fake.server.Get("/body", [&body](const httplib::Request&, httplib::Response& response) {
    response.set_content(body, "application/octet-stream");
  });
  fake.start();
  Client client = make_client({.receive_buffer = 16 * 1024});

  struct Pausing final : Recorder {
    std::atomic<bool> room{false};
    std::atomic<int> refusals{0};
    bool stop_when_resumed = false;
    // Returning false pauses the transfer and on_body() is not called for that block. The count
    // tells the test that a pause has really happened.
    bool has_room(std::size_t) override {
      if (room) return true;
      ++refusals;
      return false;
    }
    // Can only be reached once there is room, so stopping here tests a transfer that ends on the
    // very block it had kept.
    bool on_body(std::span<const std::byte> block) override {
      if (stop_when_resumed) return false;
      return Recorder::on_body(block);
    }
  };
  for (bool stop_when_resumed : {false, true}) {
    SCOPED_TRACE(stop_when_resumed);
    Multi multi(client);
    Pausing receiver;
    receiver.stop_when_resumed = stop_when_resumed;
    ASSERT_TRUE(multi.start(Request::get(fake.url("/body")), receiver).has_value());
    const auto give_up = Clock::now() + 30s;
    while (receiver.refusals == 0 && Clock::now() < give_up) multi.drive(Clock::now() + 20ms);
    ASSERT_GT(receiver.refusals.load(), 0);
    // The refused block must not have reached the receiver in part or in full.
    EXPECT_TRUE(receiver.body.empty());

    // Set before the resume, since the block is offered again and would otherwise be refused a
    // second time.
    receiver.room = true;
    // Called from another thread while the loop below may be waiting in a single drive() of up to
    // 30 seconds, so resuming has to cut that wait short too.
    std::thread resumer([&] { multi.resume_paused(); });
    while (!receiver.result && Clock::now() < give_up) multi.drive(give_up);
    resumer.join();
    ASSERT_TRUE(receiver.result.has_value());
    if (stop_when_resumed) {
      ASSERT_FALSE(receiver.result->has_value());
      EXPECT_EQ(receiver.result->error().kind(), HttpError::Kind::Aborted);
    } else {
      ASSERT_TRUE(receiver.result->has_value()) << receiver.result->error().message();
      EXPECT_TRUE(receiver.body == body);
    }
  }
}

}  // namespace
}  // namespace tarvin::utils::http
