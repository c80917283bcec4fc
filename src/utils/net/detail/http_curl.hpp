#pragma once

// The curl side of utils::http: the shared client core and the multi driver that every request
// runs on (blocking requests borrow an idle one from the client's pool).

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

#include "utils/net/http.hpp"
#include "utils/platform/socket_wait.hpp"

namespace tarvin::utils::http::detail {

struct Transfer;

struct MultiCore {
  // `client` must outlive the driver.
  explicit MultiCore(ClientCore& client);
  ~MultiCore();
  MultiCore(const MultiCore&) = delete;
  MultiCore& operator=(const MultiCore&) = delete;

  std::expected<Multi::TransferId, HttpError> start(const Request& request,
                                                    TransferHandler& handler);
  void cancel(Multi::TransferId id);
  std::size_t running() const noexcept;
  Multi::DriveResult drive(Clock::time_point deadline, std::stop_token stop);
  void wake();
  void resume_paused();
  // A handle for the next transfer: a spare one, reset, or a new one.
  CURL* fresh_easy();
  // Takes back the handle of a transfer that has been removed from the multi.
  void recycle(CURL* easy);
  // What curl wants to know of a socket (CURL_POLL_IN, _OUT, _INOUT or _REMOVE).
  void watch(curl_socket_t socket, int what);
  // When curl next wants its timers run; none when it has no timer.
  std::optional<Clock::time_point> timer_due;

  ClientCore& client;
  CURLM* multi = nullptr;
  std::unordered_map<Multi::TransferId, std::unique_ptr<Transfer>> transfers;
  // Handles of finished transfers, kept for the next ones.
  std::vector<CURL*> spare_easy;
  Multi::TransferId next_id = 1;
  std::atomic<bool> woken{false};
  std::atomic<bool> resume_due{false};
  Clock::time_point last_read_at{};

 private:
  // Hands one socket's readiness to curl, or runs its timers (CURL_SOCKET_TIMEOUT).
  void act(curl_socket_t socket, int events);
  void run_due_timers();

  platform::SocketWaiter waiter;
  // The sockets curl watches, and copies for one wait (curl may change the list meanwhile).
  std::vector<platform::SocketInterest> watched;
  std::vector<platform::SocketInterest> polled;
  std::vector<platform::SocketReadiness> ready;

  // Offers their kept block again to the transfers that paused; true when one ended.
  bool resume_paused_transfers();
  // Hands finished transfers to their handlers; true when there was one.
  bool finish_done_transfers();
  // Fails the transfers whose response head is late; true when there was one.
  bool expire_late_heads(Clock::time_point now);
  void complete(std::unique_ptr<Transfer> transfer, std::expected<void, HttpError> result);
  std::unique_ptr<Transfer> detach(Multi::TransferId id);
  std::optional<Clock::time_point> nearest_head_deadline() const;
};

struct ClientCore {
  explicit ClientCore(ClientOptions options);
  ~ClientCore();
  ClientCore(const ClientCore&) = delete;
  ClientCore& operator=(const ClientCore&) = delete;

  // An idle multi driver with its open connections, or a new one.
  std::unique_ptr<MultiCore> lease();
  void give_back(std::unique_ptr<MultiCore> multi);

  ClientOptions options;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

  std::mutex pool_mutex;
  std::vector<std::unique_ptr<MultiCore>> idle;
};

// Process-wide curl set-up; false when curl cannot be initialised.
bool ensure_curl_initialised();

}  // namespace tarvin::utils::http::detail
