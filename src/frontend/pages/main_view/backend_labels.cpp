/*
 * Turns a manifest URL into the label and a fetch status into the colour it is shown with. The
 * labelling of a list first counts its hosts, then picks the short or long form for each URL and
 * keys the result by URL text. Looking up a URL that is not in that map still gives a label, the
 * short one.
 */
#include "frontend/pages/main_view/backend_labels.hpp"

#include <optional>

namespace tarvin::frontend {
namespace {

// An empty host (file:///x) names nothing a user would recognise, so it counts as none.
std::optional<std::string_view> host_of(const utils::Url& url) {
  if (!url.has_host() || url.host().empty()) return std::nullopt;
  return url.host();
}

}  // namespace

std::string backend_display_label(const utils::Url& url, LabelForm form) {
  const auto host = host_of(url);
  if (!host) return url.href();
  std::string label(*host);
  if (form == LabelForm::Short) return label;
  std::string_view path = url.path();
  while (path.ends_with('/')) path.remove_suffix(1);
  if (path.empty()) return label + "/";
  label += path;
  return label;
}

std::unordered_map<std::string, std::string> backend_display_labels(
    std::span<const bridge::BackendView> backends) {
  // The keys are views into the hosts of `backends`, so the span must stay unchanged while this
  // map is in use.
  std::unordered_map<std::string_view, std::size_t> per_host;
  // Counting has to finish before labelling: of two backends on one host, the first must already
  // know about the second.
  for (const auto& backend : backends) {
    if (const auto host = host_of(backend.url)) ++per_host[*host];
  }
  std::unordered_map<std::string, std::string> labels;
  for (const auto& backend : backends) {
    const auto host = host_of(backend.url);
    // Without a host this is false, and the form makes no difference, since both give the whole
    // URL text.
    const bool shared = host && per_host[*host] > 1;
    labels.insert_or_assign(
        backend.url.href(),
        backend_display_label(backend.url, shared ? LabelForm::Long : LabelForm::Short));
  }
  return labels;
}

std::string backend_label_in(const std::unordered_map<std::string, std::string>& labels,
                             const utils::Url& url) {
  if (auto found = labels.find(url.href()); found != labels.end()) return found->second;
  return backend_display_label(url, LabelForm::Short);
}

QColor backend_status_colour(const bridge::BackendFetchStatus& status,
                             const component::Theme& theme) {
  using Status = bridge::BackendFetchStatus;
  if (std::holds_alternative<Status::NotFetched>(status)) return theme.muted_foreground;
  if (std::holds_alternative<Status::Refreshing>(status)) return theme.yellow;
  if (std::holds_alternative<Status::Ready>(status)) return theme.green;
  return theme.red;  // offline or failed
}

}  // namespace tarvin::frontend
