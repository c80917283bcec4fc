#pragma once

// A scripted HTTP/1.1 server on 127.0.0.1 (port chosen by the system) standing in for a remote
// service:
//
//   tarvin::test::FakeHttpServer server;                      // 8 worker threads
//   server.serve("/data/instance_manifest.json", {.body = manifest_json});
//   server.serve("/slow.bin", {.body = bytes, .delay = 2s});
//   server.serve("/cut.bin", {.body = bytes, .cut_after = 100});   // sends 100 bytes, then closes
//   server.serve_sequence("/flaky", {{.status = 503}, {.body = "ok"}});
//   server.route("POST", "/1/log", [](const auto& request) { return Response{.body = "..."}; });
//   fetch(server.url("/data/instance_manifest.json"));
//   EXPECT_EQ(server.requests().size(), 1u);
//
// Request bodies of any size and type are taken whole (multipart ones are refused with 501).
// An unscripted path answers 404. A response with `delay` holds one worker thread for that long
// (ended early when the server stops): pass a thread count at least as large as the number of
// delayed requests that must be in flight at once. `cut_after` declares the whole body's length
// but sends only that many bytes before closing the connection; `stall_after` sends that many
// bytes and then goes quiet, holding the connection open until the server stops.
//
// The listen backlog is wide, TCP_NODELAY is on and keep-alive connections are not capped, so a
// burst of parallel clients is never slowed down by the server itself.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarvin::test {

class WideHttpServer;

// A loopback port with nothing listening on it (bound once, then released).
int closed_loopback_port();

class FakeHttpServer {
 public:
  struct Request {
    std::string method;
    std::string path;   // without the query
    std::string query;  // without "?"; "" when none
    std::multimap<std::string, std::string> headers;
    std::string body;

    // The first value of a header (names compare without case), or "".
    std::string header(std::string_view name) const;
  };

  struct Response {
    // Every member has an initializer, so designated initializers may name any subset.
    int status = 200;
    std::string body{};
    std::string content_type = "application/octet-stream";
    std::vector<std::pair<std::string, std::string>> headers{};
    std::chrono::milliseconds delay{0};
    std::optional<std::size_t> cut_after{};
    std::optional<std::size_t> stall_after{};
  };

  using Handler = std::function<Response(const Request&)>;

  // `host` is a loopback address: another one than 127.0.0.1 ("127.0.0.2") stands for a second
  // host.
  explicit FakeHttpServer(std::size_t threads = 8, std::string host = "127.0.0.1");
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // `handler` answers `method` requests for exactly `path`; a later call for the same pair
  // replaces the earlier one. Handlers run on the server's worker threads.
  void route(std::string method, std::string path, Handler handler);
  // The same answer to every GET of `path`.
  void serve(std::string path, Response response);
  // The answers in turn to successive GETs of `path`; the last one repeats.
  void serve_sequence(std::string path, std::vector<Response> responses);

  int port() const noexcept { return port_; }
  std::string base_url() const;                  // "http://<host>:<port>"
  std::string url(std::string_view path) const;  // base_url() + path

  // Every request so far, in arrival order.
  std::vector<Request> requests() const;
  std::size_t request_count(std::string_view path) const;

  // Ends every delay, stops accepting and waits for the workers; the destructor calls it.
  void stop();

 private:
  void answer(const Request& request, Response response, void* raw_response);
  bool wait_or_stop(std::chrono::milliseconds delay);

  std::unique_ptr<WideHttpServer> server_;
  std::thread listener_;
  std::atomic<bool> listen_returned_{false};
  std::string host_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::vector<Request> requests_;
};

}  // namespace tarvin::test
