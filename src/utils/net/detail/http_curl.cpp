/*
 * Runs HTTP requests on curl's multi socket interface. MultiCore::start() turns a request into a
 * configured easy handle plus a Transfer kept by id, and drive() waits on the sockets and timers
 * curl asked for and feeds their readiness back to it. Inside those calls curl runs the callbacks
 * below, which record progress in the Transfer and pass head and body to the handler; drive() then
 * detaches ended transfers and reports them through on_complete. ClientCore pools idle drivers
 * with their open connections and shares DNS, TLS session and public suffix data between them. A
 * driver's transfers and curl handles have no lock, so start(), cancel() and drive() on one driver
 * must not overlap.
 */
#include "utils/net/detail/http_curl.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "utils/platform/target_platform.hpp"
#include "utils/text/text.hpp"

namespace tarvin::utils::http::detail {

// One request in flight, with what its callbacks have seen so far.
struct Transfer {
  MultiCore* owner = nullptr;
  Multi::TransferId id = 0;
  CURL* easy = nullptr;
  // Owned here: curl keeps only the pointer, so the list has to live as long as the handle uses
  // it.
  curl_slist* header_list = nullptr;
  // Not owned; it must stay alive until on_complete has returned or the transfer is cancelled.
  TransferHandler* handler = nullptr;
  // The URL as requested, used in errors; the URL reached after redirects goes to `head.url`.
  std::string url;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  bool has_upload = false;
  std::optional<std::uint64_t> max_body;
  // Counts only blocks that were within `max_body` and had room, so it never exceeds `max_body`
  // and a paused block is not counted twice.
  std::uint64_t body_bytes = 0;
  // The engine's own reason for stopping the transfer (a body past `max_body`).
  std::optional<HttpError> refusal;

  // The connection of the current hop was ready and the request went out.
  bool request_sent = false;
  // Between sending a request and the end of its response head.
  bool awaiting_head = false;
  // Set once the final head is complete, even if it is then refused for its length. Until then
  // on_write drops body data, and afterwards a failure counts as Receiving.
  bool head_delivered = false;
  bool stopped_by_handler = false;
  // The handler had no room for the block curl keeps.
  bool paused = false;
  int redirects = 0;
  // Empty while the clock is not running: before the request is out, after the head has ended, or
  // when the client sets no limit.
  std::optional<Clock::time_point> head_deadline;
  ResponseHead head;
  // An exception caught in a callback, since it must not unwind through curl's C frames. The
  // driver rethrows it once curl has returned.
  std::exception_ptr failure;

  Transfer() = default;
  // curl holds raw pointers to this object and to `error_buffer`, so it must stay in place; moving
  // the unique_ptr that owns it is fine.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    // Resetting or freeing the handle comes first, so that it no longer refers to the header list
    // and error buffer that go next. The handle must already be out of the multi, which detach()
    // sees to.
    if (easy != nullptr) owner->recycle(easy);
    curl_slist_free_all(header_list);
  }

  void arm_head_deadline() {
    if (const auto& limit = owner->client.options.response_head_timeout) {
      head_deadline = Clock::now() + *limit;
    }
  }
};

namespace {

// Applied to the first URL and to redirect targets alike, so a redirect cannot lead to another
// scheme. It is passed to curl through data(), which works because a literal ends in a null
// character.
constexpr std::string_view kProtocols = "http,https";

// A header line as curl hands it over, without its line end.
std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

// Failures that can only happen while the connection of a hop is being made ready.
bool is_connect_code(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    // Timeout, send and receive errors can also come later in a transfer, so
    // finish_done_transfers() pairs this test with `request_sent`: a timeout before the request
    // went out is Connecting, one after it is Requesting.
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PROXY:
    case CURLE_HTTP2: return true;
    default: return false;
  }
}

