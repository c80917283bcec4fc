#pragma once

// Words the pages show for backend values, in the language the process holds when asked.

#include <string>
#include <string_view>
#include <vector>

#include "instance/auth_provider_config.hpp"

namespace tarvin::frontend {

// The long name, for account lists and the instance page.
std::string provider_label(const instance::AuthProviderConfig& config);
// The short name, for cards and compact lists.
std::string provider_short_label(const instance::AuthProviderConfig& config);

// The first character of each of the first two blank-separated words, whole, one text each.
// The caller trims the name.
std::vector<std::string> name_initials(std::string_view name);

}  // namespace tarvin::frontend
