/*
 * Builds the JSON answers of the sign-in steps and serves them by path from one
 * FakeMicrosoftServices, whose endpoints() leads every service to its server. A fresh object
 * already answers a whole sign-in; a test calls script() to change one path, runs the sign-in,
 * then reads requests_to() or paths(). VirtualClock, RecordingOpener and RecordingCallbacks stand
 * in for time, browser and user interface. Each of these three guards its records with a mutex and
 * hands out copies, so a test may read them while the sign-in runs on another thread.
 */
#pragma once

// Loopback stand-ins for the four outside services of a Microsoft sign-in (the Microsoft account
// OAuth service, Xbox Live user authentication, XSTS authorization, the Minecraft services), all
// on one fake server; a virtual clock for the polling; a scripted browser and callbacks that
// write down what they were asked.

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "auth/providers/microsoft.hpp"
#include "auth/ui_callbacks.hpp"
#include "support/fake_http_server.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/platform/opener.hpp"
#include "utils/url/url.hpp"

namespace tarvin::auth::test_fakes {

using Response = test::FakeHttpServer::Response;
using Request = test::FakeHttpServer::Request;

// The six paths differ from one another, which is what lets one server play all four services
// without telling them apart by host.
inline constexpr std::string_view kDevicePath = "/oauth20_connect.srf";
inline constexpr std::string_view kTokenPath = "/oauth20_token.srf";
inline constexpr std::string_view kUserAuthPath = "/user/authenticate";
inline constexpr std::string_view kXstsPath = "/xsts/authorize";
inline constexpr std::string_view kLoginPath = "/authentication/login_with_xbox";
inline constexpr std::string_view kProfilePath = "/minecraft/profile";

inline Response json_answer(std::string body, int status = 200) {
  return Response{.status = status, .body = std::move(body), .content_type = "application/json"};
}

// The raw string needs its own delimiter j: the text holds )" after "(test", which would end a
// plain R"( literal early.
inline Response oauth_error(std::string_view code, int status = 400) {
  return json_answer(
      fmt::format(R"j({{"error":"{}","error_description":"{} (test)"}})j", code, code), status);
}

// `extra` goes unescaped behind the number 900, so it must be empty or start with a comma: the
// default gives "expires_in":900,"interval":5} and an empty one leaves the interval out.
inline Response device_answer(
    std::string_view extra = R"(,"interval":5)",
    std::string_view verification_uri = "https://www.microsoft.com/link") {
  return json_answer(fmt::format(R"({{"device_code":"device-secret-1","user_code":"HXKQ7F2M",)"
                                 R"("verification_uri":"{}","expires_in":900{}}})",
                                 verification_uri, extra));
}

// Without `refresh` the member is missing altogether, rather than null or empty.
inline Response token_answer(std::string_view access, std::optional<std::string_view> refresh) {
  std::string refresh_member =
      refresh ? fmt::format(R"(,"refresh_token":"{}")", *refresh) : std::string();
  return json_answer(fmt::format(
      R"({{"token_type":"bearer","expires_in":3600,"scope":"service::user.auth.xboxlive.com::MBI_SSL",)"
      R"("access_token":"{}"{}}})",
      access, refresh_member));
}

// Serves both the user authentication and the XSTS step, as their answers have the same shape; the
// shared default hash makes the two steps agree unless a test passes different ones.
inline Response xbox_answer(std::string_view token, std::string_view user_hash = "2535405290") {
  return json_answer(fmt::format(
      R"({{"IssueInstant":"2024-01-01T00:00:00.0000000Z","NotAfter":"2024-01-15T00:00:00.0000000Z",)"
      R"("Token":"{}","DisplayClaims":{{"xui":[{{"uhs":"{}"}}]}}}})",
      token, user_hash));
}

// The username here is a UUID unlike kPlayerId, so an identity taken from this answer instead of
// the profile would not match.
inline Response login_answer(std::string_view access) {
  return json_answer(
      fmt::format(R"({{"username":"b1f2c3d4-0000-4000-8000-000000000001","roles":[],)"
                  R"("access_token":"{}","token_type":"Bearer","expires_in":86400}})",
                  access));
}

// The id is 32 hex digits without dashes, as the profile service writes it.
inline constexpr std::string_view kPlayerId = "069a79f444e94726a5befca90e38aaf5";
inline Response profile_answer(std::string_view name = "Notch") {
  return json_answer(
      fmt::format(R"({{"id":"{}","name":"{}","skins":[],"capes":[]}})", kPlayerId, name));
}

// Every service on one loopback server. Each path answers from its script in turn, the last
// answer repeating; a handler may take over a path instead.
class FakeMicrosoftServices {
 public:
  FakeMicrosoftServices() { answer_everything(); }

