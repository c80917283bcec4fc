#pragma once

// The notices the command handlers send: a text, or a translated lead followed by what failed.

#include <string>
#include <utility>

#include "bridge/bridge.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {

inline void notify(const bridge::EventSender& events, std::string text,
                   bridge::NotificationLevel level) {
  bridge::send_backend_event(events, bridge::Notify{std::move(text), level});
}

inline void notify(const bridge::EventSender& events, const utils::Tr& text, std::string detail,
                   bridge::NotificationLevel level) {
  notify(events, text.str() + detail, level);
}

}  // namespace tarvin::backend
