/*
 * Posts a log with the known secrets masked and reports the result to the interface. The work is
 * layered: the command moves its arguments into a background task, the task masks the text and
 * sends the event, and the inner upload only returns a link or a failure. Keeping events out of
 * the inner function is what lets every one of its early returns end in a single notice.
 */
#include "backend/log_upload.hpp"

#include <expected>
#include <utility>

#include "backend/run_loop.hpp"
#include "backend/secrets.hpp"
#include "utils/error_chain.hpp"
#include "utils/log.hpp"
#include "utils/net/json_body.hpp"
#include "utils/runtime.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {
namespace {

namespace http = utils::http;
namespace json = utils::json;
namespace log = utils::log;

constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";
// Ends in a colon and a space because the reason is appended directly to it.
constexpr utils::Tr kUploadFailed{.ru = "Не удалось загрузить лог: ", .en = "Upload failed: "};

// Why an upload failed: what the notice says, and the same with every cause for the log.
struct UploadFailure {
  std::string message;
  std::string with_causes;
};

UploadFailure failure_of(const http::HttpError& error) {
  return {error.message(), utils::error_with_causes(error)};
}

// The text goes out exactly as given, so the caller must have masked it.
std::expected<std::string, UploadFailure> upload(const http::Client& client,
                                                 const utils::Url& service, const std::string& text,
                                                 std::stop_token stop) {
  // A bad address is wrapped as an HttpError so that it gets its two texts from failure_of, like a
  // failed request.
  auto url = service.join(kLogUploadPath);
  if (!url) {
    return std::unexpected(
        failure_of(http::HttpError::invalid_request(service.href(), url.error().message())));
  }
  auto response =
      client.send(http::Request::post(url->href(), kFormContentType,
                                      utils::serialize_form_urlencoded({{"content", text}})),
                  stop);
  if (!response) return std::unexpected(failure_of(response.error()));
  // The body is tried before the status. A 400 with {"success":false,"error":"too long"} thus
  // reports "too long", while an HTML page with a 502 fails to decode and is reported by its
  // status. Undecodable content under a 2xx status ends as the decoding error.
  auto reply = http::decode_json_body<LogPasteResponse>(*response);
  if (!reply) {
    // An error page of a proxy or of the service's front says more by its status than its body.
    if (auto status = http::check_success_status(response->head); !status) {
      return std::unexpected(failure_of(status.error()));
    }
    return std::unexpected(failure_of(reply.error()));
  }
  // Success without a link is still a failure: {"success":true} falls through and gives "unknown
  // error".
  if (reply->success && reply->url) return std::move(*reply->url);
  std::string reason = reply->error.value_or("unknown error");
  // The service's own reason has no chain of causes, so the notice and the log get the same text.
  return std::unexpected(UploadFailure{reason, reason});
}

}  // namespace

// The record is built on the first call and lives until the process ends, so the returned
// reference stays valid.
const json::Record<LogPasteResponse>& json_codec(json::For<LogPasteResponse>) {
  static const auto record =
      json::record<LogPasteResponse>("Response", json::field("success", &LogPasteResponse::success),
                                     json::field("url", &LogPasteResponse::url).or_default(),
                                     json::field("error", &LogPasteResponse::error).or_default());
  return record;
}

// `text` must not be null. The shared string is const and may have other holders; only the masked
// result is handed to the upload.
void upload_log(const http::Client& client, const utils::Url& service,
                const std::shared_ptr<const std::string>& text, const bridge::EventSender& events,
                std::span<const std::string> secrets, std::stop_token stop) {
  auto link = upload(client, service, mask_secrets(*text, secrets), stop);
  if (link) {
    bridge::send_backend_event(events, bridge::LogUploaded{std::move(*link)});
    return;
  }
  log::error(kLogTarget, "Failed to upload log: {}", link.error().with_causes);
  bridge::send_backend_event(events, bridge::Notify{kUploadFailed.str() + link.error().message,
                                                    bridge::NotificationLevel::Error});
}

void upload_log_command(http::Client client, utils::Url service,
                        std::shared_ptr<const std::string> text, bridge::EventSender events,
                        std::vector<std::string> secrets) {
  // The closure owns everything it uses, since the caller's frame may be gone before the task
  // runs. That also keeps `secrets` alive for the span that upload_log takes.
  utils::runtime::spawn("log upload", [client = std::move(client), service = std::move(service),
                                       text = std::move(text), events = std::move(events),
                                       secrets = std::move(secrets)](std::stop_token stop) {
    upload_log(client, service, text, events, secrets, stop);
  });
}

}  // namespace tarvin::backend
