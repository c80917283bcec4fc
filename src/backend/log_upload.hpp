#pragma once

// Sharing a log: the text is posted to the public log-paste service and the link it returns goes
// to the interface. One detached task per command, answering with exactly one event:
//
//   upload_log_command(client, endpoints.log_paste, text, events,     // LogUploaded or Notify
//                      known_secrets(state.accounts));

#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.hpp"
#include "utils/json/json_fwd.hpp"
#include "utils/net/http.hpp"
#include "utils/url/url.hpp"

namespace tarvin::backend {

// Below the log-paste service.
inline constexpr std::string_view kLogUploadPath = "/1/log";

// The service's answer.
struct LogPasteResponse {
  bool success = false;
  std::optional<std::string> url{};
  std::optional<std::string> error{};

  friend bool operator==(const LogPasteResponse&, const LogPasteResponse&) = default;
};

// "success" required; "url" and "error" a text, null or absent; other keys skipped.
const utils::json::Record<LogPasteResponse>& json_codec(utils::json::For<LogPasteResponse>);

// POSTs the whole text, every one of `secrets` masked (mask_secrets), as the form field
// "content" to <service>/1/log and sends LogUploaded with the link, or Notify at error level
// "Upload failed: <reason>" (with an error log line). A body that is the service's answer
// decides, whatever the status; any other body is reported by its status when that is not 2xx.
void upload_log(const utils::http::Client& client, const utils::Url& service,
                const std::shared_ptr<const std::string>& text, const bridge::EventSender& events,
                std::span<const std::string> secrets = {}, std::stop_token stop = {});

// Spawns one detached task running upload_log.
void upload_log_command(utils::http::Client client, utils::Url service,
                        std::shared_ptr<const std::string> text, bridge::EventSender events,
                        std::vector<std::string> secrets);

}  // namespace tarvin::backend
