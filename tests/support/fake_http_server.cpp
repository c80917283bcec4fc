/*
 * Runs a cpp-httplib server on its own thread and answers from a table of scripted handlers. Each
 * request is turned into a plain Request, logged, matched by exact method and path, and its
 * Response is then sent whole, late, cut short or stalled. One mutex guards the routes, the log
 * and the stopping flag; handlers run outside it. Stopping first wakes the waiting workers, then
 * ends the listener and joins its thread.
 */
#include "support/fake_http_server.hpp"

#include <algorithm>
#include <cstdlib>

#include <httplib.h>

#include "utils/platform/loopback_socket.hpp"

namespace tarvin::test {

// The packaged cpp-httplib listens with a backlog of 5, which drops the SYNs of a burst of
// connections (each then waits a second for its retry); listening again widens it.
class WideHttpServer : public httplib::Server {
 public:
  void widen_backlog() { ::listen(svr_sock_, 4096); }
};

int closed_loopback_port() {
  // Bound and closed again: nothing listens there until the system hands the port out anew.
  auto listener = utils::platform::LoopbackListener::bind();
  if (!listener) std::abort();
  auto port = listener->local_port();
  if (!port) std::abort();
  return *port;
}

namespace {

// The casts to unsigned char are needed because std::tolower is undefined for negative values,
// which a plain char above 127 may be.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string FakeHttpServer::Request::header(std::string_view name) const {
  // A linear scan, because the multimap orders its keys with case and a lookup by key would miss
  // "content-type" for "Content-Type".
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return {};
}

// Binds before the listener thread starts, so the port is known when the constructor returns, and
// then waits for the server to be running, so a test can connect right away.
FakeHttpServer::FakeHttpServer(std::size_t threads, std::string host)
    : server_(std::make_unique<WideHttpServer>()), host_(std::move(host)) {
  // The library takes ownership of the pool and deletes it when listening ends.
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_max_count(1'000'000);
  auto handle = [this](const httplib::Request& raw, std::string body, httplib::Response& out) {
    Request request;
    request.method = raw.method;
    request.path = raw.path;
    auto query_at = raw.target.find('?');
    if (query_at != std::string::npos) request.query = raw.target.substr(query_at + 1);
    for (const auto& [name, value] : raw.headers) request.headers.emplace(name, value);
    request.body = std::move(body);
    // The handler is copied out under the lock and called after its release: a slow one does not
    // hold up other requests, and one that calls requests() or route() does not deadlock.
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      // Logged before the route is looked up, so requests answered with 404 are counted as well.
      requests_.push_back(request);
      auto found = routes_.find({request.method, request.path});
      if (found != routes_.end()) handler = found->second;
    }
    Response response =
        handler ? handler(request)
                : Response{.status = 404, .body = "not found", .content_type = "text/plain"};
    answer(request, std::move(response), &out);
  };
  auto without_body = [handle](const httplib::Request& raw, httplib::Response& out) {
    handle(raw, raw.body, out);
  };
  // Read through a content reader, a body is taken whole: the library's plain handlers refuse a
  // form body over 8 KB with 413, and its limit is compiled into the packaged library.
  auto with_body = [handle](const httplib::Request& raw, httplib::Response& out,
                            const httplib::ContentReader& content) {
    // Returns before `handle`, so a refused multipart request does not appear in requests().
    if (raw.is_multipart_form_data()) {
      out.status = 501;
      out.set_content("multipart bodies are not taken", "text/plain");
      return;
    }
    std::string body;
    content([&](const char* data, std::size_t length) {
      body.append(data, length);
      return true;
    });
    handle(raw, std::move(body), out);
  };
  // One catch-all pattern per method sends everything to the same lambda; the real routing is the
  // lookup in routes_, which may therefore change while the server runs.
  server_->Get(".*", without_body);
  server_->Post(".*", with_body);
  server_->Put(".*", with_body);
  server_->Patch(".*", with_body);
  server_->Delete(".*", with_body);
  server_->Options(".*", without_body);

