#pragma once

// What the library page shows for one update, decided from the view records alone: its title,
// and its sections in order, each with its header and its instances or its empty text. The page
// widgets render this and keep their cards by handle.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bridge/views.hpp"
#include "frontend/pages/main_view/main_view_state.hpp"

namespace tarvin::frontend {

struct LibrarySection {
  // The manifest URL text of a backend section; none for the local section.
  std::optional<std::string> backend_url;
  std::string title;  // the backend's label, or "Local"
  bool show_header = true;
  // A backend section's fetch state: its dot, and its header label unless published.
  std::optional<bridge::BackendFetchStatus> status;
  std::optional<std::string> status_label;
  // The instances in list order; they point into the instance list given.
  std::vector<const bridge::InstanceView*> instances;
  std::string empty_text;
};

struct LibraryContent {
  std::string title;
  std::vector<LibrarySection> sections;
};

// A Backend filter that names no listed backend shows as All.
LibraryContent library_content(const LibraryFilter& filter,
                               std::span<const bridge::BackendView> backends,
                               std::span<const bridge::InstanceView> instances);

}  // namespace tarvin::frontend
