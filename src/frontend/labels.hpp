#pragma once

// Words the pages show for backend values, in the language the process holds when asked.

#include <string>
#include <string_view>
#include <vector>

#include "bridge/views.hpp"
#include "utils/auth_provider_config.hpp"

namespace tarvin::frontend {

// The long name, for account lists and the instance page.
std::string provider_label(const utils::AuthProviderConfig& config);
// The short name, for cards and compact lists.
std::string provider_short_label(const utils::AuthProviderConfig& config);

// The state of one backend's catalog, for the backends list. A failure shows its own text, in
// whatever language it was made.
std::string backend_status_label(const bridge::BackendFetchStatus& status);

// Copies of the views that came from the backend at exactly `backend_url` (no normalising: a
// trailing slash is another backend), in list order.
std::vector<bridge::InstanceView> instances_of_backend(
    const std::vector<bridge::InstanceView>& instances, std::string_view backend_url);

// The first character of each of the first two blank-separated words, whole, one text each.
// The caller trims the name.
std::vector<std::string> name_initials(std::string_view name);

}  // namespace tarvin::frontend