// Has to agree with what curl does under the FOLLOWLOCATION and MAXREDIRS options set in start().
// A true result hides this head and its body from the handler, so a wrong one would lose the real
// response or deliver two heads. 304 is excluded because it answers a conditional request and is
// no redirect.
bool follows(const Transfer& t, std::uint16_t status, const ResponseHead& head, int redirects) {
  return t.owner->client.options.follow_redirects && status >= 300 && status < 400 &&
         status != 304 && head.header("location").has_value() && redirects < kMaxRedirects;
}

Transfer* transfer_of(void* pointer) { return static_cast<Transfer*>(pointer); }

// Called for each hop once its connection is ready, just before the request goes out. Without a
// body the head clock starts here; with one, on_progress starts it.
int on_prereq(void* pointer, char*, char*, int, int) {
  Transfer* t = transfer_of(pointer);
  t->request_sent = true;
  t->awaiting_head = true;
  t->head_deadline.reset();
  if (!t->has_upload) t->arm_head_deadline();
  return CURL_PREREQFUNC_OK;
}

// The response-head clock starts once the request, body included, is out.
int on_progress(void* pointer, curl_off_t, curl_off_t, curl_off_t upload_total,
                curl_off_t uploaded) {
  Transfer* t = transfer_of(pointer);
  // Arms once, as a later call finds the deadline set and cannot push it back. With 400 of 1000
  // body bytes sent nothing happens; at 1000 the clock starts.
  if (t->awaiting_head && !t->head_deadline && uploaded >= upload_total) t->arm_head_deadline();
  return 0;
}

// Called at the blank line that ends a head. An interim or followed head stops here; any other is
// completed with its URL and length and given to the handler.
void end_of_head(Transfer& t) {
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return;  // an interim head; the real one follows
  t.awaiting_head = false;
  t.head_deadline.reset();
  t.head.status = static_cast<std::uint16_t>(status);
  if (follows(t, t.head.status, t.head, t.redirects)) {
    ++t.redirects;
    // The next hop may need a new connection, so a failure before its on_prereq is again a connect
    // failure.
    t.request_sent = false;
    return;
  }
  char* effective = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    t.head.url = effective;
  }
  // curl gives -1 for an unknown length, and `content_length` is then left as it was.
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0) {
    t.head.content_length = static_cast<std::uint64_t>(length);
  }
  t.head_delivered = true;
  // A length announced above the limit ends the transfer before the handler sees the head. A body
  // without an announced length is caught by on_write as it grows.
  if (t.max_body && t.head.content_length > *t.max_body) {
    t.refusal = HttpError::body_too_large(t.url, *t.max_body, t.head.content_length);
    return;
  }
  if (!t.handler->on_head(t.head)) t.stopped_by_handler = true;
}

// Called by curl once per header line. Returning anything but `length` makes curl fail the
// transfer, and the flags in the Transfer then tell finish_done_transfers() the real reason.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* pointer) {
  Transfer* t = transfer_of(pointer);
  const std::size_t length = size * count;
  const std::string_view line = without_line_end(std::string_view(data, length));
  try {
    if (line.starts_with("HTTP/")) {
      // Each status line starts a new head, so headers of an interim response or an earlier hop do
      // not mix with those of the final one.
      t->head = ResponseHead{};
      return length;
    }
    std::string_view content = utils::trim_ows(line);
    if (content.empty()) {
      if (t->head_delivered) return length;  // the trailers' end
      end_of_head(*t);
      return t->stopped_by_handler || t->refusal ? 0 : length;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !t->head.headers.empty()) {
      auto& value = t->head.headers.back().value;  // an obsolete folded line
      value += ' ';
      value += content;
      return length;
    }
    std::size_t colon = line.find(':');
    // A line without a colon is skipped and does not fail the response.
    if (colon == std::string_view::npos) return length;
    t->head.headers.push_back(Header{std::string(utils::trim_ows(line.substr(0, colon))),
                                     std::string(utils::trim_ows(line.substr(colon + 1)))});
    return length;
  } catch (...) {
    t->failure = std::current_exception();
    return 0;
  }
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* pointer) {
  Transfer* t = transfer_of(pointer);
  const std::size_t length = size * count;
  if (!t->head_delivered) return length;  // nothing of a response we did not follow reaches us
  // Subtracting keeps the test free of overflow, as `body_bytes` never exceeds the limit. With a
  // limit of 100 and 90 bytes taken, a block of 10 passes and one of 11 is refused whole.
  if (t->max_body && length > *t->max_body - t->body_bytes) {
    t->refusal = HttpError::body_too_large(t->url, *t->max_body);
    return 0;
  }
  try {
    // Asked before the block is counted or handed over, because curl keeps a paused block and
    // offers the same bytes again after resume_paused_transfers().
    if (!t->handler->has_room(length)) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t->body_bytes += length;
    if (!t->handler->on_body({reinterpret_cast<const std::byte*>(data), length})) {
      t->stopped_by_handler = true;
      return 0;
    }
    return length;
  } catch (...) {
    t->failure = std::current_exception();
    return 0;
  }
}

