#pragma once

// What the browser sign-in tests share: a raw loopback TCP client (for requests no HTTP client
// would send), callbacks that record the prompts a sign-in shows, and a link opener that runs a
// scripted "browser" on a thread of its own.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "auth/ui_callbacks.hpp"
#include "support/eventually.hpp"
#include "support/raw_socket.hpp"
#include "utils/error.hpp"
#include "utils/platform/opener.hpp"
#include "utils/text/text.hpp"

namespace tarvin::test {

// A blocking TCP connection to 127.0.0.1.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : socket_(connect_to_loopback(port, refused_)) {}
  ~RawConnection() { close(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const noexcept { return socket_ != kNoSocket; }
  // The connection was refused: nothing listened on the port.
  bool refused() const noexcept { return refused_; }
  // The connection's own port; 0 when not connected.
  std::uint16_t local_port() const {
    return connected() ? static_cast<std::uint16_t>(local_port_of(socket_)) : 0;
  }

  void send(std::string_view bytes) {
    if (connected()) send_all(socket_, bytes);
  }
  // Tells the peer that nothing more will be sent.
  void shutdown_write() {
    if (connected()) shut_down_sending(socket_);
  }
  // Everything until the peer closes.
  std::string read_all() {
    std::string data;
    char chunk[4096];
    while (connected()) {
      const std::ptrdiff_t count = receive_some(socket_, chunk, sizeof chunk);
      if (count <= 0) break;
      data.append(chunk, static_cast<std::size_t>(count));
    }
    return data;
  }
  void close() {
    if (connected()) close_socket(socket_);
    socket_ = kNoSocket;
  }

 private:
  bool refused_ = false;
  RawSocket socket_;
};

// Sends the bytes on a fresh connection and reads the whole answer.
inline std::string raw_exchange(std::uint16_t port, std::string_view request) {
  RawConnection connection(port);
  connection.send(request);
  return connection.read_all();
}

// Whether the listener on `server_port` has taken the connection from `client_port` out of its
// accept queue: the kernel lists a connection still waiting there without an inode.
inline bool accepted(std::uint16_t server_port, std::uint16_t client_port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode"
    const auto fields = utils::split_on_white_space(line);
    if (fields.size() < 10) continue;
    auto port_of = [](std::string_view address) {
      return static_cast<std::uint16_t>(
          std::stoul(std::string(address.substr(address.find(':') + 1)), nullptr, 16));
    };
    if (port_of(fields[1]) == server_port && port_of(fields[2]) == client_port) {
      return fields[9] != "0";
    }
  }
  return false;
}

// Records every prompt; other threads may wait for the first one.
class RecordingCallbacks final : public auth::AuthUiCallbacks {
 public:
  void show_auth_prompt(auth::AuthPrompt prompt) override {
    std::lock_guard lock(mutex_);
    prompts_.push_back(std::move(prompt));
    shown_.notify_all();
  }
  std::optional<auth::AuthPrompt> current_auth_prompt() override {
    std::lock_guard lock(mutex_);
    if (prompts_.empty()) return std::nullopt;
    return prompts_.back();
  }
  void finish_auth_prompt() override {}
  std::string offline_nickname() override { return std::string(auth::kDefaultOfflineNickname); }
  void empty_hook() override {}
  void set_offline_nickname(std::string) override {}

  std::vector<auth::AuthPrompt> prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
  }
  // The first prompt, once it is shown.
  std::optional<auth::AuthPrompt> wait_for_prompt() {
    std::unique_lock lock(mutex_);
    shown_.wait_for(lock, kEventually, [&] { return !prompts_.empty(); });
    if (prompts_.empty()) return std::nullopt;
    return prompts_.front();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable shown_;
  std::vector<auth::AuthPrompt> prompts_;
};

// Records each link and runs the script with it on a thread of its own, as a browser would act
// while the sign-in waits; the threads are joined when the opener goes.
class ScriptedOpener final : public utils::platform::LinkOpener {
 public:
  using Script = std::function<void(const std::string& url)>;

  explicit ScriptedOpener(Script script = {}, bool fails = false)
      : script_(std::move(script)), fails_(fails) {}
  ~ScriptedOpener() override { join(); }

  std::expected<void, utils::IoError> open_link(std::string_view url) override {
    std::string link(url);
    {
      std::lock_guard lock(mutex_);
      links_.push_back(link);
    }
    if (script_) threads_.emplace_back([this, link] { script_(link); });
    if (fails_) {
      return std::unexpected(utils::IoError::custom(utils::IoError::Kind::NotFound, "no browser"));
    }
    return {};
  }

  void join() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  std::vector<std::string> links() const {
    std::lock_guard lock(mutex_);
    return links_;
  }

 private:
  Script script_;
  bool fails_;
  mutable std::mutex mutex_;
  std::vector<std::string> links_;
  std::vector<std::thread> threads_;
};

}  // namespace tarvin::test