  // Every path back to a successful answer.
  void answer_everything() {
    script("POST", kDevicePath, {device_answer()});
    script("POST", kTokenPath, {token_answer("ms-access-1", "ms-refresh-1")});
    script("POST", kUserAuthPath, {xbox_answer("xbl-user-token")});
    script("POST", kXstsPath, {xbox_answer("xsts-token")});
    script("POST", kLoginPath, {login_answer("mc-access-1")});
    script("GET", kProfilePath, {profile_answer()});
  }

  // `answers` must hold at least one entry, since the handler takes the front without looking.
  // Answers {A, B} give A, B, B and so on.
  void script(std::string method, std::string_view path, std::vector<Response> answers) {
    // The mutex makes a Script impossible to copy, so the handler shares it by pointer; copies of
    // the handler then advance one common queue, which lives as long as they do.
    auto queue = std::make_shared<Script>();
    queue->answers.assign(answers.begin(), answers.end());
    server.route(std::move(method), std::string(path), [queue](const Request&) {
      std::lock_guard lock(queue->mutex);
      Response next = queue->answers.front();
      // The last answer stays in the queue, so it never runs empty however often the client polls.
      if (queue->answers.size() > 1) queue->answers.pop_front();
      return next;
    });
  }

  // The parsed URL is used unchecked, so the server's base_url() must be a valid URL by the time
  // this is called.
  utils::Endpoints endpoints() const {
    return utils::Endpoints::all_at(*utils::Url::parse(server.base_url()));
  }

  // The requests that reached `path`, in order.
  std::vector<Request> requests_to(std::string_view path) const {
    std::vector<Request> found;
    for (auto& request : server.requests()) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }
  // The paths of every request, in order.
  std::vector<std::string> paths() const {
    std::vector<std::string> found;
    for (auto& request : server.requests()) found.push_back(request.path);
    return found;
  }

  test::FakeHttpServer server;

 private:
  struct Script {
    std::mutex mutex;
    std::deque<Response> answers;
  };
};

// Polling time that passes only when the sign-in sleeps.
class VirtualClock final : public providers::PollClock {
 public:
  std::chrono::system_clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // Returns at once and moves the time on, even when a stop was requested; the false result is
  // what reports the stop. With sleeps of 5 seconds, 180 calls pass the 900 seconds that
  // device_answer grants.
  bool sleep_for(std::chrono::seconds duration, std::stop_token stop) const override {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
    now_ += duration;
    return !stop.stop_requested();
  }
  std::vector<std::chrono::seconds> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  // Mutable because the overridden now() and sleep_for() are const, yet lock and advance the
  // clock.
  mutable std::mutex mutex_;
  // A fixed start, so that times worked out from this clock are the same on every run.
  mutable std::chrono::system_clock::time_point now_ =
      std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  mutable std::vector<std::chrono::seconds> sleeps_;
};

// A browser that writes down each link; it may refuse to start.
class RecordingOpener final : public utils::platform::LinkOpener {
 public:
  explicit RecordingOpener(bool fails = false) : fails_(fails) {}
  std::expected<void, utils::IoError> open_link(std::string_view url) override {
    std::lock_guard lock(mutex_);
    // Noted before the refusal, so a test also sees the link that a failing browser was asked to
    // open.
    opened_.emplace_back(url);
    if (fails_) return std::unexpected(utils::IoError::from_os(ENOENT));
    return {};
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  bool fails_;
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

// Writes down the prompts and their ends: "show LinkCode { … }", "finish".
class RecordingCallbacks final : public AuthUiCallbacks {
 public:
  void show_auth_prompt(AuthPrompt prompt) override {
    std::lock_guard lock(mutex_);
    // The text has to be taken before the prompt is moved into prompts_ below.
    events_.push_back("show " + prompt.debug());
    prompts_.push_back(std::move(prompt));
  }
  // Always empty, even between a show and a finish: prompts are recorded here, not held as
  // current.
  std::optional<AuthPrompt> current_auth_prompt() override { return std::nullopt; }
  void finish_auth_prompt() override {
    std::lock_guard lock(mutex_);
    events_.push_back("finish");
  }
  std::string offline_nickname() override { return std::string(kDefaultOfflineNickname); }
  void empty_hook() override {}
  void set_offline_nickname(std::string) override {}

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<AuthPrompt> prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<AuthPrompt> prompts_;
};

}  // namespace tarvin::auth::test_fakes