// The access kind is ignored: shared and exclusive requests both take the plain mutex of that data
// kind, since the unlock callback is not told which one it was.
void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* pointer) {
  static_cast<ClientCore*>(pointer)->share_locks[data].lock();
}
void unlock_share(CURL*, curl_lock_data data, void* pointer) {
  static_cast<ClientCore*>(pointer)->share_locks[data].unlock();
}

// Builds the list that the caller then owns; it is null, and still a success, when there is
// nothing to send. Names and values are checked first, because a line break inside one would start
// another header line.
std::expected<curl_slist*, HttpError> header_list_for(const Request& request) {
  curl_slist* list = nullptr;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    // On failure curl_slist_append leaves the old list untouched, so `list` still holds it and the
    // catch below frees it.
    if (next == nullptr) throw std::bad_alloc();
    list = next;
  };
  try {
    for (const Header& header : request.headers) {
      if (!valid_header_name(header.name)) {
        curl_slist_free_all(list);
        return std::unexpected(HttpError::invalid_request(
            request.url, fmt::format("invalid header name {}", debug_quote(header.name))));
      }
      if (!valid_header_value(header.value)) {
        curl_slist_free_all(list);
        return std::unexpected(HttpError::invalid_request(
            request.url,
            fmt::format("the value of header `{}` holds a control character", header.name)));
      }
      // "Name:" alone would remove the header; "Name;" sends it empty.
      append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    if (request.method == Method::Post) {
      // Never wait for a "100 Continue" before sending a body.
      append("Expect:");
      // curl would label any POST a form; a request that names no type sends none.
      const bool typed = std::ranges::any_of(request.headers, [](const Header& header) {
        return utils::ascii_iequals(header.name, "content-type");
      });
      if (!typed) append("Content-Type:");
    }
  } catch (...) {
    curl_slist_free_all(list);
    throw;
  }
  return list;
}

}  // namespace

bool ensure_curl_initialised() {
  // Runs once, even with several threads calling, and a failure is remembered and not tried again.
  static const bool initialised = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
  return initialised;
}

// ---- ClientCore ---------------------------------------------------------------------------------

ClientCore::ClientCore(ClientOptions options_in) : options(std::move(options_in)) {
  share = curl_share_init();
  if (share == nullptr) return;
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share);
  curl_share_setopt(share, CURLSHOPT_USERDATA, this);
  // Connections are not shared across threads (curl does not support it); each multi driver
  // keeps its own, and the pool below hands drivers back out with their connections open.
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_PSL);
}

ClientCore::~ClientCore() {
  // The pooled drivers hold easy handles that use the share, and curl will not free a share that
  // is still in use, so they have to go first.
  idle.clear();
  if (share != nullptr) curl_share_cleanup(share);
}

