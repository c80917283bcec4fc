#pragma once

// Short names for backends, made from their manifest URLs: the host, or host and path where
// several listed backends share a host; and the one colour of each fetch state.

#include <QColor>
#include <span>
#include <string>
#include <unordered_map>

#include "bridge/views.hpp"
#include "frontend/component/theme.hpp"
#include "utils/url/url.hpp"

namespace tarvin::frontend {

enum class LabelForm { Short, Long };

// "127.0.0.1" short, "127.0.0.1/one" long (trailing "/" dropped, "host/" when no path is left);
// the whole URL text when it has no host.
std::string backend_display_label(const utils::Url& url, LabelForm form);

// URL text to label for every listed backend; the long form where a host is shared.
std::unordered_map<std::string, std::string> backend_display_labels(
    std::span<const bridge::BackendView> backends);

// The label of `url` from `labels`, else its short form.
std::string backend_label_in(const std::unordered_map<std::string, std::string>& labels,
                             const utils::Url& url);

// Muted while not fetched, warning while refreshing, success once published, danger when offline
// or failed.
QColor backend_status_colour(const bridge::BackendFetchStatus& status,
                             const component::Theme& theme);

}  // namespace tarvin::frontend