  port_ = server_->bind_to_any_port(host_);
  if (port_ <= 0) std::abort();
  server_->widen_backlog();
  listener_ = std::thread([this] {
    server_->listen_after_bind();
    // Lets stop() tell a listener that has already ended from one that has not started, since
    // is_running() is false for both.
    listen_returned_ = true;
  });
  for (int i = 0; i < 5000 && !server_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer() { stop(); }

void FakeHttpServer::stop() {
  {
    // Set under the mutex so that a worker between testing the flag and falling asleep cannot miss
    // the notification.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  // listen_after_bind may not have started yet; stop() only takes effect once it runs, and only
  // once (a second call while the loop winds down finds the socket gone and asserts).
  while (listener_.joinable()) {
    if (!listen_returned_ && !server_->is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // Reached once the loop is running or has returned. The join then makes the thread unjoinable,
    // which ends this loop and turns a later stop() into a no-op.
    server_->stop();
    listener_.join();
  }
}

// True when the whole delay passed, false when the server is stopping. The wait releases the
// mutex, so other workers go on meanwhile; once stopping_ is set, every call returns false at
// once.
bool FakeHttpServer::wait_or_stop(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  return !stopping_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

// Fills in the library's response, passed as void* so that the header need not include httplib. A
// delay comes first, and `stall_after` wins over `cut_after` when both are set.
void FakeHttpServer::answer(const Request&, Response response, void* raw_response) {
  auto& out = *static_cast<httplib::Response*>(raw_response);
  if (response.delay.count() > 0 && !wait_or_stop(response.delay)) {
    out.status = 503;
    return;
  }
  out.status = response.status;
  for (const auto& [name, value] : response.headers) out.set_header(name, value);
  if (response.stall_after) {
    std::size_t sent = std::min(*response.stall_after, response.body.size());
    // The provider runs after this function has returned, so it shares ownership of the body; a
    // reference to the local would dangle.
    auto body = std::make_shared<std::string>(std::move(response.body));
    out.set_content_provider(
        body->size(), response.content_type,
        [this, body, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // With a body of 300 bytes and stall_after 100, the call at offset 0 writes 100 bytes;
          // the next, at offset 100, waits for the stop and then gives up the connection.
          if (offset < sent) {
            sink.write(body->data() + offset, sent - offset);
            return true;
          }
          wait_or_stop(std::chrono::hours(1));
          return false;
        });
    return;
  }
  if (!response.cut_after) {
    out.set_content(std::move(response.body), response.content_type);
    return;
  }
  // Declare the whole length, send a part, then drop the connection.
  std::size_t cut = std::min(*response.cut_after, response.body.size());
  auto body = std::make_shared<std::string>(std::move(response.body));
  out.set_content_provider(
      body->size(), response.content_type,
      [body, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (offset < cut) {
          // With a body of 300 bytes and cut_after 100, the header promises 300, the call at
          // offset 0 sends min(300, 100) = 100, and the call at offset 100 returns false, which
          // drops the connection. A cut at or past the end sends the whole body.
          std::size_t n = std::min(length, cut - offset);
          sink.write(body->data() + offset, n);
          return true;
        }
        return false;
      });
}

void FakeHttpServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakeHttpServer::serve(std::string path, Response response) {
  route("GET", std::move(path),
        [response = std::move(response)](const Request&) { return response; });
}

void FakeHttpServer::serve_sequence(std::string path, std::vector<Response> responses) {
  // Shared, because the handler is copied for each request: a counter held by value would start at
  // 0 in every copy. It has its own mutex since workers may call at the same time.
  auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
  route("GET", std::move(path), [responses = std::move(responses), state](const Request&) {
    if (responses.empty()) return Response{.status = 404};
    std::lock_guard lock(state->first);
    // Two responses give the indexes 0, 1, 1 and so on, as the count is capped at the last one.
    // The empty list is handled above, where size() - 1 would wrap around.
    std::size_t index = std::min(state->second, responses.size() - 1);
    ++state->second;
    return responses[index];
  });
}

std::string FakeHttpServer::base_url() const {
  return "http://" + host_ + ":" + std::to_string(port_);
}

std::string FakeHttpServer::url(std::string_view path) const {
  return base_url() + std::string(path);
}

// Returns a copy taken under the lock, so the caller can walk it while more requests arrive.
std::vector<FakeHttpServer::Request> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeHttpServer::request_count(std::string_view path) const {
  std::lock_guard lock(mutex_);
  // Counts requests of any method, and the path is compared without its query.
  return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(),
                                                [&](const Request& r) { return r.path == path; }));
}

}  // namespace tarvin::test