std::unique_ptr<MultiCore> ClientCore::lease() {
  {
    std::lock_guard lock(pool_mutex);
    if (!idle.empty()) {
      // Takes the driver returned last, whose connections have had the least time to go stale.
      auto multi = std::move(idle.back());
      idle.pop_back();
      return multi;
    }
  }
  return std::make_unique<MultiCore>(*this);
}

void ClientCore::give_back(std::unique_ptr<MultiCore> multi) {
  constexpr std::size_t kMaxIdle = 16;
  // A driver that still has transfers is destroyed here, which ends them without on_complete. The
  // same happens to an idle driver once 16 are kept.
  if (multi->running() != 0) return;
  std::lock_guard lock(pool_mutex);
  if (idle.size() < kMaxIdle) idle.push_back(std::move(multi));
}

// ---- MultiCore ----------------------------------------------------------------------------------

namespace {

platform::SocketWaiter new_waiter() {
  auto waiter = platform::SocketWaiter::create();
  if (!waiter) throw std::bad_alloc();
  return std::move(*waiter);
}

int on_socket(CURL*, curl_socket_t socket, int what, void* pointer, void*) {
  static_cast<MultiCore*>(pointer)->watch(socket, what);
  return 0;
}

// curl calls this when its next timeout changes: a negative value means no timer, 0 means as soon
// as possible. Adding a handle sets such a timer, and that is how a started transfer gets going in
// the next drive().
int on_timer(CURLM*, long timeout_ms, void* pointer) {
  auto* core = static_cast<MultiCore*>(pointer);
  if (timeout_ms < 0) {
    core->timer_due.reset();
  } else {
    core->timer_due = Clock::now() + std::chrono::milliseconds(timeout_ms);
  }
  return 0;
}

}  // namespace

// Driven socket by socket: a transfer whose answer arrives is read, finished and handed back on
// its own, without waiting for every other ready transfer to be read first.
MultiCore::MultiCore(ClientCore& client_in) : client(client_in), waiter(new_waiter()) {
  multi = curl_multi_init();
  if (multi == nullptr) throw std::bad_alloc();
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, on_socket);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, on_timer);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
}

void MultiCore::watch(curl_socket_t socket, int what) {
  const auto native = static_cast<platform::NativeSocket>(socket);
  auto found = std::ranges::find(watched, native, &platform::SocketInterest::socket);
  if (what == CURL_POLL_REMOVE) {
    // The order of `watched` does not matter, so the last entry fills the gap and nothing else is
    // shifted.
    if (found != watched.end()) {
      *found = watched.back();
      watched.pop_back();
    }
    return;
  }
  platform::SocketInterest interest{native, (what & CURL_POLL_IN) != 0,
                                    (what & CURL_POLL_OUT) != 0};
  if (found == watched.end()) {
    watched.push_back(interest);
  } else {
    *found = interest;
  }
}

// The count of running transfers is not used; finished ones are found through curl's message
// queue.
void MultiCore::act(curl_socket_t socket, int events) {
  int still_running = 0;
  curl_multi_socket_action(multi, socket, events, &still_running);
}

void MultiCore::run_due_timers() {
  if (!timer_due || Clock::now() < *timer_due) return;
  timer_due.reset();  // curl sets the next one while it runs these
  act(CURL_SOCKET_TIMEOUT, 0);
}

MultiCore::~MultiCore() {
  // Handlers get no on_complete for these transfers. The steps depend on each other: handles leave
  // the multi first, clearing the map then recycles them into `spare_easy` or frees them, and the
  // loop after that frees the spares. Clearing cannot be left to the members' own destruction,
  // because `spare_easy` would be gone before `transfers`.
  for (auto& [id, transfer] : transfers) curl_multi_remove_handle(multi, transfer->easy);
  transfers.clear();
  for (CURL* easy : spare_easy) curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
}

CURL* MultiCore::fresh_easy() {
  if (spare_easy.empty()) return curl_easy_init();
  CURL* easy = spare_easy.back();
  spare_easy.pop_back();
  return easy;
}

void MultiCore::recycle(CURL* easy) {
  // A reset handle spares the next transfer the set-up of a new one: its allocations, among them
  // the receive buffer, and their first touch.
  constexpr std::size_t kMaxSpare = 64;
  if (spare_easy.size() >= kMaxSpare) {
    curl_easy_cleanup(easy);
    return;
  }
  curl_easy_reset(easy);
  spare_easy.push_back(easy);
}

std::size_t MultiCore::running() const noexcept { return transfers.size(); }

// Only queues the transfer; nothing is sent until drive() runs. Invalid headers come back as the
// returned error and the handler is not called, while running out of resources throws.
std::expected<Multi::TransferId, HttpError> MultiCore::start(const Request& request,
                                                             TransferHandler& handler) {
  auto headers = header_list_for(request);
  if (!headers) return std::unexpected(std::move(headers).error());

  auto t = std::make_unique<Transfer>();
  t->owner = this;
  // Ids are not reused within a driver, so cancelling one that has already ended finds nothing.
  t->id = next_id++;
  t->handler = &handler;
  t->url = request.url;
  t->max_body = request.max_body;
  t->header_list = *headers;
  t->easy = fresh_easy();
  if (t->easy == nullptr) throw std::bad_alloc();
  CURL* e = t->easy;
  const ClientOptions& options = client.options;

  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  // Lets finish_done_transfers() get from curl's message back to the Transfer.
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  // Keeps curl from using signals for its timeouts, which is not safe in a process with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SHARE, client.share);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, kProtocols.data());
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols.data());
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  // Otherwise a proxy's answer to CONNECT would reach on_header and be taken for the response's
  // own head.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The Windows build's curl carries no certificate bundle: it verifies against the system's store.
  if (platform::TargetPlatform::host().os == "windows") {
    curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  }
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer.data());
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(options.receive_buffer));
  if (options.connect_timeout) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout->count()));
  }
  if (options.stall_timeout) {
    // With a floor of 1 byte per second this acts on transfers that practically stand still, not
    // on slow ones.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout->count()));
  }
  if (request.timeout) {
    // Covers the whole transfer, redirects and body included, unlike the connect and stall limits
    // above.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_prereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get());
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
  // curl calls on_progress only when progress reporting is switched on.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  if (request.method == Method::Post) {
    t->has_upload = !request.body.empty();
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // The size has to be set before the copy: curl then copies that many bytes, where it would
    // otherwise stop at the first null character. As the body is copied, the request need not
    // outlive this call.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
  }

  if (curl_multi_add_handle(multi, e) != CURLM_OK) throw std::bad_alloc();
  Multi::TransferId id = t->id;
  transfers.emplace(id, std::move(t));
  return id;
}

// Takes the transfer out of the map and the multi, after which curl makes no more callbacks for
// it. The caller owns the result, and destroying it recycles the handle. Null when the id is
// unknown, for example because a handler cancelled it.
std::unique_ptr<Transfer> MultiCore::detach(Multi::TransferId id) {
  auto found = transfers.find(id);
  if (found == transfers.end()) return nullptr;
  std::unique_ptr<Transfer> t = std::move(found->second);
  transfers.erase(found);
  curl_multi_remove_handle(multi, t->easy);
  return t;
}

void MultiCore::cancel(Multi::TransferId id) { detach(id); }

// The transfer has already been detached, so the handler can start or cancel others from
// on_complete. It is destroyed only when this returns, so its handle is not yet a spare for a
// transfer started in there.
void MultiCore::complete(std::unique_ptr<Transfer> t, std::expected<void, HttpError> result) {
  t->handler->on_complete(std::move(result));
}

bool MultiCore::finish_done_transfers() {
  bool any = false;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    // Read before detach(), because removing the handle from the multi invalidates the message.
    CURLcode code = message->data.result;
    char* pointer = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &pointer);
    std::unique_ptr<Transfer> t = detach(reinterpret_cast<Transfer*>(pointer)->id);
    if (!t) continue;
    // Leaves through drive(), and the handler gets no on_complete for this transfer.
    if (t->failure) std::rethrow_exception(t->failure);
    any = true;
    // The recorded reasons come before curl's code, which would show only a generic write error
    // for a transfer that a callback stopped.
    if (t->refusal) {
      HttpError error = std::move(*t->refusal);
      complete(std::move(t), std::unexpected(std::move(error)));
      continue;
    }
    if (t->stopped_by_handler) {
      HttpError error = HttpError::aborted(t->url);
      complete(std::move(t), std::unexpected(std::move(error)));
      continue;
    }
    if (code == CURLE_OK) {
      if (!t->head_delivered) {
        // A response without a head of its own (nothing we can use).
        HttpError error = HttpError::transport(t->url, CURLE_WEIRD_SERVER_REPLY,
                                               "the transfer ended without a response head", 0,
                                               HttpError::Phase::Requesting);
        complete(std::move(t), std::unexpected(std::move(error)));
        continue;
      }
      complete(std::move(t), {});
      continue;
    }
    long os_error = 0;
    // The handle is out of the multi but still owned by `t`, so it can be queried until `t` is
    // handed to complete().
    curl_easy_getinfo(t->easy, CURLINFO_OS_ERRNO, &os_error);
    // curl does not fill the buffer for every failure; the general text for the code stands in
    // when it is empty.
    std::string detail = t->error_buffer[0] != '\0' ? std::string(t->error_buffer.data())
                                                    : std::string(curl_easy_strerror(code));
    HttpError::Phase phase = t->head_delivered ? HttpError::Phase::Receiving
                             : (!t->request_sent && is_connect_code(code))
                                 ? HttpError::Phase::Connecting
                                 : HttpError::Phase::Requesting;
    HttpError error = HttpError::transport(t->url, static_cast<int>(code), std::move(detail),
                                           static_cast<int>(os_error), phase);
    complete(std::move(t), std::unexpected(std::move(error)));
  }
  return any;
}

bool MultiCore::expire_late_heads(Clock::time_point now) {
  // Ids are collected first, because detach() erases from the map and on_complete may change it
  // too; either would upset a loop over it.
  std::vector<Multi::TransferId> late;
  for (const auto& [id, t] : transfers) {
    if (t->head_deadline && now >= *t->head_deadline) late.push_back(id);
  }
  for (Multi::TransferId id : late) {
    std::unique_ptr<Transfer> t = detach(id);
    if (!t) continue;
    HttpError error = HttpError::response_timeout(
        t->url, client.options.response_head_timeout.value_or(std::chrono::milliseconds(0)));
    complete(std::move(t), std::unexpected(std::move(error)));
  }
  return !late.empty();
}

std::optional<Clock::time_point> MultiCore::nearest_head_deadline() const {
  std::optional<Clock::time_point> nearest;
  for (const auto& [id, t] : transfers) {
    if (t->head_deadline && (!nearest || *t->head_deadline < *nearest)) nearest = t->head_deadline;
  }
  return nearest;
}

// Each pass does the pending work before looking for a reason to return, so even a deadline
// already past gets one pass without waiting. A completion wins over stop, wake and deadline, and
// a wake that loses stays set for the next call.
Multi::DriveResult MultiCore::drive(Clock::time_point deadline, std::stop_token stop) {
  // Wakes the wait when a stop is requested from another thread; it is unregistered on return, so
  // it cannot touch the waiter after that.
  std::stop_callback wake_on_stop(stop, [this] { waiter.wake(); });
  while (true) {
    // The flag is cleared before the scan, so a resume_paused() arriving during it causes another
    // pass.
    bool completed = resume_due.exchange(false) && resume_paused_transfers();
    run_due_timers();
    // The call stands left of `||` so that it runs even when something has already completed.
    completed = finish_done_transfers() || completed;
    completed = expire_late_heads(Clock::now()) || completed;
    if (completed) return Multi::DriveResult::Completed;
    if (stop.stop_requested()) return Multi::DriveResult::Stopped;
    if (woken.exchange(false)) return Multi::DriveResult::Woken;
    Clock::time_point now = Clock::now();
    if (now >= deadline) return Multi::DriveResult::Deadline;

    // Sleeps until the earliest of the caller's deadline, the nearest head deadline and curl's
    // timer. The wait is rounded up to whole milliseconds: 0.4 ms becomes 1 ms, where 0 would make
    // the loop spin until the time came.
    Clock::time_point until = deadline;
    if (auto head = nearest_head_deadline(); head && *head < until) until = *head;
    if (timer_due && *timer_due < until) until = *timer_due;
    polled = watched;
    ready.assign(polled.size(), {});
    auto found =
        waiter.wait(polled, ready, std::chrono::ceil<std::chrono::milliseconds>(until - now));
    // Taken before any socket is read, since data arriving during the reads is not covered by this
    // wait.
    const Clock::time_point polled_at = Clock::now();
    // A failed wait counts as no socket ready, and the loop goes round again.
    std::size_t left = found ? *found : 0;
    for (std::size_t i = 0; i < polled.size() && left > 0; ++i) {
      if (!ready[i].readable && !ready[i].writable) continue;
      --left;
      act(static_cast<curl_socket_t>(polled[i].socket),
          (ready[i].readable ? CURL_CSELECT_IN : 0) | (ready[i].writable ? CURL_CSELECT_OUT : 0));
      // A finished transfer goes back to the caller at once, so that it can start the next one
      // before the other ready sockets are read; they are still ready for the next wait.
      if (finish_done_transfers()) {
        // `last_read_at` moves only when every ready socket of this wait has been read; an early
        // return with some left keeps the old time.
        if (left == 0) last_read_at = polled_at;
        return Multi::DriveResult::Completed;
      }
    }
    // Everything that had arrived by the wait's end has been handed over.
    last_read_at = polled_at;
  }
}

void MultiCore::wake() {
  // The flag is set before the wake-up, so drive() finds it when the wait ends.
  woken.store(true);
  waiter.wake();
}

void MultiCore::resume_paused() {
  // Only the call that sets the flag wakes the waiter; further ones before drive() clears it are
  // covered by the same pass.
  if (!resume_due.exchange(true)) waiter.wake();
}

bool MultiCore::resume_paused_transfers() {
  // Collected first, as on_complete below may start or cancel transfers and so change the map;
  // each id is looked up again for the same reason.
  std::vector<Multi::TransferId> paused;
  for (const auto& [id, t] : transfers) {
    if (t->paused) paused.push_back(id);
  }
  bool completed = false;
  for (Multi::TransferId id : paused) {
    auto found = transfers.find(id);
    if (found == transfers.end()) continue;
    Transfer& t = *found->second;
    // Cleared before curl is called, because on_write may set it again during that call.
    t.paused = false;
    // The kept block is offered again from inside this call; the transfer may pause anew.
    if (curl_easy_pause(t.easy, CURLPAUSE_CONT) == CURLE_OK) continue;
    // The block was refused, or curl could not go on: the transfer ends here, as curl
    // reports no completion for it.
    std::unique_ptr<Transfer> failed = detach(id);
    if (failed->failure) std::rethrow_exception(failed->failure);
    HttpError error = failed->refusal ? std::move(*failed->refusal)
                      : failed->stopped_by_handler
                          ? HttpError::aborted(failed->url)
                          : HttpError::transport(failed->url, CURLE_WRITE_ERROR,
                                                 "the transfer could not be resumed", 0,
                                                 HttpError::Phase::Receiving);
    complete(std::move(failed), std::unexpected(std::move(error)));
    completed = true;
  }
  return completed;
}

}  // namespace tarvin::utils::http::detail
